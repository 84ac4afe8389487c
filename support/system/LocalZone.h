#pragma once

#include <cstdint>

namespace Halvex::Utilities {

// The process's local time zone and clock, as HvTime needs them. Both are
// safe to call from any thread.

// The local zone's offset from UTC, in seconds (east positive), at a UTC
// instant given in seconds since 1601-01-01 00:00:00; instants before 1601
// may be given too. Daylight saving is included. Throws
// std::invalid_argument when the zone cannot convert that instant.
std::int64_t ZoneOffsetAt(std::int64_t secondsSince1601);

// The current time, UTC, in 100-nanosecond ticks since 1601-01-01 00:00:00.
std::uint64_t UtcTicksNow();

}  // namespace Halvex::Utilities
