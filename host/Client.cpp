/*
 * Runs the commands a person types to see and change scheduled scans, list scan profiles and set
 * the password. RunClientCommand finds the command in kCommands and calls its function, which
 * parses the arguments first and prepares the data folder after that, so bad usage ends before any
 * folder is opened. The commands on jobs then send requests through a Session to the plug-in
 * loaded in this process; changes pick their job from a fresh list and ask for the password last.
 * Failures travel as exceptions up to RunClientCommand, which turns them into a message and an
 * exit code.
 */
#include "Client.h"

#include "Arguments.h"
#include "DataSetup.h"
#include "HostConnector.h"
#include "HvTime.h"
#include "LineWriter.h"
#include "Message.h"
#include "MessageBus.h"
#include "PasswordInput.h"
#include "PluginLoader.h"
#include "ScanProfiles.h"
#include "StringUtilities.h"
#include "Text.h"
#include "UiPasswordProtection.h"

#include <boost/property_tree/ptree.hpp>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

namespace Halvex::Host {

namespace {

using boost::property_tree::wptree;
using Utilities::HvTime;
using Utilities::StringUtilities;

// The area of the product's password protection that guards scheduled scans.
constexpr unsigned kSchedulerArea = 0x80000;

// A command that ran and failed: exit code 1.
class CommandFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The long name goes into requests and is expected in listed jobs; the short one is accepted as
// input and shown in the table.
struct Weekday {
    const wchar_t* name;
    const wchar_t* shortName;
};
// Sunday first, as the plug-in numbers the days.
constexpr Weekday kWeekdays[] = {{L"sunday", L"sun"},   {L"monday", L"mon"}, {L"tuesday", L"tue"},
                                 {L"wednesday", L"wed"}, {L"thursday", L"thu"}, {L"friday", L"fri"},
                                 {L"saturday", L"sat"}};

// One entry of the plug-in's job list, kept as text. It holds each field that a modify request
// sends, so Modify can fill a whole request from it and change just what was asked for.
struct ListedJob {
    std::wstring id;
    std::wstring name;
    bool active = false;
    std::wstring profile;
    std::wstring type;
    std::vector<std::wstring> days;
    std::wstring time;  // UTC, as listed
};

std::string Utf8(const std::wstring& text)
{
    return StringUtilities::ToUtf8(text);
}

// Names and ids come from whoever created the job: a control character
// (an escape sequence, a carriage return) is shown as U+FFFD, never sent to
// the person's terminal.
void Print(const std::wstring& line)
{
    std::wstring shown = line;
    for (wchar_t& ch : shown) {
        // Tabs and line breaks fall in the first range too, so one call prints one line. The
        // replacement is one character for one, which keeps the column widths that PrintTable
        // worked out from the unchanged text.
        if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) {
            ch = 0xFFFD;
        }
    }
    std::cout << Utf8(shown) << '\n';
}

std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

// The program in this process: the data folder, the bus, the plug-in.
class Session {
public:
    // Prepares the folder but loads no plug-in; the first Send does that. Checks made in between,
    // such as the one for a known profile, therefore fail without loading it.
    explicit Session(const std::optional<std::wstring>& dataFolder)
    {
        folder = PrepareDataFolder(dataFolder);
    }

