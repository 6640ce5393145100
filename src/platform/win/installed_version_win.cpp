#include "platform/installed_version.h"

#include "platform/win/win_file_version.h"

// The "ProductVersion" of the running program's version resource, cut at "+" (win_file_version.h).
std::optional<QString> InstalledVersion::productVersion()
{
    const std::wstring path = WinFileVersion::runningProgramPath();
    if (path.empty())
        return std::nullopt;
    const std::optional<std::wstring> version = WinFileVersion::productVersion(path);
    if (!version)
        return std::nullopt;
    return QString::fromStdWString(*version);
}
