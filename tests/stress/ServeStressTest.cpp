// Sixteen clients share one real "scheduler-host serve": each writes its
// requests into the host's one standard input and gets its replies routed
// back by "replyto". Every client owns the jobs it creates (their names are
// its own), so it can keep an exact model of them, changed only by success
// replies. At the end the store itself must hold exactly the union of the
// models: nothing a success reply promised is lost, nothing else is there.

#include "ScanProfiles.h"
#include "SchedulerJob.h"
#include "SchedulerJobs.h"
#include "HostProcess.h"
#include "StringUtilities.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using boost::property_tree::ptree;
using Halvex::Utilities::StringUtilities;

namespace {

// Also the number of mailboxes and the upper bound for the client number in a reply's id.
constexpr int kClients = 16;
// The total for all clients together, not for each: 10000 over 16 clients is 625 apiece.
constexpr int kDefaultCommands = 10000;
// Few enough that every event, which carries the whole list, stays small.
constexpr std::size_t kMaxJobsPerClient = 6;
// The host runs in a zone 5:30 ahead of UTC without daylight saving, so a
// stored local time of day is the UTC time of day moved by a fixed offset.
const char* const kZone = "XST-05:30";
// 19800 seconds. It must agree with kZone, where the minus sign means ahead of UTC, because POSIX
// counts zone offsets westwards.
constexpr int kZoneOffsetSeconds = 5 * 3600 + 30 * 60;
constexpr auto kReplyTimeout = std::chrono::seconds(180);

// A name's position is its bit in JobModel::days, so the order must stay Sunday first.
const char* const kWeekdays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
// The three samples of a new data folder, and a name no profile has: a job
// may name it, and is stored without a profile.
const char* const kProfiles[] = {"Quick scan", "Full scan", "Custom scan", "No such profile"};
// Must stay equal to the last entry of kProfiles: the checks compare a job's profile with it to
// decide whether an empty profile is expected.
const char* const kMissingProfile = "No such profile";
// Each must be refused for create and for modify alike. 30 February is absent even from a leap
// year, and the hour 4294967304 is 2^32 + 8, which would pass as 8 if it were cut to 32 bits.
const char* const kBadTimes[] = {"garbage", "", "2024-13-01T08:00:00.000Z", "2024-02-30T08:00:00.000Z",
                                 "2024-03-04T24:00:00.000Z", "2024-03-04T08:60:00.000Z",
                                 "2024-03-04T4294967304:00:00.000Z"};

// The "exceptionid" values expected in refusals: the first for a create or modify with a bad time,
// the second for a delete of an unknown id.
const char* const kSaveException = "statusArea.schedulerModal.cannotSaveScanJobException";
const char* const kDeleteException = "statusArea.scheduler.cannotDeleteScheduledScanException";

// Tells which commands must be followed by an event, even when they fail. Clients count requests
// with it and the router counts replies with it, so both totals rest on the same rule.
bool IsChangeCommand(const std::string& command)
{
    return command == "scheduler.createjob" || command == "scheduler.modifyjob" ||
           command == "scheduler.togglejob" || command == "scheduler.deletejob";
}

// Unset or empty gives the fallback silently. Text that is no positive number fails the test but
// still gives the fallback, so the run goes on.
long EnvironmentNumber(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but doesn't clear it on success, so an old value would look
    // like an error here.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Catches trailing text, as in "12x", and text without digits, for which end stays at the
    // first character.
    if (errno != 0 || *end != '\0' || value <= 0) {
        ADD_FAILURE() << name << " is not a positive number: " << text;
        return fallback;
    }
    return value;
}

// Writes line with a single write(): lines up to PIPE_BUF bytes reach the
// host whole, however many threads write at once.
bool WriteRequestLine(HostProcess& host, const std::string& line)
{
    // POSIX keeps a pipe write in one piece only up to PIPE_BUF bytes. No lock guards the host's
    // input, so a longer line is refused rather than written.
    if (line.size() > PIPE_BUF) {
        ADD_FAILURE() << "a request line of " << line.size() << " bytes could interleave with others";
        return false;
    }
    return host.Write(line);
}

// The one reader of the host's standard output. Every line must be a JSON
// object; a reply goes to the client whose request it answers, an event
// feeds the map from job names to ids.
class Router {
public:
    // The mailboxes are built in place and the vector must keep its size: a Mailbox holds a mutex
    // and can't be moved. No thread runs until Start().
    explicit Router(HostProcess& host_) : host(host_), mailboxes(kClients) {}
    // A test that ends early must not wait for a host still running.
    ~Router()
    {
        // False when Start() was not called or Join() has already run. Otherwise the thread must
        // be joined, since destroying a joinable std::thread terminates the program; killing the
        // host ends the output the reader is waiting on.
        if (reader.joinable()) {
            host.Signal(SIGKILL);
            reader.join();
        }
    }
    // The reader thread holds a pointer to this object, so it must stay where it was started.
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // To be called once, before a client sends anything.
    void Start()
    {
        reader = std::thread([this] { Run(); });
    }
    // Returns at the end of the host's output.
    void Join() { reader.join(); }

