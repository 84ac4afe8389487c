#pragma once

#include "Command.h"

#include <string>
#include <vector>

namespace Halvex::Host {

// Every command of scheduler-host, in the order the program's usage lists
// them.
const std::vector<Command>& Commands();

// The row named name, or null.
const Command* FindCommand(const std::string& name);

// The program's usage: its form, the commands with their summaries, the
// data folder and the exit codes.
std::string ProgramUsage();

// The whole command line after the program's name: the options before the
// command (--data DIR, --help), then the command and its arguments. Prints
// usage for --help; errors are one line on stderr. Returns the exit code:
// 0 success, 1 the command failed, 2 bad usage.
int RunCommandLine(const std::vector<std::string>& args);

}  // namespace Halvex::Host
