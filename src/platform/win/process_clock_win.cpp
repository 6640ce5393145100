/*
 * Wraps WinProcess's count as a duration; a negative count gives none, zero stays valid.
 */
#include "platform/process_clock.h"

#include "platform/win/win_process.h"

std::optional<std::chrono::milliseconds> ProcessClock::sinceStart()
{
    const long long elapsed = WinProcess::millisecondsSinceStart();
    if (elapsed < 0)
        return std::nullopt;
    return std::chrono::milliseconds(elapsed);
}