    // Announces the request a client is about to write; its reply is the
    // only one the client may get next.
    void Expect(int client, const std::string& requestId)
    {
        // Must run before the request is written. The host may answer at once, and a reply that
        // arrives before its id is set here would be reported as one nobody waits for.
        Mailbox& box = mailboxes[static_cast<std::size_t>(client)];
        std::lock_guard<std::mutex> lock(box.mutex);
        box.expected = requestId;
        box.reply.reset();
    }

    // Gives nullopt after the timeout, or when the output ended with no reply in the box. A reply
    // that came before the end is still handed over.
    std::optional<ptree> AwaitReply(int client)
    {
        Mailbox& box = mailboxes[static_cast<std::size_t>(client)];
        std::unique_lock<std::mutex> lock(box.mutex);
        if (!box.changed.wait_for(lock, kReplyTimeout, [&] { return box.reply.has_value() || ended; })) {
            return std::nullopt;
        }
        std::optional<ptree> reply = std::move(box.reply);
        // Moving out of an optional leaves it engaged, so without the reset the box would still
        // count as full and the next reply would be rejected.
        box.reply.reset();
        // With no id expected, a second reply to the same request is reported by TakeReply.
        box.expected.clear();
        return reply;
    }

    // The id of the job named name, as soon as an event lists it.
    std::optional<std::string> AwaitId(const std::string& name)
    {
        // The id is taken from events, not from the create reply. Entries stay in the map, so it
        // doesn't matter whether the event came before or after this call.
        std::unique_lock<std::mutex> lock(idMutex);
        std::optional<std::string> id;
        // The result of the wait is not needed: id stays empty on a timeout or at the end of the
        // output. It is copied inside the predicate, while the lock is held.
        idsChanged.wait_for(lock, kReplyTimeout, [&] {
            const auto found = idOfName.find(name);
            if (found != idOfName.end()) {
                id = found->second;
            }
            return id.has_value() || ended;
        });
        return id;
    }

    // Stays true after the job is deleted, because the map only grows. That makes it fit to prove
    // that a refused name did not appear even briefly.
    bool EverListed(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(idMutex);
        return idOfName.count(name) != 0;
    }

    // Waits until count events have come; false when they did not in time.
    bool AwaitEvents(long count)
    {
        std::unique_lock<std::mutex> lock(countMutex);
        // The wait also stops when the output ends, so the count is tested again; the lock is
        // still held then.
        return countsChanged.wait_for(lock, kReplyTimeout, [&] { return events >= count || ended; }) &&
               events >= count;
    }

    long Events()
    {
        std::lock_guard<std::mutex> lock(countMutex);
        return events;
    }
    long ChangeReplies()
    {
        std::lock_guard<std::mutex> lock(countMutex);
        return changeReplies;
    }
    long Lines() const { return lines.load(); }

private:
    // One client's slot. The mutex guards both fields, and one reply is enough because a client
    // waits for each answer before it sends the next request.
    struct Mailbox {
        std::mutex mutex;
        std::condition_variable changed;
        std::string expected;
        std::optional<ptree> reply;
    };

    void Run()
    {
        // Ends with the host's output (a torn last line is checked after
        // the host has gone).
        while (const std::optional<std::string> line = host.ReadLine(2 * kReplyTimeout)) {
            Take(*line);
        }
        // Wakes whoever still waits, so that a host that died early fails the test at once instead
        // of after the full timeout.
        MarkEnded();
    }

    // Each mutex is taken before its notify, even where nothing under it changes. A waiter holds
    // that mutex from testing ended until it sleeps, so it either sees true or is already asleep
    // and gets the wakeup.
    void MarkEnded()
    {
        for (Mailbox& box : mailboxes) {
            std::lock_guard<std::mutex> lock(box.mutex);
            ended = true;
            box.changed.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(idMutex);
            idsChanged.notify_all();
        }
        std::lock_guard<std::mutex> lock(countMutex);
        countsChanged.notify_all();
    }

