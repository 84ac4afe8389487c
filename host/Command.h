#pragma once

#include "Arguments.h"
#include "CommandDocs.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Halvex::Host {

// A command that ran and failed: exit code 1, its text one line on stderr.
class CommandFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Command;

// What a command's handler gets: its own arguments, parsed by its rules,
// and the data folder chosen for it (its own --data, else the one given
// before the command, else none: the default).
struct Invocation {
    const Command& command;
    const Arguments& arguments;
    std::optional<std::wstring> dataFolder;
};

// One row of the command table (CommandTable.cpp). A handler returns the
// exit code; it throws UsageError for bad usage (exit 2) and any other
// std::exception for a failure (exit 1). The table parses the options
// before the handler runs, so a handler only checks what its rules cannot
// say (positionals, options that exclude each other).
struct Command {
    // Its name, usage, options and examples: the --help text, the man page
    // and the bash completion are all written from it, and its options
    // are the rules its arguments are parsed by (beside --data, which every
    // command takes).
    CommandHelp help;
    int (*run)(const Invocation& invocation);
    // Whether it changes what is stored (the jobs, the password): a report
    // that cannot be written then says that the change was made.
    bool changes = false;

    const std::string& Name() const { return help.name; }
};

}  // namespace Halvex::Host
