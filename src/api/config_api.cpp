/*
 * Fetches two configuration answers over HTTP. The encr answer is taken from the shared cache when
 * one is held there; otherwise it is requested and stored, and a failed request stores nothing.
 */
#include "api/config_api.h"

#include "api/endpoint_support.h"
#include "common/cache_manager.h"
#include "common/http_util.h"

namespace {
const QString encrCacheKey = QStringLiteral("config_encr");

QCoro::Task<Json> fetchConfigEncr()
{
    Json data = co_await HttpUtil::get(QStringLiteral("/admin/config/config/encr"));
    CacheManager::instance().set(encrCacheKey, data);
    co_return data;
}
} // namespace

QCoro::Task<Json> ConfigApi::configProto()
{
    co_return co_await EndpointSupport::logFailure(
        "Error in configList: ", HttpUtil::get(QStringLiteral("/admin/config/config/proto")));
}

QCoro::Task<Json> ConfigApi::configEncr()
{
    // A cached JSON null counts as a miss, so the request is sent again.
    if (const auto cached = CacheManager::instance().get(encrCacheKey); cached && !cached->is_null())
        co_return *cached;
    co_return co_await EndpointSupport::logFailure("Error in configEncr: ", fetchConfigEncr());
}
