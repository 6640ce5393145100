#pragma once

#include <chrono>
#include <optional>

namespace ProcessClock {
// How long ago the platform started this process (on Linux to the clock tick, 10 ms); none when it does not
// tell.
std::optional<std::chrono::milliseconds> sinceStart();
} // namespace ProcessClock
