/*
 * Passes the account calls straight to HttpUtil without logFailure, so failures reach the caller
 * with no log entry from here.
 */
#include "api/user_api.h"

#include "api/endpoint_support.h"
#include "common/http_util.h"

QCoro::Task<Json> UserApi::captcha()
{
    co_return co_await HttpUtil::post(QStringLiteral("/base/captcha"));
}

QCoro::Task<Json> UserApi::login(Json params)
{
    // Checked first, so an incomplete login sends no request.
    EndpointSupport::requireFields(params, {"password", "captcha", "captchaId"});
    co_return co_await HttpUtil::post(QStringLiteral("/base/teacher/login"), params);
}

QCoro::Task<Json> UserApi::userInfo()
{
    co_return co_await HttpUtil::get(QStringLiteral("/jwt/valid_user"));
}
