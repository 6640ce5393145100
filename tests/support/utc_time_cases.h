#pragma once

// UTC times and their seconds since 1970, shared by the Linux tests and the Windows cores' test program, so
// the same table runs on both systems. The standard library only.
#include <cstdint>
#include <ctime>
#include <optional>

struct UtcTimeCase
{
    const char* name;
    int year, month, day, hour, minute, second; // month and day from 1
    std::optional<std::int64_t> seconds;        // none: no real date or time of day

    std::tm brokenDown() const
    {
        std::tm moment{};
        moment.tm_year = year - 1900;
        moment.tm_mon = month - 1;
        moment.tm_mday = day;
        moment.tm_hour = hour;
        moment.tm_min = minute;
        moment.tm_sec = second;
        return moment;
    }
};

inline constexpr UtcTimeCase utcTimeCases[] = {
    {"epoch", 1970, 1, 1, 0, 0, 0, 0},
    {"second before the epoch", 1969, 12, 31, 23, 59, 59, -1},
    {"before the epoch", 1950, 1, 1, 0, 0, 0, -631152000},
    {"leap day", 2000, 2, 29, 12, 34, 56, 951827696},
    {"leap day's last second", 2024, 2, 29, 23, 59, 59, 1709251199},
    {"past 32-bit seconds", 2038, 1, 19, 3, 14, 8, 2147483648},
    {"last UTCTime year", 2049, 12, 31, 23, 59, 59, 2524607999},
    {"century without leap day", 2100, 3, 1, 0, 0, 0, 4107542400},
    {"29 February of a century", 2100, 2, 29, 0, 0, 0, std::nullopt},
    {"31 April", 2025, 4, 31, 0, 0, 0, std::nullopt},
    {"day 0", 2025, 1, 0, 0, 0, 0, std::nullopt},
    {"day 257 (a byte past day 1)", 2025, 1, 257, 0, 0, 0, std::nullopt},
    {"month 13", 2025, 13, 1, 0, 0, 0, std::nullopt},
    {"month 0", 2025, 0, 1, 0, 0, 0, std::nullopt},
    {"hour 24", 2025, 1, 1, 24, 0, 0, std::nullopt},
    {"minute 60", 2025, 1, 1, 0, 60, 0, std::nullopt},
    {"second 60", 2025, 1, 1, 23, 59, 60, std::nullopt},
    {"negative second", 2025, 1, 1, 0, 0, -1, std::nullopt},
    {"year past the calendar", 40000, 1, 1, 0, 0, 0, std::nullopt},
};
