// The installation's settings file on any content: every key read or left at its default, and the check
// that stops a start on what it read.
#include "harness_support.h"

#include "base/settings.h"

#include <QFile>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString path = HarnessSupport::scratchPath(QStringLiteral("quorvane.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    const InstallationSettings settings = InstallationSettings::load({}, path);
    static_cast<void>(settings.problem());
    static_cast<void>(settings.plainRelayAllowed());
    return 0;
}
