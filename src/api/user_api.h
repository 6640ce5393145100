#pragma once

#include "base/json.h"

#include <qcoro/qcorotask.h>

// Captcha, login and the token check. Each gives the envelope's "data" or throws Failure.
class UserApi
{
public:
    static QCoro::Task<Json> captcha();
    static QCoro::Task<Json> login(Json params);
    static QCoro::Task<Json> userInfo();
};
