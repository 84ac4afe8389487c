#pragma once

#include "HvTime.h"

#include <optional>
#include <string>

namespace Halvex::Host {

// What only the local system can tell the client: the name of the local
// time zone, the terminal, the width of a character on screen. The one
// place of the client that calls the platform for these, so that another
// platform replaces this file alone.

// The current time in UTC, to the second.
Utilities::HvTime UtcNow();

// The local zone's abbreviation in force at a UTC instant ("EST", "CEST"),
// or empty when the zone has none that is made of letters (many zones name
// themselves by their offset, "+1030"; the caller then shows the offset).
std::wstring ZoneAbbreviation(const Utilities::HvTime& utc);

// Screen cells that one character takes on a terminal: 0 for a combining
// or zero-width character, 2 for a wide one (CJK, most emoji), 1 for the
// rest. A character the system does not know takes 1.
int CharacterCells(wchar_t ch);

enum class Stream { Input, Output, Error };

// Whether the stream is a terminal.
bool IsTerminal(Stream stream);

// The width of the terminal standard output writes to, or nullopt when
// standard output is not a terminal or the terminal does not say.
std::optional<unsigned> TerminalColumns();

}  // namespace Halvex::Host
