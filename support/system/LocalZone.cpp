#include "LocalZone.h"

#include <ctime>
#include <stdexcept>
#include <time.h>

namespace Halvex::Utilities {

namespace {

// 1601-01-01 00:00:00 counted in seconds from 1970-01-01.
constexpr std::int64_t epoch1601InUnixSeconds = -11'644'473'600;
constexpr std::uint64_t ticksPerSecond = 10'000'000;

}  // namespace

// localtime_r reads TZ once and then only when tzset is called, so this is
// cheap and safe from any thread.
std::int64_t ZoneOffsetAt(std::int64_t secondsSince1601)
{
    const std::time_t instant = static_cast<std::time_t>(secondsSince1601 + epoch1601InUnixSeconds);
    std::tm broken{};
    if (localtime_r(&instant, &broken) == nullptr) {
        throw std::invalid_argument("HvTime: the local time zone cannot convert this time");
    }
    return broken.tm_gmtoff;
}

std::uint64_t UtcTicksNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) - epoch1601InUnixSeconds;
    return static_cast<std::uint64_t>(seconds) * ticksPerSecond + static_cast<std::uint64_t>(now.tv_nsec) / 100;
}

}  // namespace Halvex::Utilities
