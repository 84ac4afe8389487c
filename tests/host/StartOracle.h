#pragma once

// Starts of a scheduled scan found the slow way, for checking the client
// against: every minute of the days in question is turned into local time
// with the C library, and a start is where the local clock shows the job's
// time for the first time, or where the clock jumps over it, as far after
// the jump as the time lay after the last minute shown before it.
// Uses the process's TZ; call tzset after changing it.

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace StartOracle {

struct Local {
    std::int64_t minutes;  // local civil time in minutes since 1970-01-01
    int weekday;           // 0 Sunday
    long offset;           // seconds east of UTC
};

inline Local LocalAt(std::int64_t unixSeconds)
{
    const time_t instant = static_cast<time_t>(unixSeconds);
    tm broken{};
    localtime_r(&instant, &broken);
    tm civil = broken;
    const std::int64_t asUtc = static_cast<std::int64_t>(timegm(&civil));
    return Local{asUtc / 60, broken.tm_wday, broken.tm_gmtoff};
}

inline int WeekdayOfCivilMinutes(std::int64_t minutes)
{
    const std::int64_t days = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
    return static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

// The first count starts at or after fromUnix (whole seconds) of a job at
// hour:minute on the days in the mask (bit 0 Sunday; 0x7F for daily).
inline std::vector<std::int64_t> Starts(unsigned days, int hour, int minute, std::int64_t fromUnix, std::size_t count)
{
    std::vector<std::int64_t> found;
    const std::int64_t first = (fromUnix / 60 - 2 * 1440) * 60;
    const std::int64_t last = fromUnix + static_cast<std::int64_t>(count + 1) * 8 * 86400;
    const int target = hour * 60 + minute;
    Local before = LocalAt(first - 60);
    for (std::int64_t u = first; u <= last; u += 60) {
        const Local now = LocalAt(u);
        const std::int64_t minuteOfDay = ((now.minutes % 1440) + 1440) % 1440;
        if (minuteOfDay == target && ((days >> now.weekday) & 1) != 0) {
            bool shownBefore = false;
            for (std::int64_t back = 60; back <= 4 * 3600 && !shownBefore; back += 60) {
                shownBefore = LocalAt(u - back).minutes == now.minutes;
            }
            if (!shownBefore) {
                found.push_back(u);
            }
        }
        // The clock jumped forward over some minutes: a job meant for one of
        // them starts as far after the jump as it lay after the last minute
        // shown.
        for (std::int64_t skipped = before.minutes + 1; skipped < now.minutes; ++skipped) {
            const std::int64_t skippedOfDay = ((skipped % 1440) + 1440) % 1440;
            if (skippedOfDay == target && ((days >> WeekdayOfCivilMinutes(skipped)) & 1) != 0) {
                found.push_back(u - 60 + (skipped - before.minutes) * 60);
            }
        }
        before = now;
    }
    std::sort(found.begin(), found.end());
    std::vector<std::int64_t> result;
    for (const std::int64_t start : found) {
        if (start >= fromUnix && result.size() < count) {
            result.push_back(start);
        }
    }
    return result;
}

// "YYYY-MM-DDTHH:MM:SS+HH:MM" of an instant in the process's zone.
inline std::string Text(std::int64_t unixSeconds)
{
    const time_t instant = static_cast<time_t>(unixSeconds);
    tm broken{};
    localtime_r(&instant, &broken);
    const long offset = broken.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", broken.tm_year + 1900,
                  broken.tm_mon + 1, broken.tm_mday, broken.tm_hour, broken.tm_min, broken.tm_sec,
                  offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    return text;
}

// The instant of a local "YYYY-MM-DDTHH:MM" that the clock shows (the
// first time, where it shows it twice).
inline std::int64_t UnixOfShownLocal(int year, int month, int day, int hour, int minute)
{
    tm civil{};
    civil.tm_year = year - 1900;
    civil.tm_mon = month - 1;
    civil.tm_mday = day;
    civil.tm_hour = hour;
    civil.tm_min = minute;
    const std::int64_t wanted = static_cast<std::int64_t>(timegm(&civil)) / 60;
    for (std::int64_t u = (wanted - 15 * 60) * 60; u <= (wanted + 15 * 60) * 60; u += 60) {
        if (LocalAt(u).minutes == wanted) {
            return u;
        }
    }
    return -1;
}

}  // namespace StartOracle
