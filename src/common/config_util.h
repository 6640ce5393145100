#pragma once

#include <QString>

// The server-side settings, filled once at start-up (ConfigService::initialize). Until then the relay
// settings point at an address that cannot be reached, so a relay attempt fails visibly.
class ConfigUtil
{
public:
    static QString ossUrl;
    static QString wsUrl;
    static QString wsPort;

    static void resetToStartValues();
};
