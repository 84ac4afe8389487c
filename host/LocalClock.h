#pragma once

#include <string>

namespace Halvex::Host {

// A person gives and reads times of day in local time; the plug-in stores
// and lists them in UTC ("YYYY-MM-DDTHH:MM:SS.000Z").

// A local time of day on today's date, in UTC, in the form the plug-in
// reads, as the product's user interface sends it.
std::wstring UtcTextOfLocalClock(unsigned hour, unsigned minute);

// A listed UTC time as local "HH:MM"; the text itself when it does not read.
std::wstring LocalClockOfUtcText(const std::wstring& text);

}  // namespace Halvex::Host
