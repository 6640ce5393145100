#pragma once

#include "base/json.h"

#include <QString>

// The latest version the server announces, from the "data" of the version answer.
struct VersionInfo
{
    QString appVersion; // dotted numbers with an optional "v": 1.2.3, v1.2.3
    QString appUrlWin;  // absolute URL of that version's Windows installer

    // Throws Failure when "data" is not an object or a member is missing or not a text; other members are
    // ignored.
    static VersionInfo fromJson(const Json& map);
};
