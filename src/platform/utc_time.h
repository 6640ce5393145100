#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

// Calendar arithmetic on UTC times without the C library's time-zone functions, whose UTC variant has no
// common name (mingw-w64 lacks timegm). The standard library only, so the Windows cross build tests this
// code.
namespace UtcTime {

// Seconds since 1970-01-01 00:00:00 UTC of a broken-down UTC time as std::tm holds it (years since 1900,
// months from 0); before 1970 negative. None when the fields name no real date or time of day (31 April, hour
// 24, second 60): nothing is carried over into the next field.
std::optional<std::int64_t> secondsSinceEpoch(const std::tm& moment);

} // namespace UtcTime
