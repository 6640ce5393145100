#pragma once

#include "base/json.h"

#include <qcoro/qcorotask.h>

class ConfigApi
{
public:
    static QCoro::Task<Json> configProto();
    // The server half of the question key; the answer is kept in memory for an hour.
    static QCoro::Task<Json> configEncr();
};
