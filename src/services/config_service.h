#pragma once

#include <qcoro/qcorotask.h>

// The start-up fetch of the server settings into ConfigUtil. It sits above the endpoints and the settings
// it fills, so that neither of those depends on the other.
class ConfigService
{
public:
    // Never fails; a failure leaves the settings not yet taken as they were.
    static QCoro::Task<> initialize();
};
