#pragma once

#include <string>
#include <vector>

namespace Halvex::Host {

// Writes one line for a person on standard output. Names and ids come from
// whoever created the job: the line is made safe for a terminal
// (TextDestination::Terminal), so no control character (an escape
// sequence, a carriage return) or bidirectional override reaches it.
void Print(const std::wstring& line);

// Prints rows as a table: each column as wide as its widest cell, columns
// two blanks apart.
void PrintTable(const std::vector<std::vector<std::wstring>>& rows);

}  // namespace Halvex::Host
