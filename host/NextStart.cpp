/*
 * Finds the coming starts of a schedule by walking local calendar days, turning the time of day on
 * each matching day into a UTC instant and keeping those not before the given one. Each start
 * carries both its UTC and its local time, so the text functions get the offset by subtracting one
 * from the other. The rest words the time left and reads a typed local date and time.
 */
#include "NextStart.h"

#include "LocalSystem.h"

#include <cstdint>
#include <cwchar>
#include <stdexcept>

namespace Halvex::Host {

namespace {

using Utilities::HvTime;

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
// The first year an HvTime can hold.
constexpr unsigned kFirstYear = 1601;

std::int64_t Difference(const HvTime& later, const HvTime& earlier)
{
    // Signed before subtracting, since local time west of UTC gives a negative difference.
    return static_cast<std::int64_t>(later.GetTicks()) - static_cast<std::int64_t>(earlier.GetTicks());
}

std::wstring Digits(unsigned value, int width)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"%0*u", width, value);
    return text;
}

// "+HH:MM" or "-HH:MM".
std::wstring OffsetText(const Start& start)
{
    const std::int64_t minutes = Difference(start.local, start.utc) / kTicksPerMinute;
    // The sign is taken off before the split into hours and minutes, so that -210 minutes gives
    // "-03:30" with no second minus from the remainder.
    const std::int64_t magnitude = minutes < 0 ? -minutes : minutes;
    return (minutes < 0 ? L"-" : L"+") + Digits(static_cast<unsigned>(magnitude / 60), 2) + L":" +
           Digits(static_cast<unsigned>(magnitude % 60), 2);
}

std::wstring ClockText(const HvTime& time)
{
    return Digits(time.GetHour(), 2) + L":" + Digits(time.GetMinute(), 2);
}

}  // namespace

