#pragma once

#include "base/json.h"

#include <qcoro/qcorotask.h>

class VersionApi
{
public:
    // The latest version of this client; fails unless "data" is an object.
    static QCoro::Task<Json> checkVersion();
};
