#pragma once

#include <cstdint>
#include <string>

namespace Halvex::Host {

// The host's own time zone, for a page that shows the host's schedule in a
// zone of its own. A job runs at its time of day by the host's clock, on the
// host's weekdays; a browser elsewhere can place those starts only if it
// knows the host's offsets from UTC on the days it shows.

// The longest span one answer covers.
constexpr std::int64_t kMaxZoneSpanMilliseconds = std::int64_t{31} * 24 * 3600 * 1000;

// The host's offsets from UTC from the instant fromMs to toMs (milliseconds
// since 1970-01-01 UTC) as JSON: {"offsets":[[MS,MINUTES,"ABBR"],...]}.
// The first entry is the offset in force at fromMs (taken to its minute),
// each later one a change, at the first minute it holds; MINUTES is local
// time less UTC, ABBR the zone's abbreviation then ("CET", or "" where the
// system has none made of letters). Offsets are those HvTime converts by,
// read at every hour and at the minute between two hours that differ, so
// two changes within one hour show as one. Throws std::invalid_argument
// when toMs is before fromMs, the span is longer than
// kMaxZoneSpanMilliseconds, or either lies outside the years 1602 to 9998.
std::string ZoneOffsetsJson(std::int64_t fromMs, std::int64_t toMs);

}  // namespace Halvex::Host