    // The handler was handed out by the plug-in, so it is let go before the plug-in. The bus is
    // released after both, when the members are destroyed.
    ~Session()
    {
        handler.reset();
        plugin.reset();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::wstring& Folder() const { return folder; }

    // The reply to one request; throws CommandFailed with the reply's
    // errormsg when it reports failure.
    std::shared_ptr<IMessage> Send(const std::wstring& command, wptree payload,
                                   const std::optional<std::wstring>& password = std::nullopt)
    {
        // Loaded for the first request and kept for the later ones, so a command that lists,
        // changes and lists again talks to one plug-in instance.
        if (!plugin) {
            bus = std::make_shared<Utilities::MessageBus>();
            plugin = std::make_unique<LoadedPlugin>(std::make_shared<HostConnector>(bus));
            handler = plugin->Plugin().GetHandler();
        }
        wptree tree;
        tree.put(L"command", command);
        if (password) {
            // The dot is a path separator of the property tree: this makes a node "auth" with a
            // child "password". Without a password the request has no "auth" node at all.
            tree.put(L"auth.password", *password);
        }
        tree.put_child(L"payload", std::move(payload));
        auto request = std::make_shared<Utilities::Message>(std::move(tree));
        std::shared_ptr<IMessage> reply;
        // The callback stores the answer in a local variable that is read right after the call, so
        // this relies on the callback having run by the time Request returns.
        bus->Request(request, *handler, [&reply](std::shared_ptr<IMessage> answer) { reply = std::move(answer); });
        if (!reply) {
            throw CommandFailed("the scheduler plug-in gave no reply");
        }
        // Any text other than "true" is a failure. The plug-in's own message is passed on when it
        // has one, and a fixed sentence when that is empty.
        if (reply->GetValue(L"success") != L"true") {
            const std::wstring reason = reply->GetValue(L"payload.errormsg");
            throw CommandFailed(Utf8(reason.empty() ? L"the scheduler plug-in refused the request" : reason));
        }
        return reply;
    }

    // Returns copies that do not depend on the reply. A reply without "joblist" gives an empty
    // vector, and a field that a job lacks becomes empty text rather than an error.
    std::vector<ListedJob> ListJobs()
    {
        const auto reply = Send(L"scheduler.getjoblist", wptree());
        std::vector<ListedJob> jobs;
        const auto list = reply->GetTree().get_child_optional(L"payload.joblist");
        if (!list) {
            return jobs;
        }
        // The elements of a JSON array are children with empty keys in a property tree, so the key
        // is ignored and the job is in entry.second.
        for (const auto& entry : *list) {
            const wptree& job = entry.second;
            ListedJob listed;
            listed.id = job.get<std::wstring>(L"id", L"");
            listed.name = job.get<std::wstring>(L"name", L"");
            listed.active = job.get<std::wstring>(L"active", L"") == L"true";
            listed.profile = job.get<std::wstring>(L"scanprofile", L"");
            listed.type = job.get<std::wstring>(L"frequency.type", L"");
            listed.time = job.get<std::wstring>(L"frequency.time", L"");
            if (const auto days = job.get_child_optional(L"frequency.days")) {
                for (const auto& day : *days) {
                    listed.days.push_back(day.second.data());
                }
            }
            jobs.push_back(std::move(listed));
        }
        return jobs;
    }

private:
    std::wstring folder;
    std::shared_ptr<Utilities::MessageBus> bus;
    std::unique_ptr<LoadedPlugin> plugin;
    std::shared_ptr<IMessageHandler> handler;
};

// "HH:MM" or "H:MM", 00:00 to 23:59.
std::pair<unsigned, unsigned> ParseClock(const std::wstring& text)
{
    // Builds the same error for each of the checks below, with the text as the person typed it.
    const auto bad = [&] { return UsageError("--time wants HH:MM from 00:00 to 23:59, not \"" + Utf8(text) + "\""); };
    const std::size_t colon = text.find(L':');
    // One or two characters before the colon and exactly two after it. "9:05" has its colon at 1
    // and 4 characters, which is 1 + 3; "9:5" has 3 and is refused.
    if (colon == std::wstring::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
        throw bad();
    }
    unsigned hour = 0;
    unsigned minute = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == colon) {
            continue;
        }
        if (text[i] < L'0' || text[i] > L'9') {
            throw bad();
        }
        // Digits left of the colon build the hour, those right of it the minute: "09:30" gives 0,
        // 9 and then 3, 30. With two digits at most neither can pass 99, so nothing overflows
        // before the range check. A second colon is not a digit and is refused above.
        unsigned& field = i < colon ? hour : minute;
        field = field * 10 + static_cast<unsigned>(text[i] - L'0');
    }
    if (hour > 23 || minute > 59) {
        throw bad();
    }
    return {hour, minute};
}

// A local time of day on today's date, in UTC, in the form the plug-in reads
// ("YYYY-MM-DDTHH:MM:SS.000Z"), as the product's user interface sends it.
std::wstring UtcTextOfLocalClock(unsigned hour, unsigned minute)
{
    // The date is needed because the distance between local time and UTC can change over the year
    // with daylight saving. At two hours ahead of UTC, 09:30 becomes 07:30.
    const HvTime now(Utilities::TimeInit::Now);
    const HvTime local(now.GetYear(), now.GetMonth(), now.GetDay(), hour, minute, 0);
    return local.GetUtcTime().ToString();
}

