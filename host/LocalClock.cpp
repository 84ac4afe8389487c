/*
 * Converts between a local time of day and the texts that carry it: a clock text, a full UTC date
 * and time, and the store's form. Outgoing times are proved by a round trip through UTC and back.
 * Incoming texts go through HvTime, whose exceptions become nullopt, so the caller meets an
 * unreadable value as an ordinary result.
 */
#include "LocalClock.h"

#include "HvTime.h"
#include "NextStart.h"

#include <cstdio>
#include <cwchar>
#include <exception>
#include <stdexcept>

namespace Halvex::Host {

using Utilities::HvTime;

std::wstring ClockText(TimeOfDay time)
{
    wchar_t text[8];
    // The remainders keep both fields to two digits, so five characters and the terminator fit
    // even for an hour out of range.
    std::swprintf(text, 8, L"%02u:%02u", time.hour % 100, time.minute % 100);
    return text;
}

std::wstring UtcTextOfTimeOfDay(TimeOfDay time)
{
    const HvTime now(Utilities::TimeInit::Now);
    const LocalDate today{now.GetYear(), now.GetMonth(), now.GetDay()};
    // A zone changes its clock at most once in a few days, so one of today,
    // tomorrow and yesterday shows every time of day.
    for (const LocalDate date : {today, NextDay(today), PreviousDay(today)}) {
        const HvTime utc = UtcOfLocal(date.year, date.month, date.day, time);
        const HvTime back = utc.GetLocalTime();
        // When today skips 02:00 to 03:00, 02:30 comes back as 03:30, fails here, and tomorrow is
        // tried.
        if (back.GetHour() == time.hour && back.GetMinute() == time.minute) {
            return utc.ToString();
        }
    }
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02u:%02u", time.hour % 100, time.minute % 100);
    throw std::invalid_argument(std::string("the local time ") + clock + " does not occur near today in this time zone");
}

std::optional<TimeOfDay> TimeOfDayOfStored(const std::wstring& storedText)
{
    try {
        const HvTime stored(storedText);
        return TimeOfDay{stored.GetHour(), stored.GetMinute()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<TimeOfDay> TimeOfDayOfUtcText(const std::wstring& text)
{
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    // All six numbers must be read; what follows the seconds is not looked at.
    if (std::swscanf(text.c_str(), L"%u-%u-%uT%u:%u:%u", &year, &month, &day, &hour, &minute, &second) != 6) {
        return std::nullopt;
    }
    try {
        const HvTime local = HvTime(year, month, day, hour, minute, second).GetLocalTime();
        return TimeOfDay{local.GetHour(), local.GetMinute()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace Halvex::Host
