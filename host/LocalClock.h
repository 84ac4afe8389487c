#pragma once

#include <optional>
#include <string>

namespace Halvex::Host {

// A person gives and reads times of day in local time; the store keeps the
// local time of day, and the plug-in takes and lists it in UTC
// ("YYYY-MM-DDTHH:MM:SS.000Z") on a date of the sender's choosing.

struct TimeOfDay {
    unsigned hour = 0;
    unsigned minute = 0;
    friend bool operator==(const TimeOfDay& a, const TimeOfDay& b)
    {
        return a.hour == b.hour && a.minute == b.minute;
    }
    friend bool operator!=(const TimeOfDay& a, const TimeOfDay& b) { return !(a == b); }
};

// "08:30".
std::wstring ClockText(TimeOfDay time);

// A local time of day in UTC, in the form the plug-in reads, on a date on
// which the plug-in turns it back into the same time of day: today, or,
// when today's clock change skips that time, the nearest day that shows
// it. (Sent on the day of the change itself, 02:30 would be stored as
// 03:30.) Throws std::invalid_argument when no day near today shows it.
std::wstring UtcTextOfTimeOfDay(TimeOfDay time);

// The local time of day of a start time in the store's form (ToHexString
// of its HvTime); nullopt when the text does not read.
std::optional<TimeOfDay> TimeOfDayOfStored(const std::wstring& storedText);

// A listed UTC time as local time of day; nullopt when it does not read.
std::optional<TimeOfDay> TimeOfDayOfUtcText(const std::wstring& text);

}  // namespace Halvex::Host
