#include "ClientCommands.h"

#include "ChangeFailure.h"
#include "ClientSession.h"
#include "JobLookup.h"
#include "JobName.h"
#include "JsonOutput.h"
#include "LineWriter.h"
#include "LocalClock.h"
#include "LocalSystem.h"
#include "NextStart.h"
#include "PasswordInput.h"
#include "ScanProfiles.h"
#include "ScheduleInput.h"
#include "StringUtilities.h"
#include "TerminalOutput.h"
#include "UiPasswordProtection.h"

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

namespace Halvex::Host {

namespace {

using boost::property_tree::wptree;
using Utilities::HvTime;

// The area of the product's password protection that guards scheduled scans.
constexpr unsigned kSchedulerArea = 0x80000;
constexpr std::size_t kDefaultStarts = 5;
constexpr std::size_t kMostStarts = 1000;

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

// A name as create and modify take it: the page refuses one that is empty
// or only blanks, and so does the client, since it would list unnamed.
void RequireNamed(const std::wstring& name)
{
    if (name.empty()) {
        throw UsageError("--name must not be empty");
    }
    if (IsUnnamed(name)) {
        throw UsageError("--name must not be only blanks");
    }
}

std::wstring OneJob(const Arguments& arguments)
{
    const auto& jobs = arguments.Positionals();
    if (jobs.size() != 1) {
        throw UsageError(jobs.empty() ? "say which job: its id, a beginning of it, or its name" : "give one job only");
    }
    if (jobs[0].empty()) {
        throw UsageError("the job given is empty");
    }
    return jobs[0];
}

unsigned DaysOf(const ListedJob& job)
{
    unsigned days = 0;
    for (const auto& day : job.days) {
        const auto& names = WeekdayNames();
        const auto found = std::find(names.begin(), names.end(), day);
        if (found != names.end()) {
            days |= 1u << static_cast<unsigned>(found - names.begin());
        }
    }
    return days;
}

std::wstring ScheduleText(const ListedJob& job)
{
    const std::wstring time = job.timeOfDay ? ClockText(*job.timeOfDay) : job.time;
    if (job.type != L"weekly") {
        return job.type + L" " + time;
    }
    return WeekdaysText(DaysOf(job)) + L" " + time;
}

// The job's next start at or after from; none for a disabled job, one whose
// time cannot be read or a weekly one without days.
std::optional<Start> NextStartOf(const ListedJob& job, const HvTime& fromUtc)
{
    if (!job.active || !job.timeOfDay) {
        return std::nullopt;
    }
    const auto starts = NextStarts(Schedule{job.type == L"weekly", DaysOf(job), *job.timeOfDay}, fromUtc, 1);
    if (starts.empty()) {
        return std::nullopt;
    }
    return starts.front();
}

// --from as a UTC instant, by the same rule as a start; now without it.
HvTime FromOption(const Arguments& arguments)
{
    const auto from = arguments.Value("--from");
    if (!from) {
        return UtcNow();
    }
    const auto local = ParseLocalDateTime(*from);
    if (!local) {
        throw UsageError("--from wants a local date and time as YYYY-MM-DDTHH:MM, not \"" + Utf8(*from) + "\"");
    }
    try {
        return HvTime(local->year, local->month, local->day, local->time.hour, local->time.minute, local->second)
            .GetUtcTime();
    } catch (const std::invalid_argument&) {
        // East of UTC, the first hours of 1601 are still 1600 in UTC. The
        // years read stop at 9999, far from the other end.
        throw UsageError("--from \"" + Utf8(*from) +
                         "\" lies before 1601-01-01 00:00 UTC, the earliest time to count from");
    }
}

std::vector<std::wstring> ProfileNames()
{
    std::vector<std::wstring> names;
    for (const auto& profile : Utilities::ScanProfiles().GetAllProfiles()) {
        names.push_back(profile.name);
    }
    return names;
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

// The password for a protected command, read (from the terminal, or one
// line of standard input with --password-stdin) only when the protection
// is on: nothing is read when no password is set.
std::optional<SecretText> PasswordFor(const Arguments& arguments)
{
    Utilities::UiPasswordProtection protection;
    RequireReadableSettings(protection);
    if (!protection.IsProtected(kSchedulerArea)) {
        return std::nullopt;
    }
    return PasswordInput(arguments.Has("--password-stdin")).Read(L"Password: ");
}

std::vector<std::wstring> DayNames(unsigned days)
{
    std::vector<std::wstring> names;
    for (unsigned i = 0; i < 7; ++i) {
        if ((days >> i & 1) != 0) {
            names.push_back(WeekdayNames()[i]);
        }
    }
    return names;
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

// Whether the job of id is still listed; true when the jobs do not list,
// which tells nothing of it.
bool StillListed(ClientSession& session, const std::wstring& id)
{
    std::vector<ListedJob> jobs;
    try {
        jobs = session.ListJobs();
    } catch (const JobListFailed&) {
        return true;
    }
    return std::any_of(jobs.begin(), jobs.end(), [&](const ListedJob& job) { return job.id == id; });
}

// Sends a change, of the job looked up when there is one. The plug-in
// refuses a change with its fixed text alone ("Cannot delete job"), so a
// refusal is told with what the host finds itself: that the job no longer
// lists (another program deleted it after the lookup), or why the store
// cannot be written. A refused password is told as it is: the change was
// never tried.
void SendChange(ClientSession& session, const wchar_t* command, wptree payload,
                const std::optional<SecretText>& password, const ListedJob* job = nullptr)
{
    try {
        session.Send(command, std::move(payload), password);
    } catch (const RequestRefused& refused) {
        if (refused.WrongPassword()) {
            throw;
        }
        if (job != nullptr && !StillListed(session, job->id)) {
            throw CommandFailed(std::string(refused.what()) + ": the scheduled scan " + Utf8(job->id) + " " +
                                Utf8(QuotedName(job->name)) + " was deleted meanwhile by another program");
        }
        if (const auto reason = WhyTheJobsCannotChange(session.Folder())) {
            throw CommandFailed(std::string(refused.what()) + ": " + *reason);
        }
        throw;
    }
}

// The confirmation delete asks for, naming the job as shown; false when
// the person says no.
bool ConfirmDelete(const Arguments& arguments, const std::wstring& shown)
{
    if (arguments.Has("--yes")) {
        return true;
    }
    if (arguments.Has("--password-stdin") || !IsTerminal(Stream::Input)) {
        throw UsageError("delete asks before it deletes, and standard input is no terminal to ask on; give --yes");
    }
    std::cerr << SafeForTerminal(L"Delete scheduled scan " + shown + L"? [y/N] ")
              << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        return false;
    }
    // A Windows console ends the line typed with a carriage return too.
    if (!answer.empty() && answer.back() == '\r') {
        answer.pop_back();
    }
    std::wstring lowered = Utilities::StringUtilities::FromUtf8(answer);
    Utilities::StringUtilities::ToLower(lowered);
    return lowered == L"y" || lowered == L"yes";
}

// Deletes the job of the id typed, exactly as typed, while the jobs do not
// list: a row that another program spoilt fails every list, and would
// otherwise stay for good. Only a full id can be taken so, never a prefix
// or a name, but nothing else can be deleted in its place: the store
// deletes the job of that very id or none.
int DeleteUnlisted(const Invocation& invocation, ClientSession& session, const std::wstring& id,
                   const JobListFailed& unlisted)
{
    ReportError(L"note: " + Utilities::StringUtilities::FromUtf8(unlisted.what()) + L"; taking " + Quoted(id) +
                L" as a full id");
    if (!ConfirmDelete(invocation.arguments, id)) {
        throw CommandFailed("nothing was deleted");
    }
    const auto password = PasswordFor(invocation.arguments);
    wptree payload;
    payload.put(L"id", id);
    try {
        SendChange(session, L"scheduler.deletejob", payload, password);
    } catch (const CommandFailed& refused) {
        throw CommandFailed(std::string(unlisted.what()) + "; and no job of the id " + Utf8(Quoted(id)) +
                            " was deleted: " + refused.what());
    }
    Print(L"Deleted scheduled scan " + id + L".");
    return 0;
}

int ToggleOrDelete(const Invocation& invocation, bool toggle)
{
    const std::wstring typed = OneJob(invocation.arguments);
    ClientSession session(invocation.dataFolder);
    std::optional<ListedJob> found;
    try {
        found = FindJob(session.ListJobs(), typed);
    } catch (const JobListFailed& unlisted) {
        if (toggle) {
            throw;
        }
        return DeleteUnlisted(invocation, session, typed, unlisted);
    }
    const ListedJob& job = *found;
    const std::wstring named = job.id + L" " + QuotedName(job.name);
    if (!toggle && !ConfirmDelete(invocation.arguments, named)) {
        throw CommandFailed("nothing was deleted");
    }
    const auto password = PasswordFor(invocation.arguments);
    wptree payload;
    payload.put(L"id", job.id);
    SendChange(session, toggle ? L"scheduler.togglejob" : L"scheduler.deletejob", payload, password, &job);
    if (!toggle) {
        Print(L"Deleted scheduled scan " + named + L".");
        return 0;
    }
    for (const auto& now : session.ListJobs()) {
        if (now.id == job.id) {
            Print(L"Scheduled scan " + named + L" is now " + (now.active ? L"enabled." : L"disabled."));
            return 0;
        }
    }
    Print(L"Toggled scheduled scan " + named + L".");
    return 0;
}

JsonValue JobJson(const ListedJob& job, const std::optional<Start>& next)
{
    JsonValue days = JsonValue::Array();
    for (const auto& day : job.days) {
        days.Push(JsonValue::String(day));
    }
    JsonValue schedule = JsonValue::Object();
    schedule.Add("type", JsonValue::String(job.type));
    schedule.Add("days", std::move(days));
    schedule.Add("time", job.timeOfDay ? JsonValue::String(ClockText(*job.timeOfDay)) : JsonValue::Null());
    JsonValue object = JsonValue::Object();
    object.Add("id", JsonValue::String(job.id));
    object.Add("name", JsonValue::String(job.name));
    object.Add("profile", JsonValue::String(job.profile));
    object.Add("enabled", JsonValue::Bool(job.active));
    object.Add("schedule", std::move(schedule));
    object.Add("next", next ? JsonValue::String(StartText(*next)) : JsonValue::Null());
    return object;
}

}  // namespace

int RunList(const Invocation& invocation)
{
    RequireNoPositionals(invocation, "list takes no arguments");
    const HvTime from = FromOption(invocation.arguments);
    ClientSession session(invocation.dataFolder);
    const auto jobs = session.ListJobs();

    struct Row {
        const ListedJob* job;
        std::optional<Start> next;
    };
    std::vector<Row> rows;
    for (const auto& job : jobs) {
        rows.push_back({&job, NextStartOf(job, from)});
    }
    // Soonest first; jobs that never start keep their listed order, last.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (!a.next || !b.next) {
            return a.next.has_value() && !b.next.has_value();
        }
        return a.next->utc < b.next->utc;
    });

    if (invocation.arguments.Has("--json")) {
        JsonValue list = JsonValue::Array();
        for (const auto& row : rows) {
            list.Push(JobJson(*row.job, row.next));
        }
        PrintJson(list);
        return 0;
    }
    if (jobs.empty()) {
        Print(L"No scheduled scans. Add one with: scheduler-host create --help");
        return 0;
    }
    const std::size_t idLength = ShortIdLength(jobs);
    std::vector<std::vector<std::wstring>> table = {
        {L"ID", L"NAME", L"ON", L"PROFILE", L"SCHEDULE", L"NEXT", L"LEFT"}};
    for (const auto& row : rows) {
        const ListedJob& job = *row.job;
        table.push_back({job.id.substr(0, idLength), ShownName(job.name), job.active ? L"yes" : L"no", job.profile,
                         ScheduleText(job), row.next ? StartTextShort(*row.next) : L"-",
                         row.next ? TimeLeftText(from, row.next->utc) : L"-"});
    }
    PrintTable(table, {1, 3, 4});
    return 0;
}

