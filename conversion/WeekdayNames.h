#pragma once

#include <array>
#include <string>

// The lowercase weekday names, Sunday first: entry i names bit i of a
// weekday set (bit 0 Sunday ... bit 6 Saturday). Filled when the library is
// loaded and only read afterwards, so any thread may read it.
extern const std::array<std::wstring, 7> WeekdayNames;