// A listed UTC time as local HH:MM; the text itself when it does not read.
std::wstring LocalClockOfUtcText(const std::wstring& text)
{
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    // All six numbers must be read. Scanning stops after the seconds, so the ".000Z" at the end
    // does not matter.
    if (std::swscanf(text.c_str(), L"%u-%u-%uT%u:%u:%u", &year, &month, &day, &hour, &minute, &second) != 6) {
        return text;
    }
    // Six numbers can still make no valid time; if HvTime throws for them, the table shows the
    // listed text instead of the whole command failing.
    try {
        const HvTime local = HvTime(year, month, day, hour, minute, second).GetLocalTime();
        wchar_t clock[8];
        // The remainders hold each number to two digits, so the text is five characters and its
        // terminator, within the buffer of 8.
        std::swprintf(clock, 8, L"%02u:%02u", local.GetHour() % 100, local.GetMinute() % 100);
        return clock;
    } catch (const std::exception&) {
        return text;
    }
}

// "mon,fri" or "monday,Friday": the full lowercase names, Sunday first.
std::vector<std::wstring> ParseWeekdays(const std::wstring& text)
{
    bool chosen[7] = {};
    std::size_t start = 0;
    bool any = false;
    // The comparison includes the end of the text, so an empty item there is seen and refused:
    // "mon," gives "mon" and then "". For "mon,fri" start goes 0, 4, 8, and 8 is past the length
    // of 7.
    while (start <= text.size()) {
        std::size_t end = text.find(L',', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        std::wstring name = text.substr(start, end - start);
        // For a name of blanks alone the search gives npos and this erases everything; the next
        // line then finds npos again, and npos + 1 wraps to 0, which is a valid position in the
        // empty string.
        name.erase(0, name.find_first_not_of(L' '));
        name.erase(name.find_last_not_of(L' ') + 1);
        StringUtilities::ToLower(name);
        bool known = false;
        for (int i = 0; i < 7; ++i) {
            if (name == kWeekdays[i].name || name == kWeekdays[i].shortName) {
                // Marking a flag instead of adding to a list removes duplicates and fixes the
                // order: "fri,mon,Friday" comes out as monday, friday.
                chosen[i] = true;
                known = true;
            }
        }
        if (!known) {
            throw UsageError("--weekly wants weekdays such as mon,fri; \"" + Utf8(name) + "\" is not one");
        }
        any = true;
        start = end + 1;
    }
    if (!any) {
        throw UsageError("--weekly needs at least one weekday");
    }
    std::vector<std::wstring> days;
    for (int i = 0; i < 7; ++i) {
        if (chosen[i]) {
            days.emplace_back(kWeekdays[i].name);
        }
    }
    return days;
}

// The SCHEDULE cell of the table: a weekly job on monday and friday reads "weekly mon,fri". A type
// other than weekly is shown as listed, and so is a day that is not in kWeekdays.
std::wstring ScheduleText(const ListedJob& job)
{
    if (job.type != L"weekly") {
        return job.type;
    }
    std::wstring days;
    for (const auto& day : job.days) {
        std::wstring shortName = day;
        for (const auto& weekday : kWeekdays) {
            if (day == weekday.name) {
                shortName = weekday.shortName;
            }
        }
        days += (days.empty() ? L"" : L",") + shortName;
    }
    return L"weekly " + (days.empty() ? std::wstring(L"(no days)") : days);
}

// Goes over the rows twice, since no line can be padded before the widest cell of each column is
// known. Rows may differ in length.
void PrintTable(const std::vector<std::vector<std::wstring>>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Grows to the longest row so far; new columns start at width 0 and are raised by the
        // cells below.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const auto& row : rows) {
        std::wstring line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                // Pads to the column's width plus two blanks: "yes" in a column of width 7 gets 7
                // - 3 + 2 = 6. The last cell gets none, so lines have no trailing blanks.
                line.append(widths[i] - row[i].size() + 2, L' ');
            }
        }
        Print(line);
    }
}

