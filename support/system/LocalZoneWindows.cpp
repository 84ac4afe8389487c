#include "LocalZone.h"

#include <windows.h>

#include <stdexcept>

namespace Halvex::Utilities {

namespace {

constexpr std::int64_t ticksPerSecond = 10'000'000;
// The last second a SYSTEMTIME holds: 30827-12-31 23:59:59.
constexpr std::int64_t lastSecond = 922'314'988'799;

FILETIME FileTimeOf(std::int64_t seconds)
{
    const auto ticks = static_cast<ULONGLONG>(seconds * ticksPerSecond);
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

std::int64_t SecondsOf(const FILETIME& time)
{
    const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / ticksPerSecond);
}

[[noreturn]] void ThrowCannotConvert()
{
    throw std::invalid_argument("HvTime: the local time zone cannot convert this time");
}

}  // namespace

// The zone's rules for the instant's year, as Windows keeps them (dynamic
// daylight saving included). A SYSTEMTIME holds no year outside 1601..30827:
// an instant beyond that range takes the offset at the range's end, which
// HvTime needs only for the day or so it looks past either end.
std::int64_t ZoneOffsetAt(std::int64_t secondsSince1601)
{
    const std::int64_t seconds = secondsSince1601 < 0 ? 0 : (secondsSince1601 > lastSecond ? lastSecond : secondsSince1601);
    const FILETIME utcFile = FileTimeOf(seconds);
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    TIME_ZONE_INFORMATION rules{};
    // SystemTimeToTzSpecificLocalTimeEx would take the dynamic zone itself,
    // but Wine lacks it; the year's rules and the plain function give the
    // same.
    if (::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID || !::FileTimeToSystemTime(&utcFile, &utc) ||
        !::GetTimeZoneInformationForYear(utc.wYear, &zone, &rules) ||
        !::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) {
        ThrowCannotConvert();
    }
    FILETIME localFile{};
    if (!::SystemTimeToFileTime(&local, &localFile)) {
        ThrowCannotConvert();
    }
    return SecondsOf(localFile) - seconds;
}

std::uint64_t UtcTicksNow()
{
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace Halvex::Utilities
