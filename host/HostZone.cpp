/*
 * Walks the host's local time between two instants and writes each change of its UTC offset it
 * finds as JSON. ZoneOffsetsJson steps an hour at a time, and where two readings differ it halves
 * that hour down to the minute of the change. Each reading turns milliseconds into an HvTime, asks
 * it for the local time and subtracts the ticks. Nothing is kept between calls.
 */
#include "HostZone.h"

#include "HvTime.h"
#include "LocalSystem.h"

#include <stdexcept>

namespace Halvex::Host {

namespace {

using Utilities::HvTime;

constexpr std::int64_t kMillisecondsPerMinute = 60 * 1000;
constexpr std::int64_t kMillisecondsPerHour = 60 * kMillisecondsPerMinute;
constexpr std::int64_t kMillisecondsPerDay = 24 * kMillisecondsPerHour;
constexpr std::int64_t kTicksPerMinute = std::int64_t{60} * 10'000'000;
// 1602-01-01 and 9999-01-01 UTC: a day's offset either side stays within
// what HvTime holds.
constexpr std::int64_t kEarliestMilliseconds = -11'612'937'600'000;
constexpr std::int64_t kLatestMilliseconds = 253'370'764'800'000;

// Rounds down, for a positive divisor, where plain division rounds towards zero: -1 by 60000 has
// quotient 0, and 0 > -1 makes it -1. Otherwise instants before 1970 would land in the wrong day
// or minute.
std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

// The UTC instant as HvTime, from its civil date (Hinnant's days_from_civil
// run backwards).
HvTime UtcOf(std::int64_t milliseconds)
{
    const std::int64_t days = FloorDivide(milliseconds, kMillisecondsPerDay);
    const std::int64_t secondOfDay = (milliseconds - days * kMillisecondsPerDay) / 1000;
    // Years run from March here, so a leap day comes last. For 1970-01-01 era is 4, dayOfEra
    // 135080, yearOfEra 369, dayOfYear 306 and shiftedMonth 10, which gives day 1, month 1 and
    // year 369 + 1600 + 1.
    const std::int64_t z = days + 719'468;
    const std::int64_t era = FloorDivide(z, 146'097);
    const std::int64_t dayOfEra = z - era * 146'097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return HvTime(static_cast<unsigned>(year), static_cast<unsigned>(month), static_cast<unsigned>(day),
                  static_cast<unsigned>(secondOfDay / 3600), static_cast<unsigned>(secondOfDay / 60 % 60),
                  static_cast<unsigned>(secondOfDay % 60));
}

std::int64_t OffsetMinutes(std::int64_t milliseconds)
{
    const HvTime utc = UtcOf(milliseconds);
    const HvTime local = utc.GetLocalTime();
    // Signed before the subtraction, since a zone west of UTC gives a negative difference.
    return (static_cast<std::int64_t>(local.GetTicks()) - static_cast<std::int64_t>(utc.GetTicks())) /
           kTicksPerMinute;
}

// Letters only, so that the text needs no escaping in JSON.
std::string AbbreviationAt(std::int64_t milliseconds)
{
    std::string text;
    for (const wchar_t ch : ZoneAbbreviation(UtcOf(milliseconds))) {
        if ((ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z')) {
            text += static_cast<char>(ch);
        } else {
            return "";
        }
    }
    return text;
}

void AppendEntry(std::string& json, std::int64_t milliseconds, std::int64_t minutes)
{
    json += json.back() == '[' ? "[" : ",[";
    json += std::to_string(milliseconds) + "," + std::to_string(minutes) + ",\"" + AbbreviationAt(milliseconds) +
            "\"]";
}

}  // namespace

std::string ZoneOffsetsJson(std::int64_t fromMs, std::int64_t toMs)
{
    if (toMs < fromMs || toMs - fromMs > kMaxZoneSpanMilliseconds || fromMs < kEarliestMilliseconds ||
        toMs > kLatestMilliseconds) {
        throw std::invalid_argument("the span of the zone's offsets must run forwards, within 31 days and the "
                                    "years 1602 to 9998");
    }
    std::string json = "{\"offsets\":[";
    std::int64_t at = FloorDivide(fromMs, kMillisecondsPerMinute) * kMillisecondsPerMinute;
    std::int64_t offset = OffsetMinutes(at);
    AppendEntry(json, at, offset);
    while (at < toMs) {
        const std::int64_t next = at + kMillisecondsPerHour;
        const std::int64_t nextOffset = OffsetMinutes(next);
        if (nextOffset == offset) {
            at = next;
            continue;
        }
        // The change lies after at and no later than next: the first minute
        // with the new offset.
        std::int64_t before = at;
        std::int64_t after = next;
        // before keeps the old offset and after a different one, both on whole minutes. A change
        // at minute 30 narrows 0-60 to 0-30, 15-30, 22-30, 26-30, 28-30 and 29-30.
        while (after - before > kMillisecondsPerMinute) {
            const std::int64_t middle = before + (after - before) / kMillisecondsPerMinute / 2 * kMillisecondsPerMinute;
            (OffsetMinutes(middle) == offset ? before : after) = middle;
        }
        // Read afresh, since with two changes in the hour the offset here need not be nextOffset.
        offset = OffsetMinutes(after);
        // next may lie past toMs; a change found there is dropped and the loop ends.
        if (after <= toMs) {
            AppendEntry(json, after, offset);
        }
        at = after;
    }
    return json + "]}";
}

}  // namespace Halvex::Host