// Sakamoto's method.
unsigned Weekday(LocalDate date)
{
    static const unsigned shift[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, which puts a leap day at the end of the
    // counted year. For 2024-12-24 the sum is 2024 + 506 - 20 + 5 + 4 + 24 = 2543, and 2543 % 7 =
    // 2, a Tuesday.
    const unsigned year = date.month < 3 ? date.year - 1 : date.year;
    return (year + year / 4 - year / 100 + year / 400 + shift[date.month - 1] + date.day) % 7;
}

HvTime UtcOfLocal(unsigned year, unsigned month, unsigned day, TimeOfDay time)
{
    return HvTime(year, month, day, time.hour, time.minute, 0).GetUtcTime();
}

std::vector<Start> NextStarts(const Schedule& schedule, const HvTime& fromUtc, std::size_t count)
{
    std::vector<Start> starts;
    // A daily schedule becomes a mask of all seven days, so the walk needs one test for both
    // kinds; bits above Saturday are dropped.
    const unsigned days = schedule.weekly ? schedule.days & 0x7F : 0x7F;
    // With no day set, the loop below would never add a start and never end.
    if (days == 0 || count == 0) {
        return starts;
    }
    const HvTime fromLocal = fromUtc.GetLocalTime();
    // A day's start may fall on the next local day (a time pushed past
    // midnight by a gap), so the walk begins a day early, unless no time
    // can be held on the day before; starts then come in order, since a
    // later day's start is never earlier.
    LocalDate date{fromLocal.GetYear(), fromLocal.GetMonth(), fromLocal.GetDay()};
    if (date.year > kFirstYear || date.month > 1 || date.day > 1) {
        date = PreviousDay(date);
    }
    while (starts.size() < count) {
        // The shift binds tighter than the &: a mask of 0x22 (Monday and Friday) shifted by 5 on a
        // Friday leaves 1.
        if ((days >> Weekday(date) & 1) != 0) {
            std::optional<HvTime> utc;
            try {
                utc = UtcOfLocal(date.year, date.month, date.day, schedule.time);
            } catch (const std::invalid_argument&) {
                // Early in the first year a time can hold, east of UTC, a
                // start can lie before 1601-01-01 00:00 UTC: before from,
                // which does lie in the range, so it is passed over.
                if (date.year != kFirstYear) {
                    // In later years the failure must leave the loop, or it would go on through
                    // days that have no valid time.
                    throw;
                }
            }
            // A start exactly at fromUtc counts: for 08:30, asking at 08:30:00 gives today, at
            // 08:30:01 the next matching day.
            if (utc && !(*utc < fromUtc)) {
                // The local time is read back from the instant, not from the schedule, so a 02:30
                // moved by a clock change shows as the 03:30 it runs at.
                starts.push_back(Start{*utc, utc->GetLocalTime()});
            }
        }
        // Steps by calendar date rather than by 24 hours, so a day of 23 or 25 hours does not
        // shift the time of day.
        date = NextDay(date);
    }
    return starts;
}

std::wstring StartText(const Start& start)
{
    const HvTime& local = start.local;
    return Digits(local.GetYear(), 4) + L"-" + Digits(local.GetMonth(), 2) + L"-" + Digits(local.GetDay(), 2) +
           L"T" + ClockText(local) + L":" + Digits(local.GetSecond(), 2) + OffsetText(start);
}

std::wstring StartTextShort(const Start& start)
{
    static const wchar_t* const months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                            L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    const std::wstring zone = ZoneAbbreviation(start.utc);
    return std::wstring(months[start.local.GetMonth() - 1]) + L" " + Digits(start.local.GetDay(), 2) + L" " +
           ClockText(start.local) + L" " + (zone.empty() ? OffsetText(start) : zone);
}

std::wstring TimeLeftText(const HvTime& fromUtc, const HvTime& toUtc)
{
    const std::int64_t ticks = Difference(toUtc, fromUtc);
    if (ticks <= 0) {
        return L"0m";
    }
    // Adding one tick less than a minute rounds up: 61 seconds give 2 minutes, and a single tick
    // gives "1m", not "0m".
    const std::int64_t minutes = (ticks + kTicksPerMinute - 1) / kTicksPerMinute;
    const std::int64_t hours = minutes / 60;
    const std::int64_t daysLeft = hours / 24;
    if (daysLeft > 0) {
        // Minutes are cut here, not rounded into the hours: 3119 minutes, or 51 h 59 min, read "2d
        // 3h".
        return std::to_wstring(daysLeft) + L"d " + std::to_wstring(hours % 24) + L"h";
    }
    if (hours > 0) {
        return std::to_wstring(hours) + L"h " + std::to_wstring(minutes % 60) + L"m";
    }
    return std::to_wstring(minutes) + L"m";
}

std::optional<LocalDateTime> ParseLocalDateTime(const std::wstring& text)
{
    // Fixed positions: "YYYY-MM-DDTHH:MM" and an optional ":SS".
    const bool withSeconds = text.size() == 19;
    if (text.size() != 16 && !withSeconds) {
        return std::nullopt;
    }
    const std::wstring pattern = withSeconds ? L"dddd-dd-ddTdd:dd:dd" : L"dddd-dd-ddTdd:dd";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = text[i] >= L'0' && text[i] <= L'9';
        // A 'd' stands for a digit and other characters for themselves, with a small 't' also
        // taken for 'T'. Once this passes, number() can read its positions without checking them.
        if (pattern[i] == L'd' ? !digit : text[i] != pattern[i] && !(pattern[i] == L'T' && text[i] == L't')) {
            return std::nullopt;
        }
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            value = value * 10 + static_cast<unsigned>(text[i] - L'0');
        }
        return value;
    };
    LocalDateTime result;
    result.year = number(0, 4);
    result.month = number(5, 2);
    result.day = number(8, 2);
    result.time = TimeOfDay{number(11, 2), number(14, 2)};
    result.second = withSeconds ? number(17, 2) : 0;
    // The month is checked before DaysInMonth is asked about it. 2023-02-29 is refused here, but a
    // time that a clock change skips passes, as no zone is consulted.
    if (result.year < 1601 || result.month < 1 || result.month > 12 || result.day < 1 ||
        result.day > DaysInMonth(result.year, result.month) || result.time.hour > 23 || result.time.minute > 59 ||
        result.second > 59) {
        return std::nullopt;
    }
    return result;
}

}  // namespace Halvex::Host
