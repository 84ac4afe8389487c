#pragma once

#include "SystemExport.h"

#include <cstdint>
#include <string>

namespace Halvex::Utilities {

enum class TimeInit : int {
    Empty = 0,  // 1601-01-01 00:00:00
    Now = 1,    // the current local time
};

// A point in time as a count of 100-nanosecond ticks since
// 1601-01-01 00:00:00, in whatever zone the holder means (UTC or local).
// Local time follows the process's time zone (TZ), daylight saving included.
// Cheap to copy; compares by ticks.
class HvTime {
public:
    HALVEX_SYSTEM_API explicit HvTime(TimeInit init = TimeInit::Empty);
    // Throws std::invalid_argument for an impossible date or time (year
    // before 1601 or after 30827, month 0 or 13, day 0 or past the month's
    // end, hour 24, minute 60, second 60).
    HALVEX_SYSTEM_API HvTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                             unsigned second);
    // Reads the ToHexString form: exactly 16 uppercase hex digits. Throws
    // std::invalid_argument for anything else.
    HALVEX_SYSTEM_API explicit HvTime(const std::wstring& hexText);

    // As the six-number constructor; leaves the value unchanged on failure.
    HALVEX_SYSTEM_API void SetTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                   unsigned second);

    HALVEX_SYSTEM_API unsigned GetYear() const;
    HALVEX_SYSTEM_API unsigned GetMonth() const;
    HALVEX_SYSTEM_API unsigned GetDay() const;
    HALVEX_SYSTEM_API unsigned GetHour() const;
    HALVEX_SYSTEM_API unsigned GetMinute() const;
    HALVEX_SYSTEM_API unsigned GetSecond() const;

    // The value read as UTC, in local time. Throws std::invalid_argument
    // when the result falls outside the representable range.
    HALVEX_SYSTEM_API HvTime GetLocalTime() const;
    // The value read as local time, in UTC. A local time that the zone skips
    // (the spring gap) is read with the offset in force before the gap; one
    // that occurs twice is read as the first occurrence.
    HALVEX_SYSTEM_API HvTime GetUtcTime() const;

    // "YYYY-MM-DDTHH:MM:SS.mmmZ".
    HALVEX_SYSTEM_API std::wstring ToString() const;
    // 16 uppercase hex digits of the tick count.
    HALVEX_SYSTEM_API std::wstring ToHexString() const;

    std::uint64_t GetTicks() const { return ticks; }

    friend bool operator==(const HvTime& a, const HvTime& b) { return a.ticks == b.ticks; }
    friend bool operator!=(const HvTime& a, const HvTime& b) { return a.ticks != b.ticks; }
    friend bool operator<(const HvTime& a, const HvTime& b) { return a.ticks < b.ticks; }

private:
    std::uint64_t ticks = 0;
};

}  // namespace Halvex::Utilities
