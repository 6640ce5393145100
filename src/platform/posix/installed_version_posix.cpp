#include "platform/installed_version.h"
#include "quorvane_version.h"

// No package information travels with the program here: the build stamps the project's version in.
std::optional<QString> InstalledVersion::productVersion()
{
    return QStringLiteral(QUORVANE_VERSION);
}
