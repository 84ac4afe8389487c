#include "CommandTable.h"

#include "ClientCommands.h"
#include "LineWriter.h"
#include "Server.h"
#include "TextSafety.h"

#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iostream>

namespace Halvex::Host {

namespace {

const std::vector<OptionRule> kPasswordOption = {{"--password-stdin", false}};
// What create and modify both take: a job's fields and the password option.
const std::vector<OptionRule> kJobOptions = {
    {"--password-stdin", false}, {"--name", true}, {"--profile", true},
    {"--weekly", true},          {"--daily", false}, {"--time", true}};

std::vector<OptionRule> With(std::vector<OptionRule> base, const std::vector<OptionRule>& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

const std::vector<Command> kCommands = {
    {"list", "show the scheduled scans",
     "usage: scheduler-host list [--data DIR]\n"
     "Shows the scheduled scans: id, name, enabled, scan profile, schedule and start time (local time).\n",
     {},
     RunList},
    {"create", "add a scheduled scan",
     "usage: scheduler-host create --name NAME --profile PROFILE (--weekly DAYS | --daily) --time HH:MM\n"
     "                             [--disabled] [--password-stdin] [--data DIR]\n"
     "Adds a scheduled scan. DAYS is a comma-separated list of weekdays (mon,fri or monday,friday);\n"
     "HH:MM is local time; PROFILE is a scan profile's name (see: scheduler-host profiles).\n"
     "The scan is enabled unless --disabled is given.\n",
     With(kJobOptions, {{"--disabled", false}}), RunCreate},
    {"modify", "change a scheduled scan",
     "usage: scheduler-host modify ID [--name NAME] [--profile PROFILE] [--weekly DAYS | --daily]\n"
     "                             [--time HH:MM] [--enabled | --disabled] [--password-stdin] [--data DIR]\n"
     "Changes a scheduled scan; what is not given keeps its value. ID may be a unique prefix of the id.\n",
     With(kJobOptions, {{"--enabled", false}, {"--disabled", false}}), RunModify},
    {"toggle", "enable or disable a scheduled scan",
     "usage: scheduler-host toggle ID [--password-stdin] [--data DIR]\n"
     "Enables a disabled scheduled scan, or disables an enabled one. ID may be a unique prefix.\n",
     kPasswordOption, RunToggle},
    {"delete", "delete a scheduled scan",
     "usage: scheduler-host delete ID [--password-stdin] [--data DIR]\n"
     "Deletes a scheduled scan. ID may be a unique prefix of the id.\n",
     kPasswordOption, RunDelete},
    {"profiles", "list the scan profiles",
     "usage: scheduler-host profiles [--data DIR]\n"
     "Lists the names of the scan profiles a scheduled scan can use.\n",
     {},
     RunProfiles},
    {"set-password", "set or remove the password that guards changes",
     "usage: scheduler-host set-password [--password-stdin] [--data DIR]\n"
     "Sets the password that changing scheduled scans needs; an empty password switches it off.\n"
     "Asks for the current password first when one is set. With --password-stdin the passwords\n"
     "are read one per line from standard input instead of the terminal.\n",
     kPasswordOption, RunSetPassword},
    {"serve", "serve the message bus as JSON lines on standard input and output",
     "usage: scheduler-host serve [--data DIR]\n"
     "Speaks the message bus as JSON lines: one request per line on standard input; each reply\n"
     "and each \"service.scheduler\" event one line on standard output; log lines on standard\n"
     "error. Ends at end of input or on SIGTERM or SIGINT.\n",
     {},
     RunServe},
};

// The options before the command, and the rule every command adds to its own.
const OptionRule kDataOption = {"--data", true};
const std::vector<OptionRule> kProgramOptions = {kDataOption, {"--help", false}, {"-h", false}};

bool AsksForHelp(const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

int BadUsage(const std::wstring& problem, const std::string& helpFor)
{
    ReportError(problem + L" (see: scheduler-host " + WideFromSystem(helpFor.empty() ? "" : helpFor + " ") +
                L"--help)");
    return 2;
}

// Where the command's name stands: after the options before it, with the
// value of each option that takes one.
std::size_t CommandPosition(const std::vector<std::string>& args)
{
    std::size_t at = 0;
    while (at < args.size() && args[at].size() >= 2 && args[at][0] == '-') {
        const std::string name = args[at].substr(0, args[at].find('='));
        const bool valueFollows = name.size() == args[at].size() &&
                                  std::any_of(kProgramOptions.begin(), kProgramOptions.end(),
                                              [&](const OptionRule& rule) { return rule.name == name && rule.takesValue; });
        at += valueFollows && at + 1 < args.size() ? 2 : 1;
        if (name == "--") {
            break;
        }
    }
    return at;
}

int RunCommand(const Command& command, const std::vector<std::string>& args,
               const std::optional<std::wstring>& programData)
{
    if (std::any_of(args.begin(), args.end(), AsksForHelp)) {
        std::cout << command.usage;
        return 0;
    }
    ::signal(SIGPIPE, SIG_IGN);
    try {
        std::vector<OptionRule> rules = command.options;
        rules.push_back(kDataOption);
        const Arguments arguments(args, rules);
        const auto own = arguments.Value(kDataOption.name);
        const int code = command.run({command, arguments, own ? own : programData});
        std::cout.flush();
        return code;
    } catch (const UsageError& e) {
        return BadUsage(WideFromSystem(e.what()), command.name);
    } catch (const std::exception& e) {
        std::cout.flush();
        ReportError(WideFromSystem(e.what()));
        return 1;
    }
}

}  // namespace

const std::vector<Command>& Commands()
{
    return kCommands;
}

const Command* FindCommand(const std::string& name)
{
    for (const auto& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

std::string ProgramUsage()
{
    std::string text = "usage: scheduler-host [--data DIR] COMMAND [OPTIONS]\n"
                       "Manages the scheduled scans of the scanner.\n"
                       "\n"
                       "commands:\n";
    for (const auto& command : kCommands) {
        std::string name = command.name;
        name.resize(std::max<std::size_t>(name.size() + 1, 15), ' ');
        text += "  " + name + command.summary + "\n";
    }
    text += "\n"
            "The data folder is --data DIR, else $SCHEDULER_DATA, else $XDG_DATA_HOME/halvex-scheduler,\n"
            "else ~/.local/share/halvex-scheduler. 'scheduler-host COMMAND --help' tells more.\n"
            "Exit codes: 0 success, 1 the command failed, 2 bad usage.\n";
    return text;
}

int RunCommandLine(const std::vector<std::string>& args)
{
    const std::size_t at = CommandPosition(args);
    const std::vector<std::string> before(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
    if (std::any_of(before.begin(), before.end(), AsksForHelp)) {
        std::cout << ProgramUsage();
        return 0;
    }
    std::optional<std::wstring> data;
    try {
        data = Arguments(before, kProgramOptions).Value(kDataOption.name);
    } catch (const UsageError& e) {
        return BadUsage(WideFromSystem(e.what()), "");
    }
    if (at == args.size()) {
        return BadUsage(L"no command given", "");
    }
    const Command* command = FindCommand(args[at]);
    if (command == nullptr) {
        return BadUsage(L"unknown command \"" + WideFromSystem(args[at]) + L"\"", "");
    }
    return RunCommand(*command, std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end()),
                      data);
}

}  // namespace Halvex::Host
