#pragma once

#include "JsonOutput.h"

#include <string>
#include <vector>

namespace Halvex::Host {

// Writes one line for a person on standard output. Names and ids come from
// whoever created the job: the line is made safe for a terminal
// (TextDestination::Terminal), so no control character (an escape
// sequence, a carriage return) or bidirectional override reaches it.
void Print(const std::wstring& line);

// Prints rows, the first the header, as a table that fits the terminal's
// width (80 columns when standard output is not a terminal), padded by
// screen cells; the columns numbered in shrinkable give up width first,
// in that order, their cells cut with "…" (LayOutTable).
void PrintTable(const std::vector<std::vector<std::wstring>>& rows, const std::vector<std::size_t>& shrinkable);

// The text as it may reach a person's terminal: a control character (an
// escape sequence, a carriage return) shown as U+FFFD; UTF-8.
std::string SafeForTerminal(const std::wstring& text);

// Prints one JSON document and a line break.
void PrintJson(const JsonValue& document);

// Writes out what standard output holds. Throws std::runtime_error with
// the system's reason when standard output could not take all that was
// printed (a full disk, a closed pipe), so the command fails instead of
// reporting success.
void FlushOutput();

}  // namespace Halvex::Host
