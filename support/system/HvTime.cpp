/*
 * Keeps a time as one count of 100-nanosecond ticks since 1601-01-01 and converts it to and from
 * calendar fields, text and the other side of the local zone offset. Calendar fields enter through
 * TicksOf, which checks them, and leave through DateOf and SecondOfDay, which work them out afresh
 * from ticks on each call. Conversions between local time and UTC go through ShiftChecked, which
 * throws rather than leave the years 1601 to 30827. The object does not record whether its ticks
 * are local or UTC, so the caller must keep track.
 */
#include "HvTime.h"

#include "LocalZone.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Halvex::Utilities {

namespace {

constexpr std::uint64_t ticksPerSecond = 10'000'000;
constexpr std::int64_t secondsPerDay = 86'400;
// 864,000,000,000 ticks, far beyond 32 bits, so day arithmetic must stay in 64-bit types.
constexpr std::uint64_t ticksPerDay = ticksPerSecond * secondsPerDay;
// 1601-01-01 counted in days from 1970-01-01.
constexpr std::int64_t epoch1601InUnixDays = -134'774;
constexpr unsigned firstYear = 1601;
constexpr unsigned lastYear = 30827;

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

bool IsLeapYear(unsigned year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must already lie in 1..12, because it indexes the table directly; TicksOf checks it first.
unsigned DaysInMonth(unsigned year, unsigned month)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil), valid far beyond the range of any time_t arithmetic.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, so January and February belong to the year before and the leap
    // day comes last. 1970-01-01 becomes year 1969, era 4, year 369 of the era and day 306 of that
    // year; 4 * 146,097 + 135,080 - 719,468 then gives 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + static_cast<std::int64_t>(dayOfEra) - 719'468;
}

// The inverse of DaysFromCivil, with the same March-based years. Day 0 becomes 719,468: era 4, day
// 135,080 of the era, year 369, day 306, shifted month 10, hence 1970-01-01.
CivilDate CivilFromDays(std::int64_t days)
{
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146'097);
    // Taking the leap days out first makes each year 365 days long, so that the division cannot
    // slip into the next year on a leap year's last day.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDate{year, month, day};
}

CivilDate DateOf(std::uint64_t ticks)
{
    return CivilFromDays(static_cast<std::int64_t>(ticks / ticksPerDay) + epoch1601InUnixDays);
}

// Drops the fraction of a second; the result lies in 0..86399, which keeps the hour taken from it
// at 23 or below.
std::uint64_t SecondOfDay(std::uint64_t ticks)
{
    return (ticks % ticksPerDay) / ticksPerSecond;
}

// The last tick of 30827-12-31.
constexpr std::uint64_t maximumTicks =
    static_cast<std::uint64_t>(DaysFromCivil(lastYear + 1, 1, 1) - epoch1601InUnixDays) * ticksPerDay - 1;

// The order of the checks matters: the month is checked before DaysInMonth uses it as an index,
// and the year before the day difference is cast to unsigned, which would wrap for a date before
// 1601.
std::uint64_t TicksOf(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second)
{
    if (year < firstYear || year > lastYear) {
        throw std::invalid_argument("HvTime: year " + std::to_string(year) + " is outside 1601..30827");
    }
    if (month < 1 || month > 12) {
        throw std::invalid_argument("HvTime: month " + std::to_string(month) + " is outside 1..12");
    }
    if (day < 1 || day > DaysInMonth(year, month)) {
        throw std::invalid_argument("HvTime: day " + std::to_string(day) + " does not exist in " +
                                    std::to_string(year) + "-" + std::to_string(month));
    }
    if (hour > 23) {
        throw std::invalid_argument("HvTime: hour " + std::to_string(hour) + " is outside 0..23");
    }
    if (minute > 59) {
        throw std::invalid_argument("HvTime: minute " + std::to_string(minute) + " is outside 0..59");
    }
    if (second > 59) {
        throw std::invalid_argument("HvTime: second " + std::to_string(second) + " is outside 0..59");
    }
    const auto days = static_cast<std::uint64_t>(DaysFromCivil(year, month, day) - epoch1601InUnixDays);
    return days * ticksPerDay + (hour * 3600ull + minute * 60ull + second) * ticksPerSecond;
}