int RunNext(const Invocation& invocation)
{
    const Arguments& arguments = invocation.arguments;
    const std::wstring typed = OneJob(arguments);
    std::size_t count = kDefaultStarts;
    if (const auto given = arguments.Value("--count")) {
        const bool digits = !given->empty() && given->size() <= 4 &&
                            std::all_of(given->begin(), given->end(), [](wchar_t ch) { return ch >= L'0' && ch <= L'9'; });
        count = digits ? std::stoul(*given) : 0;
        if (count < 1 || count > kMostStarts) {
            throw UsageError("--count wants a whole number from 1 to " + std::to_string(kMostStarts) + ", not \"" +
                             Utf8(*given) + "\"");
        }
    }
    const HvTime from = FromOption(arguments);
    ClientSession session(invocation.dataFolder);
    const ListedJob job = FindJob(session.ListJobs(), typed);
    if (!job.timeOfDay) {
        throw CommandFailed("the start time of scheduled scan " + Utf8(job.id) + " cannot be read");
    }
    if (!job.active) {
        ReportError(L"note: " + job.id + L" " + QuotedName(job.name) +
                    L" is disabled; these are its starts once enabled");
    }
    const auto starts = NextStarts(Schedule{job.type == L"weekly", DaysOf(job), *job.timeOfDay}, from, count);
    if (starts.empty()) {
        ReportError(L"note: " + job.id + L" " + QuotedName(job.name) + L" runs weekly on no day, so it never starts");
    }
    if (arguments.Has("--json")) {
        JsonValue list = JsonValue::Array();
        for (const auto& start : starts) {
            list.Push(JsonValue::String(StartText(start)));
        }
        PrintJson(list);
        return 0;
    }
    for (const auto& start : starts) {
        Print(StartText(start));
    }
    return 0;
}

