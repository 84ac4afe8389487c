#pragma once

#include <string>

namespace Halvex::Host {

// The terminal's side of reading a password, one file per platform.

// Writes prompt to the terminal, turns its echo off and reads one line from
// it, as UTF-8, into line (grown by AppendWiping, so no copy of it is left
// behind). The terminal is put back as it was afterwards, and also when the
// person interrupts the program at the prompt. False when the input ended
// before anything was typed. Throws std::runtime_error when there is no
// terminal or reading from it fails.
bool ReadTerminalLine(const std::wstring& prompt, std::string& line);

// One line from the descriptor fd into line, read a byte at a time so that
// nothing after it is consumed; a carriage return before the line break is
// dropped. False when the input ended before anything was read. Throws
// std::runtime_error when reading fails.
bool ReadPasswordLine(int fd, std::string& line);

}  // namespace Halvex::Host
