#include "platform/utc_time.h"

#include <chrono>

namespace UtcTime {

std::optional<std::int64_t> secondsSinceEpoch(const std::tm& moment)
{
    using namespace std::chrono;
    // Checked before the calendar types see them: day and month keep only the low byte of what they are
    // given.
    const bool inRange = moment.tm_year >= int(year::min()) - 1900 &&
                         moment.tm_year <= int(year::max()) - 1900 && moment.tm_mon >= 0 &&
                         moment.tm_mon <= 11 && moment.tm_mday >= 1 && moment.tm_mday <= 31 &&
                         moment.tm_hour >= 0 && moment.tm_hour <= 23 && moment.tm_min >= 0 &&
                         moment.tm_min <= 59 && moment.tm_sec >= 0 && moment.tm_sec <= 59;
    if (!inRange)
        return std::nullopt;
    const year_month_day date{year{moment.tm_year + 1900}, month{unsigned(moment.tm_mon + 1)},
                              day{unsigned(moment.tm_mday)}};
    if (!date.ok())
        return std::nullopt;
    const sys_seconds at =
        sys_days{date} + hours{moment.tm_hour} + minutes{moment.tm_min} + seconds{moment.tm_sec};
    return std::int64_t(at.time_since_epoch().count());
}

} // namespace UtcTime
