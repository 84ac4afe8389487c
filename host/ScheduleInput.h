#pragma once

#include "NextStart.h"

#include <string>
#include <vector>

namespace Halvex::Host {

// The forms in which a person may type a schedule and a profile. Each
// parser throws UsageError naming the text as typed when it refuses it.

// Weekdays as a bit set, bit 0 Sunday to bit 6 Saturday, from a comma-
// separated list of items in any case: a day ("mon", "monday"), a range
// ("mon-fri", "mon..fri", "fri-mon" wrapping over the weekend),
// "weekdays", "weekend" or "all".
unsigned ParseWeekdays(const std::wstring& text);

// A time of day: "8:30", "08:30", "8:30pm", "8:30 PM", "8pm", "noon",
// "midnight"; 12am is midnight and 12pm noon.
TimeOfDay ParseTimeOfDay(const std::wstring& text);

// The profile a person named among the names of the profiles there are:
// the exact name, else the one name equal to it when case is ignored.
// Throws UsageError when typed is empty (a profile whose name cannot be
// read has an empty one), or none or several match, with a suggestion
// when one is near.
std::wstring ResolveProfile(const std::wstring& typed, const std::vector<std::wstring>& names);

// "mon-fri", "mon,wed,fri", "all days": a weekday set as a person reads it.
std::wstring WeekdaysText(unsigned days);

// The lowercase English names, Sunday first: "sunday" to "saturday".
const std::vector<std::wstring>& WeekdayNames();

}  // namespace Halvex::Host