    void Take(const std::string& line)
    {
        // Counted before parsing, so that malformed and stray lines also show in the total
        // compared at the end of the test.
        ++lines;
        ptree message;
        try {
            // read_json can accept a top-level array as well, so the first character is checked
            // separately.
            if (line.empty() || line.front() != '{') {
                throw std::runtime_error("not a JSON object");
            }
            std::istringstream stream(line);
            boost::property_tree::read_json(stream, message);
        } catch (const std::exception& e) {
            // Runs on the reader thread: the line is reported and dropped, and reading goes on, so
            // the other clients still get their replies.
            ADD_FAILURE() << "a line that is not well-formed JSON (" << e.what() << "): " << line.substr(0, 300);
            return;
        }
        // The presence of "replyto" alone separates a reply from an event.
        if (const auto replyTo = message.get_optional<std::string>("replyto")) {
            TakeReply(*replyTo, std::move(message), line);
        } else {
            TakeEvent(message, line);
        }
    }

    void TakeReply(const std::string& replyTo, ptree message, const std::string& line)
    {
        // Counted whether the change succeeded or not, and before the reply is handed over.
        // TakeEvent relies on this count already including the reply that its event follows.
        if (IsChangeCommand(message.get("command", ""))) {
            std::lock_guard<std::mutex> lock(countMutex);
            ++changeReplies;
        }
        // Request ids are "c<client>-<sequence>".
        int client = -1;
        if (replyTo.size() > 1 && replyTo[0] == 'c') {
            // atoi stops at the dash, so "c12-345" gives 12. Text without digits gives 0, and the
            // comparison with the expected id below then catches it.
            client = std::atoi(replyTo.c_str() + 1);
        }
        if (client < 0 || client >= kClients) {
            ADD_FAILURE() << "a reply to no request of any client: " << line.substr(0, 300);
            return;
        }
        Mailbox& box = mailboxes[static_cast<std::size_t>(client)];
        std::lock_guard<std::mutex> lock(box.mutex);
        // Rejects a wrong, late or second reply. The box is left as it was, so a reply already
        // waiting there is not overwritten.
        if (box.expected != replyTo || box.reply) {
            ADD_FAILURE() << "a reply that client " << client << " is not waiting for (waiting for \""
                          << box.expected << "\"): " << line.substr(0, 300);
            return;
        }
        box.reply = std::move(message);
        box.changed.notify_all();
    }

    void TakeEvent(const ptree& message, const std::string& line)
    {
        // These checks don't return: an event with a wrong address or message is still counted and
        // its list still read.
        EXPECT_EQ(message.get("address", ""), "service.scheduler") << line.substr(0, 300);
        EXPECT_EQ(message.get("payload.msg", ""), "joblistchanged") << line.substr(0, 300);
        {
            std::lock_guard<std::mutex> lock(countMutex);
            ++events;
            // Each change is announced by the thread that replied, after the reply.
            EXPECT_LE(events, changeReplies) << "an event came before the reply it follows";
            countsChanged.notify_all();
        }
        // The event is counted by now, so a bad one still leaves the totals right. The count lock
        // has been released too: no two of the router's mutexes are held at once, which rules out
        // a deadlock between them.
        const auto list = message.get_child_optional("payload.joblist");
        if (!list) {
            ADD_FAILURE() << "an event without a job list: " << line.substr(0, 300);
            return;
        }
        std::lock_guard<std::mutex> lock(idMutex);
        for (const auto& entry : *list) {
            const std::string name = entry.second.get("name", "");
            const std::string id = entry.second.get("id", "");
            // emplace keeps an existing entry, so the comparison is with the first id seen for
            // that name. With the reverse map below, names and ids must pair one to one over the
            // whole run, even for jobs deleted since.
            const auto [byName, newName] = idOfName.emplace(name, id);
            EXPECT_EQ(byName->second, id) << "the job " << name << " was listed under two ids";
            const auto [byId, newId] = nameOfId.emplace(id, name);
            EXPECT_EQ(byId->second, name) << "the id " << id << " was listed for two jobs";
        }
        idsChanged.notify_all();
    }

