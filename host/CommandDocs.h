#pragma once

#include <string>
#include <vector>

namespace Halvex::Host {

// The documentation of the command line, written from one description of
// its commands: the --help texts, the man page and the bash completion, so
// that none of them can tell a different story.

struct OptionHelp {
    std::string name;   // with its dashes: "--name"
    std::string value;  // what it takes, as "NAME"; empty for a flag
    std::string help;   // one sentence
};

struct CommandHelp {
    std::string name;
    std::string summary;      // a few words, for the list of commands
    std::string synopsis;     // the arguments after the command's name
    std::string description;  // paragraphs, separated by an empty line
    std::vector<OptionHelp> options;
    std::vector<std::string> examples;  // whole command lines
};

struct ProgramHelp {
    std::string name;         // "scheduler-host"
    std::string version;
    std::string summary;      // one line: what the program is for
    std::string description;  // paragraphs, for the program's usage and the man page
    std::vector<OptionHelp> options;  // the options before the command
    std::vector<CommandHelp> commands;
};

// Every line of these texts fits in 80 columns.
std::string CommandHelpText(const ProgramHelp& program, const CommandHelp& command);
std::string ProgramHelpText(const ProgramHelp& program);

// The man page (roff, section 1).
std::string ManPage(const ProgramHelp& program);

// A bash completion script: commands, their options, folders for DIR,
// scan profile names for PROFILE and weekday words for DAYS.
std::string BashCompletion(const ProgramHelp& program);

// Text wrapped at width columns, each line after indent blanks; a line
// break in text is kept. Words longer than a line stand on their own.
std::string Wrapped(const std::string& text, std::size_t indent, std::size_t width = 79);

}  // namespace Halvex::Host