// Finds the one job whose id starts with prefix and throws when there is none or more than one.
// The result refers into jobs, so a caller must keep that vector alive or copy the job at once.
const ListedJob& FindJob(const std::vector<ListedJob>& jobs, const std::wstring& prefix)
{
    const ListedJob* found = nullptr;
    std::size_t matches = 0;
    for (const auto& job : jobs) {
        // An exact id wins even when longer ids start with it: with "ab1" and "ab12", "ab1" picks
        // the first, while "ab" is ambiguous. The search must therefore not stop at the second
        // partial match.
        if (job.id == prefix) {
            return job;
        }
        if (job.id.compare(0, prefix.size(), prefix) == 0) {
            found = &job;
            ++matches;
        }
    }
    if (matches == 0) {
        throw CommandFailed("no scheduled scan has an id starting with \"" + Utf8(prefix) + "\"");
    }
    if (matches > 1) {
        throw CommandFailed("the id \"" + Utf8(prefix) + "\" is ambiguous: " + std::to_string(matches) +
                            " scheduled scans start with it");
    }
    return *found;
}

// Takes the single id or prefix that modify, toggle and delete work on. Empty text is refused
// because it is a prefix of every id, and with just one job stored FindJob would pick that job.
std::wstring OneId(const Arguments& arguments)
{
    const auto& ids = arguments.Positionals();
    if (ids.size() != 1) {
        throw UsageError(ids.empty() ? "the job's id is missing" : "give one job id only");
    }
    if (ids[0].empty()) {
        throw UsageError("the job's id is empty");
    }
    return ids[0];
}

// The name must match exactly, including case. ScanProfiles gets no folder here; both callers have
// opened their Session, and so prepared the data folder, before this runs.
void RequireKnownProfile(const std::wstring& name)
{
    for (const auto& profile : Utilities::ScanProfiles().GetAllProfiles()) {
        if (profile.name == name) {
            return;
        }
    }
    throw CommandFailed("there is no scan profile named \"" + Utf8(name) + "\" (see: scheduler-host profiles)");
}

// Refuses, with the reason, while the password settings cannot be read:
// every protected change is refused then, whatever password is given.
void RequireReadableSettings(const Utilities::UiPasswordProtection& protection)
{
    if (protection.SettingsAreDamaged()) {
        throw CommandFailed("the password settings " + Utf8(Utilities::UiPasswordProtection::SettingsFile()) +
                            " cannot be read; changes stay refused until the file is repaired or removed");
    }
}

// The password for a protected command: asked for when the protection is on,
// or read from standard input when the person chose that.
std::optional<std::wstring> PasswordFor(const Arguments& arguments)
{
    // The settings are checked before the prompt, so nobody types a password that cannot help.
    // With --password-stdin a password is read and sent even when the protection is off; otherwise
    // it is asked for just when the scheduler's area is protected.
    const bool fromStdin = arguments.Has("--password-stdin");
    Utilities::UiPasswordProtection protection;
    RequireReadableSettings(protection);
    if (!fromStdin && !protection.IsProtected(kSchedulerArea)) {
        return std::nullopt;
    }
    return PasswordInput(fromStdin).Read(L"Password: ");
}

// Builds the "frequency" part of a create or modify request. The time is expected in UTC, either
// from UtcTextOfLocalClock or as the plug-in listed it.
wptree Frequency(const std::wstring& type, const std::vector<std::wstring>& days, const std::wstring& time)
{
    wptree frequency;
    frequency.put(L"type", type);
    wptree dayList;
    // Days given with another type are left out, but "days" itself is still put in, as an empty
    // node.
    if (type == L"weekly") {
        for (const auto& day : days) {
            // An empty key makes the child an array element, the same form in which ListJobs reads
            // the days.
            dayList.push_back({L"", wptree(day)});
        }
    }
    frequency.put_child(L"days", dayList);
    frequency.put(L"time", time);
    return frequency;
}

// For the commands that just read. Those that change something use the second list, which adds
// --password-stdin because they may need a password.
const std::vector<OptionRule> kCommonOptions = {{"--data", true}};
const std::vector<OptionRule> kChangeOptions = {{"--data", true}, {"--password-stdin", false}};