    // Must outlive the router, whose destructor may still signal it.
    HostProcess& host;
    std::thread reader;
    std::vector<Mailbox> mailboxes;
    // Written by the reader only; atomic so that Lines() can read it without a lock.
    std::atomic<long> lines{0};
    std::mutex idMutex;
    std::condition_variable idsChanged;
    // Both maps are guarded by idMutex, and entries are not removed from them.
    std::map<std::string, std::string> idOfName;
    std::map<std::string, std::string> nameOfId;
    std::mutex countMutex;
    std::condition_variable countsChanged;
    // Both counters are guarded by countMutex, so that they can be compared with each other.
    long events = 0;
    long changeReplies = 0;
    // Atomic because waiters read it under three kinds of mutex, no one of which covers all of
    // them.
    std::atomic<bool> ended{false};
};

// What the client was promised about one of its jobs.
struct JobModel {
    // Empty until an event has listed the job; JobPayload leaves the field out then.
    std::string id;
    std::string name;
    bool active = true;
    bool weekly = true;
    std::uint32_t days = 0;  // bit 0 Sunday; 0 for a daily job
    int utcSeconds = 0;      // UTC time of day
    std::string profile;     // the display name sent
};

// Expects 0 to 86399: 3661 gives "01:01:01" and 86399 gives "23:59:59".
std::string TimeOfDay(int seconds)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// The stored form of a UTC time of day: the host's local time of day on
// 1601-01-01, as 16 hex digits of 100 ns ticks since that midnight.
std::wstring StoredTime(int utcSeconds)
{
    // The remainder wraps times that fall on the next local day: 20:00 UTC is 72000, plus 19800 is
    // 91800, which becomes 5400, or 01:30.
    const auto local = static_cast<unsigned long long>((utcSeconds + kZoneOffsetSeconds) % 86400);
    char text[32];
    // The store's text is compared as it stands, so the zero padding and capital letters count:
    // 5400 seconds are 54000000000 ticks, "0000000C92A69C00". That exceeds 32 bits, hence the wide
    // type.
    std::snprintf(text, sizeof text, "%016llX", local * 10000000ULL);
    return StringUtilities::FromUtf8(text);
}

// Names come out in order from Sunday to Saturday, and DoList expects the host to list them in
// that order. 0x41 gives sunday and saturday; 0 gives an empty list.
std::vector<std::string> DayNames(std::uint32_t days)
{
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < 7; ++i) {
        if ((days & (1u << i)) != 0) {
            names.emplace_back(kWeekdays[i]);
        }
    }
    return names;
}

class StressClient {
public:
    // The dash that ends the prefix matters: without it client 1 would take the jobs of clients 10
    // to 15 for its own.
    StressClient(int index_, int commands_, unsigned seed, HostProcess& host_, Router& router_)
        : index(index_), commands(commands_), random(seed), host(host_), router(router_),
          prefix("stress-c" + std::to_string(index_) + "-")
    {
    }

    // Each step sends exactly one request, so an unbroken client has sent exactly its share; the
    // test adds the shares up.
    void Run()
    {
        for (int done = 0; done < commands && !broken; ++done) {
            Step();
        }
    }

    // These accessors take no lock: they are for use after the client's thread has been joined.
    const std::map<std::string, JobModel>& Jobs() const { return jobs; }
    const std::vector<std::string>& RefusedNames() const { return refusedNames; }
    long Sent() const { return sent; }
    long Replies() const { return replies; }
    long ChangeRequests() const { return changeRequests; }
    bool Broken() const { return broken; }

private:
    enum Operation { Create, CreateBadTime, Modify, ModifyBadTime, Toggle, Delete, List,
                     ToggleUnknown, DeleteUnknown, DeleteDeleted };

    Operation Choose()
    {
        struct Weight {
            Operation operation;
            int weight;
        };
        // The weights add up to 100, to match the roll from 0 to 99. A roll of 85 loses 20, 20,
        // 20, 12 and 8, leaving 5; CreateBadTime takes off 4, and the remaining 1 is below 6, so
        // ModifyBadTime is chosen.
        static const Weight weights[] = {{Create, 20}, {Modify, 20}, {Toggle, 20}, {Delete, 12},
                                         {List, 8},    {CreateBadTime, 4}, {ModifyBadTime, 6},
                                         {ToggleUnknown, 4}, {DeleteUnknown, 3}, {DeleteDeleted, 3}};
        int roll = Uniform(0, 99);
        Operation chosen = Create;
        for (const Weight& row : weights) {
            if (roll < row.weight) {
                chosen = row.operation;
                break;
            }
            roll -= row.weight;
        }
        const bool needsJob = chosen == Modify || chosen == ModifyBadTime || chosen == Toggle || chosen == Delete;
        // The operations below pick a job at random and need at least one. With no jobs the client
        // is also under its limit, so Create can be returned directly.
        if (needsJob && jobs.empty()) {
            return Create;
        }
        // A full client changes a job instead of adding one, which keeps the list bounded.
        if (chosen == Create && jobs.size() >= kMaxJobsPerClient) {
            return Modify;
        }
        if (chosen == DeleteDeleted && deletedIds.empty()) {
            return DeleteUnknown;
        }
        return chosen;
    }

