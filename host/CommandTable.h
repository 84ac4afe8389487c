#pragma once

#include "Command.h"
#include "CommandDocs.h"

#include <string>
#include <vector>

namespace Halvex::Host {

// Every command of scheduler-host, in the order the program's usage lists
// them.
const std::vector<Command>& Commands();

// The row named name, or null.
const Command* FindCommand(const std::string& name);

// The whole command line's documentation, built from the table: what the
// help texts, the man page and the bash completion are written from.
const ProgramHelp& ProgramDocumentation();

// The program's usage: its form, the commands with their summaries, the
// options before the command, the data folder and the exit codes.
std::string ProgramUsage();

// The whole command line after the program's name: the options before the
// command (--data DIR, --help, --version), then the command and its
// arguments. Prints usage for --help, and on standard error with exit 2
// when no command is given; errors are one line on stderr. Returns the
// exit code: 0 success, 1 the command failed (a write error on standard
// output included), 2 bad usage.
int RunCommandLine(const std::vector<std::string>& args);

}  // namespace Halvex::Host
