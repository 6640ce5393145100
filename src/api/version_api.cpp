/*
 * Requests the version entry for the teacher app and turns an answer of any other shape, null
 * included, into a Failure.
 */
#include "api/version_api.h"

#include "base/failure.h"
#include "common/http_util.h"

QCoro::Task<Json> VersionApi::checkVersion()
{
    Json query = Json::object();
    query["app"] = "teacher";
    Json data = co_await HttpUtil::get(QStringLiteral("/admin/config/version"), query);
    if (!data.is_object())
        throw Failure(QStringLiteral("version answer is not an object"));
    co_return data;
}
