#include "services/version_service.h"

#include "api/version_api.h"
#include "base/failure.h"
#include "framework/log.h"
#include "platform/installed_version.h"

#include <QStringList>
#include <limits>

namespace {
constexpr int comparedParts = 3;

// A decimal integer with an optional sign that fits in 64 bits; anything else (empty, blanks, letters, out of
// range) is a format error.
qint64 parsePart(const QString& part)
{
    const auto formatError = [&part] {
        return Failure(QStringLiteral("Invalid version part: \"%1\"").arg(part));
    };
    qsizetype at = 0;
    bool negative = false;
    if (at < part.size() && (part[at] == QLatin1Char('+') || part[at] == QLatin1Char('-'))) {
        negative = part[at] == QLatin1Char('-');
        ++at;
    }
    if (at == part.size())
        throw formatError();
    // Accumulated as a negative number, whose range reaches one further than the positive one.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; at < part.size(); ++at) {
        const char16_t c = part[at].unicode();
        if (c < u'0' || c > u'9')
            throw formatError();
        const int digit = c - u'0';
        if (value < (lowest + digit) / 10)
            throw formatError();
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest)
            throw formatError();
        value = -value;
    }
    return value;
}

QStringList partsOf(QString version)
{
    version.remove(QLatin1Char('v')); // lowercase only, wherever it stands
    QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    while (parts.size() < comparedParts)
        parts.append(QStringLiteral("0"));
    return parts;
}
} // namespace

VersionService::VersionService(InstalledVersionSource source)
    : installedVersion(source ? std::move(source) : InstalledVersionSource(&InstalledVersion::productVersion))
{
}

QCoro::Task<std::optional<VersionInfo>> VersionService::checkForUpdates()
{
    try {
        const QString current = co_await _getCurrentVersion();
        const Json data = co_await VersionApi::checkVersion();
        const VersionInfo info = VersionInfo::fromJson(data);
        if (_compareVersions(current, info.appVersion))
            co_return info;
        co_return std::nullopt;
    } catch (const std::exception& error) {
        qCDebug(lcVersion).noquote() << QStringLiteral("检查更新失败: ") + failureText(error);
    }
    co_return std::nullopt;
}

QCoro::Task<QString> VersionService::_getCurrentVersion()
{
    const std::optional<QString> version = installedVersion();
    if (!version)
        throw Failure(QStringLiteral("no version information for the installed program"));
    co_return *version;
}

bool VersionService::_compareVersions(const QString& current, const QString& latest)
{
    const QStringList currentParts = partsOf(current);
    const QStringList latestParts = partsOf(latest);
    // All three compared parts of both are read before comparing, so that 1.2.3 against 2.0.0-beta is a
    // format error and not an update; parts after the third are neither read nor compared.
    qint64 mine[comparedParts];
    qint64 theirs[comparedParts];
    for (int i = 0; i < comparedParts; ++i) {
        mine[i] = parsePart(currentParts.at(i));
        theirs[i] = parsePart(latestParts.at(i));
    }
    for (int i = 0; i < comparedParts; ++i) {
        if (theirs[i] > mine[i])
            return true;
        if (theirs[i] < mine[i])
            return false;
    }
    return false;
}
