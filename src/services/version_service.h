#pragma once

#include "models/version_info.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// Whether the server offers a newer version of this client. Stateless: make one per check.
class VersionService
{
public:
    using InstalledVersionSource = std::function<std::optional<QString>()>;

    // The platform's product version of the running program, unless a source is given (tests).
    explicit VersionService(InstalledVersionSource installedVersion = {});

    // The server's VersionInfo when its version is newer than the installed one, else none. Never fails:
    // every problem is logged and ends as if there were no update.
    QCoro::Task<std::optional<VersionInfo>> checkForUpdates();

    // True when `latest` is newer; throws Failure when a compared part is not a 64-bit decimal number.
    static bool _compareVersions(const QString& current, const QString& latest);

private:
    QCoro::Task<QString> _getCurrentVersion();

    InstalledVersionSource installedVersion;
};