    void Step()
    {
        switch (Choose()) {
        case Create:
            DoCreate();
            break;
        case CreateBadTime:
            DoCreateBadTime();
            break;
        case Modify:
            DoModify(false);
            break;
        case ModifyBadTime:
            DoModify(true);
            break;
        case Toggle:
            DoToggle();
            break;
        case Delete:
            DoDelete();
            break;
        case List:
            DoList();
            break;
        case ToggleUnknown:
            ExpectFailure("scheduler.togglejob", IdPayload(UnknownId()), "Cannot toggle job", "");
            break;
        case DeleteUnknown:
            ExpectFailure("scheduler.deletejob", IdPayload(UnknownId()), "Cannot delete job", kDeleteException);
            break;
        case DeleteDeleted:
            // The id stays in deletedIds, so the same deleted job may be tried again later.
            ExpectFailure("scheduler.deletejob", IdPayload(deletedIds[Index(deletedIds.size())]),
                          "Cannot delete job", kDeleteException);
            break;
        }
    }

    // Both ends are included.
    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    // size must be at least 1, since an empty range is not allowed. Choose() sees to that for jobs
    // and deletedIds.
    std::size_t Index(std::size_t size) { return static_cast<std::size_t>(Uniform(0, static_cast<int>(size) - 1)); }

    std::string UnknownId() { return "no-such-job-" + std::to_string(index) + "-" + std::to_string(sequence); }

    // Nothing is escaped here or in JobPayload, so ids, names and profiles must hold no quotes or
    // backslashes.
    static std::string IdPayload(const std::string& id) { return "{\"id\":\"" + id + "\"}"; }

    // New values for every field but the name.
    void Randomise(JobModel& job)
    {
        job.active = Uniform(0, 1) == 1;
        job.weekly = Uniform(0, 2) != 0;
        // 1 to 127 covers each non-empty set of the seven days. A daily job's model keeps 0,
        // because the host must drop whatever days are sent for it.
        job.days = job.weekly ? static_cast<std::uint32_t>(Uniform(1, 127)) : 0;
        job.utcSeconds = Uniform(0, 86399);
        job.profile = kProfiles[Index(std::size(kProfiles))];
    }

    // A start time on some date: only its time of day is kept.
    std::string StartTime(int utcSeconds)
    {
        char date[16];
        // Days stop at 28 so that the date exists in each month, and only the times in kBadTimes
        // are invalid.
        std::snprintf(date, sizeof date, "2024-%02d-%02d", Uniform(1, 12), Uniform(1, 28));
        return std::string(date) + "T" + TimeOfDay(utcSeconds) + ".000Z";
    }

    // The time is passed apart from the model so that an impossible one can be sent. Without an id
    // the payload is that of a create; 0x41 stands for the days sent with a daily job.
    std::string JobPayload(const JobModel& job, const std::string& time)
    {
        std::string days;
        // A daily job's days are ignored; sending some shows that.
        for (const auto& name : DayNames(job.weekly ? job.days : 0x41)) {
            days += (days.empty() ? "\"" : ",\"") + name + "\"";
        }
        return std::string("{") + (job.id.empty() ? "" : "\"id\":\"" + job.id + "\",") + "\"name\":\"" +
               job.name + "\",\"scanprofile\":\"" + job.profile + "\",\"active\":\"" +
               (job.active ? "true" : "false") + "\",\"frequency\":{\"type\":\"" +
               (job.weekly ? "weekly" : "daily") + "\",\"days\":[" + days + "],\"time\":\"" + time + "\"}}";
    }

    // Sends one request and waits for its reply; nullopt (and the client
    // stops) when none comes.
    std::optional<ptree> Call(const std::string& command, const std::string& payload)
    {
        // The number goes up with each request, so a reply can't be mistaken for that of an
        // earlier one. DoCreate reads it just before the call: request "c3-17" creates
        // "stress-c3-17".
        const std::string requestId = "c" + std::to_string(index) + "-" + std::to_string(sequence++);
        const std::string line = "{\"id\":\"" + requestId + "\",\"command\":\"" + command +
                                 "\",\"payload\":" + payload + "}\n";
        router.Expect(index, requestId);
        // Counted before the write, so a request that failed or got no answer shows as a
        // difference between Sent() and Replies().
        ++sent;
        if (IsChangeCommand(command)) {
            ++changeRequests;
        }
        if (!WriteRequestLine(host, line)) {
            broken = true;
            return std::nullopt;
        }
        std::optional<ptree> reply = router.AwaitReply(index);
        if (!reply) {
            ADD_FAILURE() << "client " << index << ": no reply to " << line;
            broken = true;
            return std::nullopt;
        }
        ++replies;
        EXPECT_EQ(reply->get("command", ""), command) << line;
        return reply;
    }