// Adds offsetSeconds, which may be negative, to ticks. The room left is compared before anything
// is added, since unsigned arithmetic would wrap silently: 0 ticks with an offset of -3600 lacks
// the 36,000,000,000 ticks needed and throws. Ticks above maximumTicks are refused first, so
// maximumTicks - ticks cannot wrap either.
std::uint64_t ShiftChecked(std::uint64_t ticks, std::int64_t offsetSeconds)
{
    const std::int64_t shift = offsetSeconds * static_cast<std::int64_t>(ticksPerSecond);
    const bool fits = ticks <= maximumTicks && (shift < 0 ? ticks >= static_cast<std::uint64_t>(-shift)
                                                          : maximumTicks - ticks >= static_cast<std::uint64_t>(shift));
    if (!fits) {
        throw std::invalid_argument("HvTime: the converted time falls outside 1601..30827");
    }
    return shift < 0 ? ticks - static_cast<std::uint64_t>(-shift) : ticks + static_cast<std::uint64_t>(shift);
}

// width is a minimum: 7 with width 3 gives "007", while the year 30827 with width 4 keeps its five
// digits. Digits come out lowest first and are therefore appended in reverse.
void AppendDigits(std::wstring& text, std::uint64_t value, int width)
{
    wchar_t digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = count; i < width; ++i) {
        text += L'0';
    }
    while (count > 0) {
        text += digits[--count];
    }
}

}  // namespace

HvTime::HvTime(TimeInit init)
{
    if (init != TimeInit::Now) {
        return;
    }
    // The current time is stored as local time, not UTC. ZoneOffsetAt is asked with the UTC
    // instant in seconds since 1601, not since 1970.
    const std::uint64_t utc = UtcTicksNow();
    ticks = ShiftChecked(utc, ZoneOffsetAt(static_cast<std::int64_t>(utc / ticksPerSecond)));
}

HvTime::HvTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second)
    : ticks(TicksOf(year, month, day, hour, minute, second))
{
}

HvTime::HvTime(const std::wstring& hexText)
{
    // Sixteen digits of four bits fill the 64-bit value exactly, so the shift below never pushes a
    // digit out. "0000000000989680" is 10,000,000 ticks, one second after the start of 1601. The
    // value is not compared with maximumTicks here; ShiftChecked does that when the time is
    // converted.
    if (hexText.size() != 16) {
        throw std::invalid_argument("HvTime: a time text has exactly 16 hex digits, this one has " +
                                    std::to_string(hexText.size()) + " characters");
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < hexText.size(); ++i) {
        const wchar_t c = hexText[i];
        unsigned digit = 0;
        if (c >= L'0' && c <= L'9') {
            digit = static_cast<unsigned>(c - L'0');
        } else if (c >= L'A' && c <= L'F') {
            digit = static_cast<unsigned>(c - L'A' + 10);
        } else {
            // Only what ToHexString writes: a lowercase digit is refused too.
            throw std::invalid_argument("HvTime: character " + std::to_string(i) +
                                        " of the time text is not an uppercase hex digit");
        }
        value = (value << 4) | digit;
    }
    ticks = value;
}

void HvTime::SetTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second)
{
    // TicksOf throws before the assignment, so a refused date leaves the old time in place. An
    // accepted one also clears the fraction of a second.
    ticks = TicksOf(year, month, day, hour, minute, second);
}

unsigned HvTime::GetYear() const
{
    return static_cast<unsigned>(DateOf(ticks).year);
}

unsigned HvTime::GetMonth() const
{
    return DateOf(ticks).month;
}

unsigned HvTime::GetDay() const
{
    return DateOf(ticks).day;
}

unsigned HvTime::GetHour() const
{
    return static_cast<unsigned>(SecondOfDay(ticks) / 3600);
}

