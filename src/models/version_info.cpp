#include "models/version_info.h"

#include "common/failure.h"

namespace {
QString requiredText(const Json& map, const char* key)
{
    const auto it = map.find(key);
    if (it == map.end())
        throw Failure(QStringLiteral("Missing required field: ") + QLatin1String(key));
    if (!it->is_string())
        throw Failure(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}
} // namespace

VersionInfo VersionInfo::fromJson(const Json& map)
{
    if (!map.is_object())
        throw Failure(QStringLiteral("version answer is not an object"));
    return VersionInfo{requiredText(map, "app_version"), requiredText(map, "app_url_win")};
}