    // An absent reply is already reported by Call(), so it only gives false here. A success must
    // also carry no error message.
    bool Succeeded(const std::optional<ptree>& reply, const std::string& what)
    {
        if (!reply) {
            return false;
        }
        const bool success = reply->get("success", "") == "true";
        EXPECT_TRUE(success) << "client " << index << ": " << what << " failed: "
                             << reply->get("payload.errormsg", "(no errormsg)");
        EXPECT_FALSE(reply->get_child_optional("payload.errormsg")) << what;
        return success;
    }

    // The model is left alone. If a refused request changed something all the same, a later list
    // or the final look at the store shows it.
    void ExpectFailure(const std::string& command, const std::string& payload, const char* errormsg,
                       const char* exceptionId)
    {
        const auto reply = Call(command, payload);
        if (!reply) {
            return;
        }
        EXPECT_EQ(reply->get("success", ""), "false") << command << " " << payload;
        EXPECT_EQ(reply->get("payload.errormsg", ""), errormsg) << command << " " << payload;
        EXPECT_EQ(reply->get("payload.exceptionid", ""), exceptionId) << command << " " << payload;
    }

    void DoCreate()
    {
        JobModel job;
        job.name = prefix + std::to_string(sequence);
        Randomise(job);
        if (!Succeeded(Call("scheduler.createjob", JobPayload(job, StartTime(job.utcSeconds))), "create " + job.name)) {
            return;
        }
        // The id is known only once the event has come, and without it the job can't be modelled.
        // The client sends nothing more until then.
        const auto id = router.AwaitId(job.name);
        if (!id) {
            ADD_FAILURE() << "the created job " << job.name << " was never listed in an event";
            broken = true;
            return;
        }
        job.id = *id;
        // The job enters the model only here, after a success reply and with its id.
        EXPECT_TRUE(jobs.emplace(job.id, job).second) << "a new job got the id of another: " << job.id;
    }

    void DoCreateBadTime()
    {
        JobModel job;
        job.name = prefix + "refused-" + std::to_string(sequence);
        Randomise(job);
        // Noted before sending, so the final check covers the name whatever the reply is.
        refusedNames.push_back(job.name);
        ExpectFailure("scheduler.createjob", JobPayload(job, kBadTimes[Index(std::size(kBadTimes))]),
                      "Cannot create job", kSaveException);
    }

    // A modify sends every field, the name unchanged. One with an
    // impossible time must be refused and leave the job as it was.
    void DoModify(bool badTime)
    {
        auto stored = std::next(jobs.begin(), static_cast<long>(Index(jobs.size())));
        // A copy: it keeps the id and the name, and the model stays as it was if the request is
        // refused or fails.
        JobModel changed = stored->second;
        Randomise(changed);
        if (badTime) {
            ExpectFailure("scheduler.modifyjob", JobPayload(changed, kBadTimes[Index(std::size(kBadTimes))]),
                          "Cannot modify job", kSaveException);
            return;
        }
        if (Succeeded(Call("scheduler.modifyjob", JobPayload(changed, StartTime(changed.utcSeconds))),
                      "modify " + changed.name)) {
            // Only after success; the id is unchanged, so the map key still fits.
            stored->second = changed;
        }
    }

    void DoToggle()
    {
        auto stored = std::next(jobs.begin(), static_cast<long>(Index(jobs.size())));
        if (Succeeded(Call("scheduler.togglejob", IdPayload(stored->first)), "toggle " + stored->second.name)) {
            // The request carries no target state, so the model flips its own. One lost or doubled
            // toggle would therefore show in the next comparison.
            stored->second.active = !stored->second.active;
        }
    }

    void DoDelete()
    {
        auto stored = std::next(jobs.begin(), static_cast<long>(Index(jobs.size())));
        if (Succeeded(Call("scheduler.deletejob", IdPayload(stored->first)), "delete " + stored->second.name)) {
            // The id must be saved first, because erase invalidates the iterator.
            deletedIds.push_back(stored->first);
            jobs.erase(stored);
        }
    }