int RunCreate(const Invocation& invocation)
{
    const Arguments& arguments = invocation.arguments;
    RequireNoPositionals(invocation, "create takes no positional arguments");
    const auto name = arguments.Value("--name");
    const auto profile = arguments.Value("--profile");
    const auto time = arguments.Value("--time");
    if (!name) {
        throw UsageError("--name is required");
    }
    RequireNamed(*name);
    if (!profile) {
        throw UsageError("--profile is required");
    }
    if (!time) {
        throw UsageError("--time is required");
    }
    if (arguments.Has("--weekly") == arguments.Has("--daily")) {
        throw UsageError("give either --weekly DAYS or --daily");
    }
    const TimeOfDay clock = ParseTimeOfDay(*time);
    const bool weekly = arguments.Has("--weekly");
    const unsigned days = weekly ? ParseWeekdays(*arguments.Value("--weekly")) : 0;

    ClientSession session(invocation.dataFolder);
    const std::wstring profileName = ResolveProfile(*profile, ProfileNames());
    const auto password = PasswordFor(arguments);
    std::set<std::wstring> before;
    for (const auto& job : session.ListJobs()) {
        before.insert(job.id);
    }
    wptree payload;
    payload.put(L"name", *name);
    payload.put(L"scanprofile", profileName);
    payload.put(L"active", arguments.Has("--disabled") ? L"false" : L"true");
    payload.put_child(L"frequency",
                      Frequency(weekly ? L"weekly" : L"daily", DayNames(days), UtcTextOfTimeOfDay(clock)));
    SendChange(session, L"scheduler.createjob", payload, password);

    std::vector<std::wstring> added;
    for (const auto& job : session.ListJobs()) {
        if (before.count(job.id) == 0 && job.name == *name) {
            added.push_back(job.id);
        }
    }
    if (added.size() != 1) {
        // Another client created a job of the same name meanwhile.
        throw CommandFailed("the scheduled scan " + Utf8(QuotedName(*name)) +
                            " was created, but its id cannot be told apart from another new job's");
    }
    if (!arguments.Has("--quiet")) {
        Print(L"Created scheduled scan " + QuotedName(*name) + L":");
    }
    Print(added[0]);
    return 0;
}

