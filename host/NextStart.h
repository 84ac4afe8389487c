#pragma once

#include "CivilDate.h"
#include "HvTime.h"
#include "LocalClock.h"

#include <optional>
#include <string>
#include <vector>

namespace Halvex::Host {

// When a scheduled scan starts, in the local time zone.
//
// A start is the job's local time of day on each day it runs. A time of day
// that a clock change skips (the spring gap) runs as far after the gap's
// start as it was meant to be after the last valid time before it, so 02:30
// in a gap from 02:00 to 03:00 runs at 03:30; a time of day that occurs
// twice (the autumn change) runs once, at its first occurrence. This is the
// rule by which the stored time of day is read as a UTC instant everywhere
// (HvTime::GetUtcTime).

struct Schedule {
    bool weekly = false;
    unsigned days = 0;  // weekly: bit 0 Sunday to bit 6 Saturday
    TimeOfDay time;
};

// One start: the instant in UTC and the local time shown for it.
struct Start {
    Utilities::HvTime utc;
    Utilities::HvTime local;
};

// The next count starts at or after the UTC instant from, earliest first.
// A weekly schedule without days never starts: the result is empty.
// Throws std::invalid_argument when from's local time falls outside the
// range HvTime can hold, or a start falls after it (one before it lies
// before from).
std::vector<Start> NextStarts(const Schedule& schedule, const Utilities::HvTime& fromUtc, std::size_t count);

// A date of the proleptic Gregorian calendar, with NextDay and PreviousDay.
using LocalDate = CivilDate;
// 0 Sunday to 6 Saturday.
unsigned Weekday(LocalDate date);

// The UTC instant of a local date and time, by the rule above.
Utilities::HvTime UtcOfLocal(unsigned year, unsigned month, unsigned day, TimeOfDay time);

// "YYYY-MM-DDTHH:MM:SS+HH:MM": local time and its offset from UTC.
std::wstring StartText(const Start& start);

// "Dec 24 08:30 EST": the local time with the zone's abbreviation, or with
// its offset ("+10:30") where the zone has no abbreviation.
std::wstring StartTextShort(const Start& start);

// The time from one instant to a later one, to the minute, rounded up, in
// its two largest units: "45m", "5h 30m", "2d 4h"; "0m" when none is left.
std::wstring TimeLeftText(const Utilities::HvTime& fromUtc, const Utilities::HvTime& toUtc);

// "YYYY-MM-DDTHH:MM" (seconds ":SS" may follow) as a local date and time,
// or nullopt when the text is not that or names no real date.
struct LocalDateTime {
    unsigned year = 0, month = 0, day = 0;
    TimeOfDay time;
    unsigned second = 0;
};
std::optional<LocalDateTime> ParseLocalDateTime(const std::wstring& text);

}  // namespace Halvex::Host
