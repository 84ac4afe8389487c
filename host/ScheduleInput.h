#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Halvex::Host {

// The schedule a person types: a time of day and weekday names. Each
// parser throws UsageError with the option's name and what it wants.

// "HH:MM" or "H:MM", 00:00 to 23:59, as (hour, minute).
std::pair<unsigned, unsigned> ParseClock(const std::wstring& text);

// "mon,fri" or "monday,Friday": the days' full lowercase names, as the
// plug-in reads them, Sunday first and each once.
std::vector<std::wstring> ParseWeekdays(const std::wstring& text);

// "mon" for "monday"; a text that is no weekday's full name comes back as it is.
std::wstring ShortWeekdayName(const std::wstring& fullName);

}  // namespace Halvex::Host
