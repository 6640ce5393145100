/*
 * Turns the server's JSON answer into a VersionInfo, refusing a non-object before any member is
 * looked up in it.
 */
#include "models/version_info.h"

#include "base/failure.h"
#include "base/json_members.h"

VersionInfo VersionInfo::fromJson(const Json& map)
{
    if (!map.is_object())
        throw Failure(QStringLiteral("version answer is not an object"));
    return VersionInfo{JsonMembers::requiredText(map, "app_version"),
                       JsonMembers::requiredText(map, "app_url_win")};
}
