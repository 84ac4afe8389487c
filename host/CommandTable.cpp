/*
 * Holds the table of scheduler-host's commands and runs a command line against it. RunCommandLine
 * splits the arguments at the command's name, handles the options before it, looks the name up and
 * hands the rest to RunCommand, which parses them by rules derived from the row's help, calls the
 * row's handler and turns exceptions into exit codes. The usage texts are built from the same
 * rows, so an option added to a row is documented and accepted together. The table is const, so
 * the pointers and references given out to its rows stay valid while the program runs.
 */
#include "CommandTable.h"

#include "ClientCommands.h"
#include "FailureText.h"
#include "HostPlatform.h"
#include "JobLookup.h"
#include "LineWriter.h"
#include "Server.h"
#include "StringUtilities.h"
#include "Suggestion.h"
#include "TerminalOutput.h"
#include "TextSafety.h"
#include "Ui.h"


#include <algorithm>
#include <cstddef>
#include <exception>
#include <iostream>

#ifndef HALVEX_VERSION
// A build that sets this must define it as a quoted string: it is assigned to a std::string and
// joined to one below.
#define HALVEX_VERSION "unknown"
#endif

namespace Halvex::Host {

namespace {

const char* const kProgram = "scheduler-host";

// The option descriptions from here to kFrom are shared by several rows. They are objects
// initialised at start-up in the order they are written, so they must stay above kCommands, which
// copies them.
const OptionHelp kPasswordStdin = {"--password-stdin", "",
                                   "read the password, when one is set, as one line of standard input instead "
                                   "of asking on the terminal"};
const OptionHelp kWeekly = {"--weekly", "DAYS", "run on these weekdays"};
const OptionHelp kDaily = {"--daily", "", "run every day"};
const OptionHelp kJson = {"--json", "", "print one JSON document instead of text"};
const OptionHelp kFrom = {"--from", "YYYY-MM-DDTHH:MM", "count from this local time instead of now"};

// This and the next two texts are pasted into several descriptions, so that a rule is worded once.
// They are plain pointers, which is why the descriptions that join them start with a std::string:
// two char pointers cannot be added.
const char* const kClockChanges =
    "Clock changes: a start time that the clock skips in spring runs as far after the change as it lay after the "
    "last time shown before it (02:30 runs at 03:30 where 02:00 becomes 03:00); a time that the clock shows twice "
    "in autumn runs once, the first time.";

const char* const kJobIs =
    "JOB is a job's id, the beginning of it in any case, or the job's name in any case, as long as that names one "
    "job; otherwise the jobs it could mean are listed.";

const char* const kScheduleForms =
    "DAYS is a comma-separated list of weekdays and ranges: mon,fri or monday,Friday; mon-fri or mon..fri; "
    "weekdays, weekend or all. TIME is a local time of day: 8:30, 08:30, 8:30pm, 8:30 PM, noon or midnight. "
    "PROFILE is a scan profile's name in any case (see: scheduler-host profiles).";

// Declared ahead because the table needs its address, while its body reads the table.
int RunHelp(const Invocation& invocation);

// Each row gives the help (name, summary, synopsis, description, options, examples), the handler,
// and true where the command changes what is stored; rows that leave the last out get false. An
// option with an empty second text is a flag, and any other takes a value, for parsing as well as
// for the help. The synopsis is only text: an option named there but not in the options list is
// not accepted. --data is the exception, since RunCommand adds it to every command's rules.
const std::vector<Command> kCommands = {
    {{"list",
      "show the scheduled scans, soonest first",
      "[--json] [--from YYYY-MM-DDTHH:MM] [--data DIR]",
      std::string("Shows the scheduled scans with their next start in local time, the zone's abbreviation (or its "
                  "offset) and the time left, soonest first; disabled scans come last, with \"-\". The table fits the "
                  "terminal, cutting long names with \"\xE2\x80\xA6\"; a name that is empty or only blanks shows as "
                  "\"(no name)\". Ids are shortened to what still tells them apart.\n\nWith --json: an array of "
                  "objects with \"id\", \"name\" (as stored), \"profile\", \"enabled\" (true or "
                  "false), \"schedule\" ({\"type\": \"daily\" or \"weekly\", \"days\": weekday names, \"time\": local "
                  "\"HH:MM\"}) and \"next\" (YYYY-MM-DDTHH:MM:SS+HH:MM, or null).\n\n") +
          kClockChanges,
      {kJson, kFrom},
      {"scheduler-host list", "scheduler-host list --json"}},
     RunList},
    {{"next",
      "show when a scheduled scan starts next",
      "JOB [--count N] [--from YYYY-MM-DDTHH:MM] [--json] [--data DIR]",
      std::string("Prints the next N starts (5 unless --count says otherwise) of a scheduled scan at or after now, "
                  "or after the local time given with --from, one per line as YYYY-MM-DDTHH:MM:SS+HH:MM in local "
                  "time. With --json: an array of those texts.\n\n") +
          kJobIs + "\n\n" + kClockChanges,
      {{"--count", "N", "how many starts to print, 1 to 1000"}, kFrom, kJson},
      {"scheduler-host next 3f2a --count 10 --from 2027-03-13T00:00"}},
     RunNext},
    {{"create",
      "add a scheduled scan",
      "--name NAME --profile PROFILE (--weekly DAYS | --daily) --time TIME [--disabled] [--quiet] "
      "[--password-stdin] [--data DIR]",
      std::string("Adds a scheduled scan, enabled unless --disabled is given, and prints its id on a line of its "
                  "own.\n\n") +
          kScheduleForms,
      {{"--name", "NAME", "the scan's name"},
       {"--profile", "PROFILE", "the scan profile it runs"},
       kWeekly,
       kDaily,
       {"--time", "TIME", "the local time of day it starts at"},
       {"--disabled", "", "create it disabled"},
       {"--quiet", "", "print only the new id"},
       kPasswordStdin},
      {"scheduler-host create --name Night --profile 'quick scan' --daily --time 2am",
       "scheduler-host create --name Work --profile 'Full scan' --weekly mon-fri --time 9am"}},
     RunCreate, true},
    {{"modify",
      "change a scheduled scan",
      "JOB [--name NAME] [--profile PROFILE] [--weekly DAYS | --daily] [--time TIME] [--enabled | --disabled] "
      "[--password-stdin] [--data DIR]",
      std::string("Changes a scheduled scan; what is not given keeps its value. Says what changed, old \xE2\x86\x92 "
                  "new.\n\n") +
          kJobIs + "\n\n" + kScheduleForms,
      {{"--name", "NAME", "a new name"},
       {"--profile", "PROFILE", "another scan profile"},
       kWeekly,
       kDaily,
       {"--time", "TIME", "another local time of day"},
       {"--enabled", "", "enable it"},
       {"--disabled", "", "disable it"},
       kPasswordStdin},
      {"scheduler-host modify work --time noon"}},
     RunModify, true},
    {{"toggle",
      "enable or disable a scheduled scan",
      "JOB [--password-stdin] [--data DIR]",
      std::string("Enables a disabled scheduled scan, or disables an enabled one.\n\n") + kJobIs,
      {kPasswordStdin},
      {"scheduler-host toggle 3f2a"}},
     RunToggle, true},
    {{"delete",
      "delete a scheduled scan",
      "JOB [--yes] [--password-stdin] [--data DIR]",
      std::string("Deletes a scheduled scan. On a terminal it asks first; --yes deletes without asking, and is "
                  "needed where standard input is not a terminal.\n\n") +
          kJobIs +
          " While the jobs cannot be listed (a job stored elsewhere that does not read), JOB is taken as a full "
          "id, exactly as typed, so that such a job can still be deleted.",
      {{"--yes", "", "delete without asking"}, kPasswordStdin},
      {"scheduler-host delete 3f2a --yes"}},
     RunDelete, true},
    {{"profiles",
      "list the scan profiles",
      "[--json] [--data DIR]",
      "Lists the names of the scan profiles a scheduled scan can use. With --json: an array of the names.",
      {kJson},
      {"scheduler-host profiles"}},
     RunProfiles},
    {{"set-password",
      "set or remove the password that guards changes",
      "[--password-stdin] [--data DIR]",
      "Sets the password that changing scheduled scans needs; an empty password switches the protection off. "
      "Asks for the current password first when one is set, and for the new one twice. With --password-stdin the "
      "passwords are read from standard input, one line each and each once: the current one first when a "
      "password is set, then the new one.",
      {{"--password-stdin", "", "read the passwords from standard input"}},
      {"printf '%s\\n' \"$OLD\" \"$NEW\" | scheduler-host set-password --password-stdin"}},
     RunSetPassword, true},
    {{"serve",
      "serve the bus as JSON lines on standard input and output",
      "[--data DIR]",
      "Speaks the message bus as JSON lines: one request per line on standard input; each reply and each "
      "\"service.scheduler\" event one line on standard output; log lines on standard error. Ends at end of "
      "input or on SIGTERM or SIGINT.",
      {},
      {"echo '{\"command\":\"scheduler.getjoblist\"}' | scheduler-host serve"}},
     RunServe},
    {{"ui",
      "serve the scheduled scans as a page in the browser",
      "[--listen ADDR:PORT] [--data DIR]",
      "Serves the scheduled scans as a page in the browser. The first line of output is the page's address with "
      "this run's token; open it in a browser on this machine. Listens on 127.0.0.1 with a free port unless "
      "--listen names an address and port (an IPv6 address in brackets); an address other than loopback lets "
      "other machines reach the page. The page shows start times in the browser's time zone, on the days they "
      "fall there, while the host runs each scan by its own clock. Stops on SIGTERM or SIGINT.",
      {{"--listen", "ADDR:PORT", "listen at this address and port instead of loopback with a free port"}},
      {"scheduler-host ui", "scheduler-host ui --listen 127.0.0.1:8080"}},
     RunUi},
    {{"help",
      "show the usage of the program or of one command",
      "[COMMAND]",
      "Shows the program's usage, or with a command's name that command's usage.",
      {},
      {"scheduler-host help create"}},
     RunHelp},
};

const OptionHelp kDataHelp = {"--data", "DIR", "the data folder to use"};
// Used for the options before the command and for each command's own, so --data is accepted in
// both places.
const OptionRule kDataOption = {"--data", true};
// CommandPosition and RunCommandLine both read this list, so they agree on which options are
// followed by a value. The usage text lists its options separately in ProgramDocumentation, so a
// new option has to be added there too.
const std::vector<OptionRule> kProgramOptions = {kDataOption, {"--help", false}, {"-h", false}, {"--version", false}};

// --data as given, refused when empty: a folder no one could name is bad
// usage, as an empty --name is.
std::optional<std::wstring> DataOption(const Arguments& arguments)
{
    // Without --data there is no value, which is passed on as it is and leaves the choice to the
    // default; only a value that was given and is empty, as in "--data=", is refused.
    auto folder = arguments.Value(kDataOption.name);
    if (folder && folder->empty()) {
        throw UsageError("--data must not be empty");
    }
    return folder;
}

// The names in table order, widened because DidYouMean is given the typed word as wide text too.
std::vector<std::wstring> CommandNames()
{
    std::vector<std::wstring> names;
    for (const auto& command : kCommands) {
        names.push_back(WideFromSystem(command.Name()));
    }
    return names;
}

// Matches the whole argument only, so "--help=x" is not a request for help.
bool AsksForHelp(const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

// Reports the problem with a pointer to the fitting usage and returns the exit code for bad usage.
// With helpFor "create" the line ends in "(see: scheduler-host create --help)", with an empty one
// in "(see: scheduler-host --help)".
int BadUsage(const std::wstring& problem, const std::string& helpFor)
{
    ReportError(problem + L" (see: scheduler-host " + WideFromSystem(helpFor.empty() ? "" : helpFor + " ") +
                L"--help)");
    return 2;
}

// Runs as an ordinary handler through RunCommand, which flushes the output afterwards and reports
// the UsageErrors thrown here, so neither is done here.
int RunHelp(const Invocation& invocation)
{
    const auto& asked = invocation.arguments.Positionals();
    if (asked.size() > 1) {
        throw UsageError("help takes one command's name at most");
    }
    if (asked.empty()) {
        std::cout << ProgramUsage();
        return 0;
    }
    const std::string name = Utilities::StringUtilities::ToUtf8(asked[0]);
    const Command* command = FindCommand(name);
    if (command == nullptr) {
        throw UsageError("there is no command \"" + name + "\"" + DidYouMean(asked[0], CommandNames()));
    }
    std::cout << CommandHelpText(ProgramDocumentation(), command->help);
    return 0;
}

// Where the command's name stands: after the options before it, with the
// value of each option that takes one.
std::size_t CommandPosition(const std::vector<std::string>& args)
{
    std::size_t at = 0;
    // A lone "-" is too short to count as an option and is taken as the command's name.
    while (at < args.size() && args[at].size() >= 2 && args[at][0] == '-') {
        const std::string name = args[at].substr(0, args[at].find('='));
        // With "--data=/x" the name is shorter than the argument, so the value is already inside
        // it and nothing more is skipped. An option that is not in the list counts as one argument
        // and is left for the parser to judge.
        const bool valueFollows = name.size() == args[at].size() &&
                                  std::any_of(kProgramOptions.begin(), kProgramOptions.end(),
                                              [&](const OptionRule& rule) { return rule.name == name && rule.takesValue; });
        // For "--data /x list" this steps from 0 to 2, where "list" ends the loop. An option at
        // the very end steps by 1 even if it wants a value, so the result never exceeds
        // args.size() and can be used as an iterator offset.
        at += valueFollows && at + 1 < args.size() ? 2 : 1;
        // "--" ends the options and is itself stepped over, so the next argument is the command's
        // name even if it starts with a dash.
        if (name == "--") {
            break;
        }
    }
    return at;
}

// Prints text that is all a command line asks for (its usage, the version);
// a write error fails it.
int PrintOnly(const std::string& text)
{
    // Comes before the first write, as in RunCommand.
    IgnoreBrokenPipes();
    std::cout << text;
    try {
        // Flushed here, inside the try, because a failed write may show only when the buffered
        // text goes out; otherwise the command line would return 0 for text that was lost.
        FlushOutput();
    } catch (const std::exception& e) {
        ReportError(WideFromSystem(e.what()));
        return 1;
    }
    return 0;
}

// Runs one command with the arguments after its name and returns the exit code. programData is the
// --data given before the command, if there was one.
int RunCommand(const Command& command, const std::vector<std::string>& args,
               const std::optional<std::wstring>& programData)
{
    IgnoreBrokenPipes();
    try {
        // After "--" every argument is a positional, a job named "-h" too.
        if (std::any_of(args.begin(), std::find(args.begin(), args.end(), "--"), AsksForHelp)) {
            // Help is answered before the arguments are parsed, so it is shown even when other
            // arguments are wrong or required ones are missing.
            std::cout << CommandHelpText(ProgramDocumentation(), command.help);
            FlushOutput();
            return 0;
        }
        std::vector<OptionRule> rules;
        for (const auto& option : command.help.options) {
            // {"--count", "N", ...} becomes a rule that takes a value, {"--json", "", ...} a flag.
            rules.push_back({option.name, !option.value.empty()});
        }
        rules.push_back(kDataOption);
        const Arguments arguments(args, rules);
        const auto own = DataOption(arguments);
        // The command's own --data wins: "--data a list --data b" uses b.
        const int code = command.run({command, arguments, own ? own : programData});
        // The handler has finished by now, so a failure here concerns only its output. Both throws
        // leave this inner try for the handlers below, which return 1 whatever code the handler
        // gave.
        try {
            FlushOutput();
        } catch (const std::exception& e) {
            // The change is stored; only its report is lost.
            if (code == 0 && command.changes) {
                throw CommandFailed(std::string(e.what()) + "; the change was made");
            }
            throw;
        }
        return code;
    } catch (const AmbiguousJob& e) {
        // Puts out what the handler has already written, so that it comes before the error line.
        std::cout.flush();
        ReportError(WideFromSystem(e.what()));
        for (const auto& candidate : e.Candidates()) {
            ErrorLines().WriteLine(L"  " + candidate);
        }
        // A job text that fits several jobs counts as bad usage, not as a failed command.
        return 2;
    } catch (const UsageError& e) {
        // Names the command, so that the hint leads to its own usage.
        return BadUsage(WideFromSystem(e.what()), command.Name());
    } catch (const std::exception& e) {
        std::cout.flush();
        ReportError(FailureText(e));
        return 1;
    }
}

}  // namespace

const std::vector<Command>& Commands()
{
    return kCommands;
}

// Compares exactly, case included; a near miss gives null, and the callers add a suggestion.
const Command* FindCommand(const std::string& name)
{
    for (const auto& command : kCommands) {
        if (name == command.Name()) {
            return &command;
        }
    }
    return nullptr;
}

const ProgramHelp& ProgramDocumentation()
{
    // Built on the first call and kept, so the returned reference stays valid and later calls cost
    // nothing.
    static const ProgramHelp program = [] {
        ProgramHelp help;
        help.name = kProgram;
        help.version = HALVEX_VERSION;
        help.summary = "manage the scheduled scans of the scanner";
        help.description =
#if defined(_WIN32)
            "The data folder is --data DIR, else %SCHEDULER_DATA%, else %LOCALAPPDATA%\\Halvex Scheduler (the "
            "user's local application data folder when LOCALAPPDATA is not a full path). A folder that does not "
            "exist yet is set up on first use, with three "
#else
            "The data folder is --data DIR, else $SCHEDULER_DATA, else $XDG_DATA_HOME/halvex-scheduler, else "
            "~/.local/share/halvex-scheduler. A folder that does not exist yet is set up on first use, with three "
#endif
            "sample scan profiles, and the client says so on standard error.\n\n"
            "'scheduler-host help COMMAND' or 'scheduler-host COMMAND --help' tells more.\n\n"
            "Exit codes: 0 success, 1 the command failed, 2 bad usage.";
        help.options = {kDataHelp,
                        {"--help", "", "show this usage"},
                        {"--version", "", "show the program's version"}};
        // Copies the help of each row in table order, which makes that order the order of the
        // documentation.
        for (const auto& command : kCommands) {
            help.commands.push_back(command.help);
        }
        return help;
    }();
    return program;
}

std::string ProgramUsage()
{
    return ProgramHelpText(ProgramDocumentation());
}

int RunCommandLine(const std::vector<std::string>& args)
{
    if (args.empty()) {
        // Nothing was asked for, so the usage goes to standard error with exit code 2;
        // "scheduler-host help" prints the same text on standard output with 0.
        std::cerr << ProgramUsage();
        return 2;
    }
    const std::size_t at = CommandPosition(args);
    const std::vector<std::string> before(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
    // Checked before parsing, so --help works beside an option that would be refused.
    if (std::any_of(before.begin(), before.end(), AsksForHelp)) {
        return PrintOnly(ProgramUsage());
    }
    std::optional<std::wstring> data;
    try {
        const Arguments options(before, kProgramOptions);
        // Answered before --data is looked at, so an empty --data does not stop it.
        if (options.Has("--version")) {
            return PrintOnly(std::string(kProgram) + " " + HALVEX_VERSION + "\n");
        }
        data = DataOption(options);
    } catch (const UsageError& e) {
        return BadUsage(WideFromSystem(e.what()), "");
    }
    // Only options were given, as in "--data /x", where at and the size are both 2. This must be
    // ruled out before args[at] is read.
    if (at == args.size()) {
        return BadUsage(L"no command given", "");
    }
    const Command* command = FindCommand(args[at]);
    if (command == nullptr) {
        const std::wstring typed = WideFromSystem(args[at]);
        return BadUsage(L"unknown command \"" + typed + L"\"" + WideFromSystem(DidYouMean(typed, CommandNames())), "");
    }
    // The + 1 leaves out the command's name: from "--data /x list --json" the command gets
    // "--json", and "/x" as its folder unless it names its own.
    return RunCommand(*command, std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end()),
                      data);
}

}  // namespace Halvex::Host
