#include "ClientCommands.h"

#include "ClientSession.h"
#include "DataSetup.h"
#include "JobLookup.h"
#include "LocalClock.h"
#include "PasswordInput.h"
#include "ScanProfiles.h"
#include "ScheduleInput.h"
#include "StringUtilities.h"
#include "TerminalOutput.h"
#include "UiPasswordProtection.h"

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

namespace Halvex::Host {

namespace {

using boost::property_tree::wptree;

// The area of the product's password protection that guards scheduled scans.
constexpr unsigned kSchedulerArea = 0x80000;

std::string Utf8(const std::wstring& text)
{
    return Utilities::StringUtilities::ToUtf8(text);
}

std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

void RequireNoPositionals(const Invocation& invocation, const std::string& problem)
{
    if (!invocation.arguments.Positionals().empty()) {
        throw UsageError(problem);
    }
}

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

std::wstring ScheduleText(const ListedJob& job)
{
    if (job.type != L"weekly") {
        return job.type;
    }
    std::wstring days;
    for (const auto& day : job.days) {
        days += (days.empty() ? L"" : L",") + ShortWeekdayName(day);
    }
    return L"weekly " + (days.empty() ? std::wstring(L"(no days)") : days);
}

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
std::optional<SecretText> PasswordFor(const Arguments& arguments)
{
    const bool fromStdin = arguments.Has("--password-stdin");
    Utilities::UiPasswordProtection protection;
    RequireReadableSettings(protection);
    if (!fromStdin && !protection.IsProtected(kSchedulerArea)) {
        return std::nullopt;
    }
    return PasswordInput(fromStdin).Read(L"Password: ");
}

wptree Frequency(const std::wstring& type, const std::vector<std::wstring>& days, const std::wstring& time)
{
    wptree frequency;
    frequency.put(L"type", type);
    wptree dayList;
    if (type == L"weekly") {
        for (const auto& day : days) {
            dayList.push_back({L"", wptree(day)});
        }
    }
    frequency.put_child(L"days", dayList);
    frequency.put(L"time", time);
    return frequency;
}

int ToggleOrDelete(const Invocation& invocation, bool toggle)
{
    const std::wstring prefix = OneId(invocation.arguments);
    ClientSession session(invocation.dataFolder);
    const ListedJob job = FindJob(session.ListJobs(), prefix);
    const auto password = PasswordFor(invocation.arguments);
    wptree payload;
    payload.put(L"id", job.id);
    session.Send(toggle ? L"scheduler.togglejob" : L"scheduler.deletejob", payload, password);
    if (!toggle) {
        Print(L"Deleted scheduled scan " + job.id + L" " + Quoted(job.name) + L".");
        return 0;
    }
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

}  // namespace

int RunList(const Invocation& invocation)
{
    RequireNoPositionals(invocation, "list takes no arguments");
    ClientSession session(invocation.dataFolder);
    const auto jobs = session.ListJobs();
    if (jobs.empty()) {
        Print(L"No scheduled scans. Add one with: scheduler-host create --help");
        return 0;
    }
    std::vector<std::vector<std::wstring>> rows = {{L"ID", L"NAME", L"ENABLED", L"PROFILE", L"SCHEDULE", L"TIME"}};
    for (const auto& job : jobs) {
        rows.push_back({job.id, job.name, job.active ? L"yes" : L"no", job.profile, ScheduleText(job),
                        LocalClockOfUtcText(job.time)});
    }
    PrintTable(rows);
    return 0;
}

int RunCreate(const Invocation& invocation)
{
    const Arguments& arguments = invocation.arguments;
    RequireNoPositionals(invocation, "create takes no positional arguments");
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
    if (arguments.Has("--weekly") == arguments.Has("--daily")) {
        throw UsageError("give either --weekly DAYS or --daily");
    }
    const auto clock = ParseClock(*time);
    const std::vector<std::wstring> days =
        arguments.Has("--weekly") ? ParseWeekdays(*arguments.Value("--weekly")) : std::vector<std::wstring>();

    ClientSession session(invocation.dataFolder);
    RequireKnownProfile(*profile);
    const auto password = PasswordFor(arguments);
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
        if (before.count(job.id) == 0 && job.name == *name) {
            added.push_back(job.id);
        }
    }
    Print(added.size() == 1 ? L"Created scheduled scan " + added[0] + L" " + Quoted(*name) + L"."
                            : L"Created scheduled scan " + Quoted(*name) + L".");
    return 0;
}

int RunModify(const Invocation& invocation)
{
    const Arguments& arguments = invocation.arguments;
    const std::wstring prefix = OneId(arguments);
    if (arguments.Has("--weekly") && arguments.Has("--daily")) {
        throw UsageError("give --weekly DAYS or --daily, not both");
    }
    if (arguments.Has("--enabled") && arguments.Has("--disabled")) {
        throw UsageError("give --enabled or --disabled, not both");
    }
    const char* changes[] = {"--name", "--profile", "--weekly", "--daily", "--time", "--enabled", "--disabled"};
    if (std::none_of(std::begin(changes), std::end(changes), [&](const char* o) { return arguments.Has(o); })) {
        throw UsageError("nothing to change: give at least one of --name, --profile, --weekly, --daily, --time, "
                         "--enabled, --disabled");
    }
    const auto name = arguments.Value("--name");
    if (name && name->empty()) {
        throw UsageError("--name must not be empty");
    }
    std::optional<std::pair<unsigned, unsigned>> clock;
    if (const auto time = arguments.Value("--time")) {
        clock = ParseClock(*time);
    }
    std::optional<std::vector<std::wstring>> days;
    if (const auto weekly = arguments.Value("--weekly")) {
        days = ParseWeekdays(*weekly);
    }

    ClientSession session(invocation.dataFolder);
    const auto jobs = session.ListJobs();
    ListedJob job = FindJob(jobs, prefix);
    if (const auto profile = arguments.Value("--profile")) {
        RequireKnownProfile(*profile);
        job.profile = *profile;
    }
    const auto password = PasswordFor(arguments);
    if (name) {
        job.name = *name;
    }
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

int RunToggle(const Invocation& invocation)
{
    return ToggleOrDelete(invocation, true);
}

int RunDelete(const Invocation& invocation)
{
    return ToggleOrDelete(invocation, false);
}

int RunProfiles(const Invocation& invocation)
{
    RequireNoPositionals(invocation, "profiles takes no arguments");
    const std::wstring folder = PrepareDataFolder(invocation.dataFolder);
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

int RunSetPassword(const Invocation& invocation)
{
    RequireNoPositionals(invocation, "set-password takes no arguments; it asks for the passwords");
    PrepareDataFolder(invocation.dataFolder);
    PasswordInput input(invocation.arguments.Has("--password-stdin"));
    Utilities::UiPasswordProtection current;
    RequireReadableSettings(current);
    if (current.IsProtected(kSchedulerArea)) {
        if (!current.IsPasswordCorrect(input.Read(L"Current password: ").Text())) {
            throw CommandFailed("Wrong password");
        }
    }
    const SecretText first = input.Read(L"New password (empty to switch the protection off): ");
    const SecretText second = input.Read(L"New password again: ");
    if (first.Text() != second.Text()) {
        throw CommandFailed("the two new passwords differ; nothing was changed");
    }
    Utilities::UiPasswordProtection::SetPassword(first.Text(), kSchedulerArea);
    Print(first.Text().empty() ? L"Password protection is off." : L"Password set: changing scheduled scans now needs it.");
    return 0;
}

}  // namespace Halvex::Host