    // The list must show this client's jobs exactly as promised; the
    // others' jobs change meanwhile and are not looked at.
    void DoList()
    {
        // No other client changes these jobs, and this one has no other request open, so its own
        // part of the list must match exactly.
        const auto reply = Call("scheduler.getjoblist", "{}");
        if (!Succeeded(reply, "getjoblist")) {
            return;
        }
        std::set<std::string> listed;
        const auto list = reply->get_child_optional("payload.joblist");
        if (!list) {
            ADD_FAILURE() << "a job list reply without payload.joblist";
            return;
        }
        for (const auto& entry : *list) {
            const ptree& job = entry.second;
            const std::string name = job.get("name", "");
            if (name.compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            const std::string id = job.get("id", "");
            EXPECT_TRUE(listed.insert(id).second) << "listed twice: " << name;
            const auto model = jobs.find(id);
            if (model == jobs.end()) {
                ADD_FAILURE() << "client " << index << ": listed a job it does not have: " << name << " " << id;
                continue;
            }
            const JobModel& want = model->second;
            EXPECT_EQ(name, want.name);
            EXPECT_EQ(job.get("active", ""), want.active ? "true" : "false") << name;
            // A name that no profile has is accepted but listed as empty.
            EXPECT_EQ(job.get("scanprofile", ""), want.profile == kMissingProfile ? "" : want.profile) << name;
            EXPECT_EQ(job.get("frequency.type", ""), want.weekly ? "weekly" : "daily") << name;
            std::vector<std::string> days;
            if (const auto dayList = job.get_child_optional("frequency.days")) {
                for (const auto& day : *dayList) {
                    // In a property tree the elements of a JSON array are children without keys,
                    // so the day is the child's data.
                    days.push_back(day.second.data());
                }
            }
            EXPECT_EQ(days, DayNames(want.days)) << name;
            const std::string time = job.get("frequency.time", "");
            const std::string suffix = "T" + TimeOfDay(want.utcSeconds) + ".000Z";
            // Only the end is compared, as the listed date is free. The size test demands some
            // date before it and keeps the subtraction from wrapping below zero.
            EXPECT_TRUE(time.size() > suffix.size() && time.compare(time.size() - suffix.size(), suffix.size(), suffix) == 0)
                << name << ": listed at " << time << ", promised " << suffix;
        }
        // Ids that are unknown or listed twice were reported above, so with those checks passed an
        // equal count means that no job was left out.
        EXPECT_EQ(listed.size(), jobs.size()) << "client " << index << ": a promised job is missing from the list";
    }

    const int index;
    const int commands;
    // Each client has its own generator, used by its thread alone, so the other threads don't
    // disturb its sequence of rolls.
    std::mt19937 random;
    HostProcess& host;
    Router& router;
    const std::string prefix;
    // Shared by request ids, job names and unknown ids, and raised only in Call().
    long sequence = 0;
    long sent = 0;
    long replies = 0;
    long changeRequests = 0;
    // Set when a request can't be written, gets no reply, or creates a job that isn't listed.
    // Run() then stops, as the model can no longer be relied on.
    bool broken = false;
    // Changed only after success replies, by the client's own thread.
    std::map<std::string, JobModel> jobs;  // by id
    std::vector<std::string> deletedIds;
    std::vector<std::string> refusedNames;
};

TEST(ServeStress, SixteenClientsMixedCommandsLeaveExactlyThePromisedJobsInTheStore)
{
    const long commands = EnvironmentNumber("HALVEX_STRESS_COMMANDS", kDefaultCommands);
    const auto seed = static_cast<unsigned>(EnvironmentNumber("HALVEX_STRESS_SEED", std::random_device()()));
    // The interleaving differs run to run anyway; the seed replays each client's choices.
    std::cout << "commands " << commands << ", seed " << seed << " (HALVEX_STRESS_SEED)" << std::endl;
    SCOPED_TRACE("HALVEX_STRESS_SEED=" + std::to_string(seed));

    // The order of these three matters: they are destroyed in reverse, so the router stops its
    // reader while the host object still exists.
    TempFolder data;
    HostProcess host({"serve", "--data", data.Path()}, {{"TZ", std::string(kZone)}});
    Router router(host);
    router.Start();

    std::vector<std::unique_ptr<StressClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        // The remainder goes to the first clients: 100 commands give 6 each with 4 left over, so
        // clients 0 to 3 send 7, and 4 * 7 + 12 * 6 is 100.
        const long share = commands / kClients + (i < commands % kClients ? 1 : 0);
        clients.push_back(std::make_unique<StressClient>(i, static_cast<int>(share), seed + static_cast<unsigned>(i),
                                                         host, router));
    }
    std::vector<std::thread> threads;
    for (auto& client : clients) {
        // The lambda refers to the element inside the vector, so clients must be complete before
        // the first thread starts and must not grow afterwards.
        threads.emplace_back([&client] { client->Run(); });
    }
    for (auto& thread : threads) {
        // From here on the clients' models and counters can be read without locks.
        thread.join();
    }