int RunModify(const Invocation& invocation)
{
    const Arguments& arguments = invocation.arguments;
    const std::wstring typed = OneJob(arguments);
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
    if (name) {
        RequireNamed(*name);
    }
    std::optional<TimeOfDay> clock;
    if (const auto time = arguments.Value("--time")) {
        clock = ParseTimeOfDay(*time);
    }
    std::optional<unsigned> days;
    if (const auto weekly = arguments.Value("--weekly")) {
        days = ParseWeekdays(*weekly);
    }

    ClientSession session(invocation.dataFolder);
    const ListedJob old = FindJob(session.ListJobs(), typed);
    ListedJob job = old;
    if (const auto profile = arguments.Value("--profile")) {
        job.profile = ResolveProfile(*profile, ProfileNames());
    }
    const auto password = PasswordFor(arguments);
    if (name) {
        job.name = *name;
    }
    if (days) {
        job.type = L"weekly";
        job.days = DayNames(*days);
    } else if (arguments.Has("--daily")) {
        job.type = L"daily";
        job.days.clear();
    }
    if (clock) {
        job.timeOfDay = clock;
    }
    if (arguments.Has("--enabled") || arguments.Has("--disabled")) {
        job.active = arguments.Has("--enabled");
    }
    // The time goes out again from the stored time of day, not as listed:
    // listed on the day of a clock change, it could read back an hour off.
    const std::wstring utcTime = job.timeOfDay ? UtcTextOfTimeOfDay(*job.timeOfDay) : job.time;
    wptree payload;
    payload.put(L"id", job.id);
    payload.put(L"name", job.name);
    payload.put(L"scanprofile", job.profile);
    payload.put(L"active", job.active ? L"true" : L"false");
    payload.put_child(L"frequency", Frequency(job.type, job.days, utcTime));
    SendChange(session, L"scheduler.modifyjob", payload, password, &old);

    std::vector<std::wstring> said;
    const auto change = [&](const wchar_t* what, bool changed, const std::wstring& before, const std::wstring& after) {
        if (changed) {
            said.push_back(std::wstring(L"  ") + what + L": " + before + L" \u2192 " + after);
        }
    };
    // Compared as stored: two names of blanks both show as (no name).
    change(L"name", old.name != job.name, QuotedName(old.name), QuotedName(job.name));
    change(L"profile", old.profile != job.profile, Quoted(old.profile), Quoted(job.profile));
    change(L"schedule", ScheduleText(old) != ScheduleText(job), ScheduleText(old), ScheduleText(job));
    change(L"enabled", old.active != job.active, old.active ? L"yes" : L"no", job.active ? L"yes" : L"no");
    Print(L"Modified scheduled scan " + job.id + L" " + QuotedName(job.name) +
          (said.empty() ? L": nothing changed." : L":"));
    for (const auto& line : said) {
        Print(line);
    }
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
    const std::wstring folder = PrepareClientDataFolder(invocation.dataFolder);
    const auto profiles = Utilities::ScanProfiles().GetAllProfiles();
    if (invocation.arguments.Has("--json")) {
        JsonValue names = JsonValue::Array();
        for (const auto& profile : profiles) {
            names.Push(JsonValue::String(profile.name));
        }
        PrintJson(names);
        return 0;
    }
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
    PrepareClientDataFolder(invocation.dataFolder);
    const bool fromStdin = invocation.arguments.Has("--password-stdin");
    PasswordInput input(fromStdin);
    Utilities::UiPasswordProtection current;
    RequireReadableSettings(current);
    if (current.IsProtected(kSchedulerArea)) {
        if (!current.IsPasswordCorrect(input.Read(L"Current password: ").Text())) {
            throw CommandFailed("Wrong password");
        }
    }
    const SecretText first = input.Read(L"New password (empty to switch the protection off): ");
    // A person typing blind is asked twice; a script gives each password once.
    if (!fromStdin && input.Read(L"New password again: ").Text() != first.Text()) {
        throw CommandFailed("the two new passwords differ; nothing was changed");
    }
    Utilities::UiPasswordProtection::SetPassword(first.Text(), kSchedulerArea);
    Print(first.Text().empty() ? L"Password protection is off." : L"Password set: changing scheduled scans now needs it.");
    return 0;
}

}  // namespace Halvex::Host