unsigned HvTime::GetMinute() const
{
    return static_cast<unsigned>(SecondOfDay(ticks) / 60 % 60);
}

unsigned HvTime::GetSecond() const
{
    return static_cast<unsigned>(SecondOfDay(ticks) % 60);
}

// Takes ticks as UTC. Calling it on a time that is already local would add the offset a second
// time.
HvTime HvTime::GetLocalTime() const
{
    HvTime local;
    local.ticks = ShiftChecked(ticks, ZoneOffsetAt(static_cast<std::int64_t>(ticks / ticksPerSecond)));
    return local;
}

HvTime HvTime::GetUtcTime() const
{
    // Offsets lie within a day of UTC, and a zone changes its offset at most
    // once within a few days, so the offsets in force 30 hours either side
    // are the only candidates for the UTC instant that shows this local time.
    const auto localSeconds = static_cast<std::int64_t>(ticks / ticksPerSecond);
    // The probes use the local time as if it were UTC, which is wrong by less than a day; 30 hours
    // still leave at least six hours of margin on either side.
    constexpr std::int64_t window = std::int64_t{30} * 3600;
    const std::int64_t before = ZoneOffsetAt(localSeconds - window);
    const std::int64_t after = ZoneOffsetAt(localSeconds + window);
    // A candidate fits when the instant it leads to has that same offset. Suppose clocks go from
    // +2 h to +1 h at 01:00 UTC: local 02:30 gives 00:30 UTC with +2 h and 01:30 UTC with +1 h,
    // and both fit. If they go from +1 h to +2 h instead, 02:30 gives 01:30 and 00:30 UTC, and
    // neither fits.
    const bool beforeFits = ZoneOffsetAt(localSeconds - before) == before;
    const bool afterFits = before != after && ZoneOffsetAt(localSeconds - after) == after;

    std::int64_t offset = before;
    if (beforeFits && afterFits) {
        // Shown twice: the first occurrence is the one with the larger offset.
        offset = before > after ? before : after;
    } else if (afterFits) {
        offset = after;
    } else if (!beforeFits && before == after) {
        // Two changes inside the window: settle on the offset at the instant.
        offset = ZoneOffsetAt(localSeconds - ZoneOffsetAt(localSeconds - before));
    }
    // Neither fitting with different offsets is the spring gap: the offset
    // in force before it applies.
    HvTime utc;
    // Offsets are added to UTC to get local time, hence the minus sign. Shifting the full ticks
    // keeps the fraction of a second.
    utc.ticks = ShiftChecked(ticks, -offset);
    return utc;
}

std::wstring HvTime::ToString() const
{
    const CivilDate date = DateOf(ticks);
    const std::uint64_t secondOfDay = SecondOfDay(ticks);
    std::wstring text;
    text.reserve(24);
    AppendDigits(text, static_cast<std::uint64_t>(date.year), 4);
    text += L'-';
    AppendDigits(text, date.month, 2);
    text += L'-';
    AppendDigits(text, date.day, 2);
    text += L'T';
    AppendDigits(text, secondOfDay / 3600, 2);
    text += L':';
    AppendDigits(text, secondOfDay / 60 % 60, 2);
    text += L':';
    AppendDigits(text, secondOfDay % 60, 2);
    text += L'.';
    // Milliseconds are cut off, not rounded: 9,999,999 ticks give "999", so the fraction never
    // carries into the seconds already written.
    AppendDigits(text, ticks % ticksPerSecond / 10'000, 3);
    text += L'Z';
    return text;
}

std::wstring HvTime::ToHexString() const
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring text(16, L'0');
    // Filled from the right, lowest four bits first. The fixed width with leading zeros is what
    // the text constructor demands, and it makes the texts sort in the order of their times.
    for (int i = 15, shift = 0; i >= 0; --i, shift += 4) {
        text[static_cast<std::size_t>(i)] = digits[(ticks >> shift) & 0xF];
    }
    return text;
}

}  // namespace Halvex::Utilities