    long sent = 0;
    long changeRequests = 0;
    for (const auto& client : clients) {
        EXPECT_FALSE(client->Broken());
        EXPECT_EQ(client->Replies(), client->Sent()) << "every request gets exactly one reply";
        sent += client->Sent();
        changeRequests += client->ChangeRequests();
    }
    EXPECT_EQ(sent, commands);
    // Failed changes are announced too: every change request, one event.
    EXPECT_TRUE(router.AwaitEvents(changeRequests)) << router.Events() << " events for " << changeRequests
                                                    << " change requests";

    // The input stays open until the events have been waited for, because the last events may come
    // after the last replies.
    host.CloseInput();
    EXPECT_EQ(host.Wait(std::chrono::seconds(120)), 0) << host.Errors().substr(0, 2000);
    // Once the reader has finished, the totals below can't change any more.
    router.Join();
    EXPECT_EQ(host.RemainingOutput(), "") << "the output ended in a torn line";
    EXPECT_EQ(router.ChangeReplies(), changeRequests);
    EXPECT_EQ(router.Events(), changeRequests) << "events beyond one per change request";
    // Catches lines that no other check counts, such as malformed ones.
    EXPECT_EQ(router.Lines(), sent + changeRequests) << "lines beyond the replies and events";

    std::map<std::string, JobModel> promised;
    for (const auto& client : clients) {
        for (const auto& [id, job] : client->Jobs()) {
            // Ids must be unique across clients, or one promise would hide another in the union.
            EXPECT_TRUE(promised.emplace(id, job).second) << "two clients hold the id " << id;
        }
        for (const auto& name : client->RefusedNames()) {
            EXPECT_FALSE(router.EverListed(name)) << "a refused create was stored: " << name;
        }
    }

    // The store holds a profile's file path, while the models hold the display name that was sent;
    // this map leads from one to the other.
    std::map<std::string, std::wstring> profilePaths;
    for (const auto& profile : Halvex::Utilities::ScanProfiles(StringUtilities::FromUtf8(data.Path() + "/profiles"))
                                   .GetAllProfiles()) {
        profilePaths[StringUtilities::ToUtf8(profile.name)] = profile.filePath;
    }
    for (const char* name : kProfiles) {
        if (name != std::string(kMissingProfile)) {
            // Stops the test here, since the lookup with [] further down would quietly insert an
            // empty path for an absent name.
            ASSERT_EQ(profilePaths.count(name), 1u) << "the sample profile " << name << " is missing";
        }
    }

    // Reads the folder itself rather than asking the host, which has ended by now, so what is
    // compared is what was really saved.
    Halvex::Utilities::SchedulerJobs store(StringUtilities::FromUtf8(data.Path()));
    std::set<std::string> seen;
    for (const auto& stored : store.ReloadJobs()) {
        const std::string id = StringUtilities::ToUtf8(stored.id);
        const std::string name = StringUtilities::ToUtf8(stored.name);
        EXPECT_TRUE(seen.insert(id).second) << "stored twice: " << id;
        const auto found = promised.find(id);
        if (found == promised.end()) {
            ADD_FAILURE() << "a job no success reply promised: " << name << " " << id;
            // There is no model to compare this job with, so the checks below are skipped for it.
            continue;
        }
        const JobModel& want = found->second;
        EXPECT_EQ(name, want.name) << id;
        EXPECT_EQ(stored.active, want.active) << name;
        EXPECT_EQ(stored.type, want.weekly ? 2u : 1u) << name;
        // The days are stored as sent: they don't move even when the local time of day falls past
        // midnight, as 20:00 UTC does.
        EXPECT_EQ(stored.days, want.days) << name;
        EXPECT_EQ(stored.scanProfile, want.profile == kMissingProfile ? L"" : profilePaths[want.profile]) << name;
        // Compared as text, in the local zone the host ran in.
        EXPECT_EQ(stored.time, StoredTime(want.utcSeconds)) << name << " at " << TimeOfDay(want.utcSeconds) << " UTC";
        EXPECT_EQ(stored.category, 0u) << name;
        EXPECT_TRUE(stored.visible && !stored.hidden) << name;
    }
    for (const auto& [id, job] : promised) {
        // The loop above finds stored jobs that were not promised, and this one finds promised
        // jobs that were not stored. Together they make the two sets equal.
        EXPECT_EQ(seen.count(id), 1u) << "a promised job is gone: " << job.name << " " << id;
    }
    std::cout << sent << " requests, " << changeRequests << " changes, " << promised.size() << " jobs stored at the end"
              << std::endl;
}

}  // namespace
