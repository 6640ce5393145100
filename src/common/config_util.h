#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

// The server-side settings, fetched once at start-up. Until then the relay settings point at an address that
// cannot be reached, so a relay attempt fails visibly.
class ConfigUtil
{
public:
    static QString ossUrl;
    static QString wsUrl;
    static QString wsPort;

    // Never fails; a failure leaves the settings not yet taken as they were.
    static QCoro::Task<> initialize();

    static void resetToStartValues();
};