// base is taken by value, so the shared constant lists stay as they are while a command adds its
// own options.
std::vector<OptionRule> With(std::vector<OptionRule> base, const std::vector<OptionRule>& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// A --data after the command wins over the one given before it.
std::optional<std::wstring> DataOption(const Arguments& arguments, const std::optional<std::wstring>& global)
{
    auto own = arguments.Value("--data");
    return own ? own : global;
}

int List(const std::vector<std::string>& args, const std::optional<std::wstring>& data)
{
    const Arguments arguments(args, kCommonOptions);
    if (!arguments.Positionals().empty()) {
        throw UsageError("list takes no arguments");
    }
    Session session(DataOption(arguments, data));
    const auto jobs = session.ListJobs();
    if (jobs.empty()) {
        Print(L"No scheduled scans. Add one with: scheduler-host create --help");
        return 0;
    }
    // The heading is an ordinary row, so its words count towards the column widths as well.
    std::vector<std::vector<std::wstring>> rows = {{L"ID", L"NAME", L"ENABLED", L"PROFILE", L"SCHEDULE", L"TIME"}};
    for (const auto& job : jobs) {
        rows.push_back({job.id, job.name, job.active ? L"yes" : L"no", job.profile, ScheduleText(job),
                        LocalClockOfUtcText(job.time)});
    }
    PrintTable(rows);
    return 0;
}

int Create(const std::vector<std::string>& args, const std::optional<std::wstring>& data)
{
    const Arguments arguments(args, With(kChangeOptions, {{"--name", true},
                                                          {"--profile", true},
                                                          {"--weekly", true},
                                                          {"--daily", false},
                                                          {"--time", true},
                                                          {"--disabled", false}}));
    if (!arguments.Positionals().empty()) {
        throw UsageError("create takes no positional arguments");
    }
    const auto name = arguments.Value("--name");
    const auto profile = arguments.Value("--profile");
    const auto time = arguments.Value("--time");
    if (!name || name->empty()) {
        throw UsageError("--name is required");
    }
    if (!profile) {
        throw UsageError("--profile is required");
    }
    if (!time) {
        throw UsageError("--time is required");
    }
    // The two are equal when both are given and when neither is, so one test refuses both cases.
    if (arguments.Has("--weekly") == arguments.Has("--daily")) {
        throw UsageError("give either --weekly DAYS or --daily");
    }
    const auto clock = ParseClock(*time);
    const std::vector<std::wstring> days =
        arguments.Has("--weekly") ? ParseWeekdays(*arguments.Value("--weekly")) : std::vector<std::wstring>();

    Session session(DataOption(arguments, data));
    // The checks that can fail come before the password prompt, and the request comes last.
    RequireKnownProfile(*profile);
    const auto password = PasswordFor(arguments);
    // The ids that exist before the request. The reply is not searched for the new job's id, so it
    // is found by comparing the lists from before and after.
    std::set<std::wstring> before;
    for (const auto& job : session.ListJobs()) {
        before.insert(job.id);
    }
    wptree payload;
    payload.put(L"name", *name);
    payload.put(L"scanprofile", *profile);
    payload.put(L"active", arguments.Has("--disabled") ? L"false" : L"true");
    payload.put_child(L"frequency", Frequency(arguments.Has("--weekly") ? L"weekly" : L"daily", days,
                                              UtcTextOfLocalClock(clock.first, clock.second)));
    session.Send(L"scheduler.createjob", payload, password);

    std::vector<std::wstring> added;
    for (const auto& job : session.ListJobs()) {
        // The name is compared as well, since another program may add a job between the two lists.
        // If it adds one of the same name there are two candidates, and the message below leaves
        // the id out rather than name the wrong one.
        if (before.count(job.id) == 0 && job.name == *name) {
            added.push_back(job.id);
        }
    }
    Print(added.size() == 1 ? L"Created scheduled scan " + added[0] + L" " + Quoted(*name) + L"."
                            : L"Created scheduled scan " + Quoted(*name) + L".");
    return 0;
}

// A modify request carries the whole job, not just the differences. So the listed job is copied,
// the given options are written over the copy, and all of it is sent: with --name alone, the
// profile, state, days and time go back as they were listed.
int Modify(const std::vector<std::string>& args, const std::optional<std::wstring>& data)
{
    const Arguments arguments(args, With(kChangeOptions, {{"--name", true},
                                                          {"--profile", true},
                                                          {"--weekly", true},
                                                          {"--daily", false},
                                                          {"--time", true},
                                                          {"--enabled", false},
                                                          {"--disabled", false}}));
    const std::wstring prefix = OneId(arguments);
    if (arguments.Has("--weekly") && arguments.Has("--daily")) {
        throw UsageError("give --weekly DAYS or --daily, not both");
    }
    if (arguments.Has("--enabled") && arguments.Has("--disabled")) {
        throw UsageError("give --enabled or --disabled, not both");
    }
    // --data and --password-stdin are missing here on purpose of the check: they say how to run
    // the command and change nothing in the job. An option added for a new field belongs in this
    // list too.
    const char* changes[] = {"--name", "--profile", "--weekly", "--daily", "--time", "--enabled", "--disabled"};
    if (std::none_of(std::begin(changes), std::end(changes), [&](const char* o) { return arguments.Has(o); })) {
        throw UsageError("nothing to change: give at least one of --name, --profile, --weekly, --daily, --time, "
                         "--enabled, --disabled");
    }
    const auto name = arguments.Value("--name");
    if (name && name->empty()) {
        throw UsageError("--name must not be empty");
    }
    // Empty optionals mean that the option was not given and the job keeps its value. Parsing
    // happens here, ahead of the Session, so that a wrong time or weekday is reported as bad usage
    // first.
    std::optional<std::pair<unsigned, unsigned>> clock;
    if (const auto time = arguments.Value("--time")) {
        clock = ParseClock(*time);
    }
    std::optional<std::vector<std::wstring>> days;
    if (const auto weekly = arguments.Value("--weekly")) {
        days = ParseWeekdays(*weekly);
    }

    Session session(DataOption(arguments, data));
    const auto jobs = session.ListJobs();
    // A copy, because the fields are changed below.
    ListedJob job = FindJob(jobs, prefix);
    // The profile is checked just when a new one is given, so a job whose profile no longer exists
    // can still be renamed or disabled.
    if (const auto profile = arguments.Value("--profile")) {
        RequireKnownProfile(*profile);
        job.profile = *profile;
    }
    const auto password = PasswordFor(arguments);
    if (name) {
        job.name = *name;
    }
    // Type and days change together. With neither --weekly nor --daily both stay as listed, so
    // changing the time alone keeps a weekly job on its days.
    if (days) {
        job.type = L"weekly";
        job.days = *days;
    } else if (arguments.Has("--daily")) {
        job.type = L"daily";
        job.days.clear();
    }
    if (clock) {
        job.time = UtcTextOfLocalClock(clock->first, clock->second);
    }
    // At most one of the two is present by now, so the presence of --enabled is the new state.
    if (arguments.Has("--enabled") || arguments.Has("--disabled")) {
        job.active = arguments.Has("--enabled");
    }
    wptree payload;
    payload.put(L"id", job.id);
    payload.put(L"name", job.name);
    payload.put(L"scanprofile", job.profile);
    payload.put(L"active", job.active ? L"true" : L"false");
    payload.put_child(L"frequency", Frequency(job.type, job.days, job.time));
    session.Send(L"scheduler.modifyjob", payload, password);
    Print(L"Modified scheduled scan " + job.id + L" " + Quoted(job.name) + L".");
    return 0;
}

// Both commands need nothing but the job's id in the payload, so they share the search, the
// password and the request, and differ in the command sent and the message shown.
int ToggleOrDelete(const std::vector<std::string>& args, const std::optional<std::wstring>& data, bool toggle)
{
    const Arguments arguments(args, kChangeOptions);
    const std::wstring prefix = OneId(arguments);
    Session session(DataOption(arguments, data));
    // Copied into a value because the list is a temporary that is gone at the end of this
    // statement; a reference into it would dangle.
    const ListedJob job = FindJob(session.ListJobs(), prefix);
    const auto password = PasswordFor(arguments);
    wptree payload;
    payload.put(L"id", job.id);
    session.Send(toggle ? L"scheduler.togglejob" : L"scheduler.deletejob", payload, password);
    if (!toggle) {
        Print(L"Deleted scheduled scan " + job.id + L" " + Quoted(job.name) + L".");
        return 0;
    }
    // The state is read back instead of being assumed the opposite of the earlier one, as another
    // program may have changed the job in between. If the job is no longer listed, the message
    // after the loop names no state.
    for (const auto& now : session.ListJobs()) {
        if (now.id == job.id) {
            Print(L"Scheduled scan " + job.id + L" " + Quoted(job.name) + L" is now " +
                  (now.active ? L"enabled." : L"disabled."));
            return 0;
        }
    }
    Print(L"Toggled scheduled scan " + job.id + L" " + Quoted(job.name) + L".");
    return 0;
}

int Profiles(const std::vector<std::string>& args, const std::optional<std::wstring>& data)
{
    const Arguments arguments(args, kCommonOptions);
    if (!arguments.Positionals().empty()) {
        throw UsageError("profiles takes no arguments");
    }
    // Reads the profiles directly and needs no Session, so no plug-in is loaded. The returned path
    // is used for the message about an empty folder.
    const std::wstring folder = PrepareDataFolder(DataOption(arguments, data));
    const auto profiles = Utilities::ScanProfiles().GetAllProfiles();
    if (profiles.empty()) {
        Print(L"No scan profiles in " + folder + L"/profiles.");
    }
    for (const auto& profile : profiles) {
        // A file that is not UTF-8, or has no name in it, lists without one;
        // say which file, rather than show an empty line.
        Print(profile.name.empty() ? L"(" + profile.fileName + L".ini: no profile name can be read from it)"
                                   : profile.name);
    }
    return 0;
}

// Works on the protection settings directly, without the plug-in. Nothing is stored until the
// current password, where one is needed, was right and both new entries agree, so an error on the
// way leaves the settings as they were.
int SetPassword(const std::vector<std::string>& args, const std::optional<std::wstring>& data)
{
    const Arguments arguments(args, kChangeOptions);
    if (!arguments.Positionals().empty()) {
        throw UsageError("set-password takes no arguments; it asks for the passwords");
    }
    PrepareDataFolder(DataOption(arguments, data));
    // One reader serves all the questions in turn. From standard input that takes three lines
    // while the protection is on (current, new, new again) and two while it is off.
    PasswordInput input(arguments.Has("--password-stdin"));
    Utilities::UiPasswordProtection current;
    RequireReadableSettings(current);
    if (current.IsProtected(kSchedulerArea)) {
        if (!current.IsPasswordCorrect(input.Read(L"Current password: "))) {
            throw CommandFailed("Wrong password");
        }
    }
    const std::wstring first = input.Read(L"New password (empty to switch the protection off): ");
    const std::wstring second = input.Read(L"New password again: ");
    if (first != second) {
        throw CommandFailed("the two new passwords differ; nothing was changed");
    }
    Utilities::UiPasswordProtection::SetPassword(first, kSchedulerArea);
    Print(first.empty() ? L"Password protection is off." : L"Password set: changing scheduled scans now needs it.");
    return 0;
}

// One row per command: the word typed, the function that runs it and its help text. The function
// returns the exit code or throws.
struct CommandInfo {
    const char* name;
    int (*run)(const std::vector<std::string>&, const std::optional<std::wstring>&);
    const char* usage;
};

// This and Delete give ToggleOrDelete the signature that CommandInfo::run needs, with the flag
// filled in.
int Toggle(const std::vector<std::string>& args, const std::optional<std::wstring>& data)
{
    return ToggleOrDelete(args, data, true);
}

int Delete(const std::vector<std::string>& args, const std::optional<std::wstring>& data)
{
    return ToggleOrDelete(args, data, false);
}

// Lookup, dispatch and the help of each command come from this table. A new command needs a row
// here and a line in the general text of UsageText, which is written by hand.
const CommandInfo kCommands[] = {
    {"list", List,
     "usage: scheduler-host list [--data DIR]\n"
     "Shows the scheduled scans: id, name, enabled, scan profile, schedule and start time (local time).\n"},
    {"create", Create,
     "usage: scheduler-host create --name NAME --profile PROFILE (--weekly DAYS | --daily) --time HH:MM\n"
     "                             [--disabled] [--password-stdin] [--data DIR]\n"
     "Adds a scheduled scan. DAYS is a comma-separated list of weekdays (mon,fri or monday,friday);\n"
     "HH:MM is local time; PROFILE is a scan profile's name (see: scheduler-host profiles).\n"
     "The scan is enabled unless --disabled is given.\n"},
    {"modify", Modify,
     "usage: scheduler-host modify ID [--name NAME] [--profile PROFILE] [--weekly DAYS | --daily]\n"
     "                             [--time HH:MM] [--enabled | --disabled] [--password-stdin] [--data DIR]\n"
     "Changes a scheduled scan; what is not given keeps its value. ID may be a unique prefix of the id.\n"},
    {"toggle", Toggle,
     "usage: scheduler-host toggle ID [--password-stdin] [--data DIR]\n"
     "Enables a disabled scheduled scan, or disables an enabled one. ID may be a unique prefix.\n"},
    {"delete", Delete,
     "usage: scheduler-host delete ID [--password-stdin] [--data DIR]\n"
     "Deletes a scheduled scan. ID may be a unique prefix of the id.\n"},
    {"profiles", Profiles,
     "usage: scheduler-host profiles [--data DIR]\n"
     "Lists the names of the scan profiles a scheduled scan can use.\n"},
    {"set-password", SetPassword,
     "usage: scheduler-host set-password [--password-stdin] [--data DIR]\n"
     "Sets the password that changing scheduled scans needs; an empty password switches it off.\n"
     "Asks for the current password first when one is set. With --password-stdin the passwords\n"
     "are read one per line from standard input instead of the terminal.\n"},
};

// Compares the text exactly, including case. The pointer refers into the constant table and stays
// valid for the whole run; nullptr means that there is no such command.
const CommandInfo* FindCommand(const std::string& name)
{
    for (const auto& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

}  // namespace

// False for "serve", which has a help text in UsageText but no row in the table.
bool IsClientCommand(const std::string& command)
{
    return FindCommand(command) != nullptr;
}

// Tries the table, then "serve"; any other text, an empty one included, gets the general help.
std::string UsageText(const std::string& command)
{
    if (const CommandInfo* info = FindCommand(command)) {
        return info->usage;
    }
    if (command == "serve") {
        return "usage: scheduler-host serve [--data DIR]\n"
               "Speaks the message bus as JSON lines: one request per line on standard input; each reply\n"
               "and each \"service.scheduler\" event one line on standard output; log lines on standard\n"
               "error. Ends at end of input or on SIGTERM or SIGINT.\n";
    }
    return "usage: scheduler-host [--data DIR] COMMAND [OPTIONS]\n"
           "Manages the scheduled scans of the scanner.\n"
           "\n"
           "commands:\n"
           "  list           show the scheduled scans\n"
           "  create         add a scheduled scan\n"
           "  modify         change a scheduled scan\n"
           "  toggle         enable or disable a scheduled scan\n"
           "  delete         delete a scheduled scan\n"
           "  profiles       list the scan profiles\n"
           "  set-password   set or remove the password that guards changes\n"
           "  serve          serve the message bus as JSON lines on standard input and output\n"
           "\n"
           "The data folder is --data DIR, else $SCHEDULER_DATA, else $XDG_DATA_HOME/halvex-scheduler,\n"
           "else ~/.local/share/halvex-scheduler. 'scheduler-host COMMAND --help' tells more.\n"
           "Exit codes: 0 success, 1 the command failed, 2 bad usage.\n";
}

int RunClientCommand(const std::string& command, const std::vector<std::string>& args,
                     const std::optional<std::wstring>& dataFolder)
{
    const CommandInfo* info = FindCommand(command);
    if (info == nullptr) {
        ReportError(L"unknown command \"" + WideFromSystem(command) + L"\" (see: scheduler-host --help)");
        return 2;
    }
    // Help is looked for before the arguments are parsed, so it is shown even when required
    // options are missing or others are wrong.
    if (std::find_if(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; }) !=
        args.end()) {
        std::cout << info->usage;
        return 0;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // UsageError is a std::exception as well, so its handler has to stand first; behind the
    // general one it would not be reached, and bad usage would end with 1 instead of 2.
    try {
        const int code = info->run(args, dataFolder);
        std::cout.flush();
        return code;
    } catch (const UsageError& e) {
        ReportError(WideFromSystem(e.what()) + L" (see: scheduler-host " + WideFromSystem(command) + L" --help)");
        return 2;
    } catch (const std::exception& e) {
        // Sends out what the command had already printed before the error is reported, so the two
        // appear in the order they happened.
        std::cout.flush();
        ReportError(WideFromSystem(e.what()));
        return 1;
    }
}

}  // namespace Halvex::Host
