#include "HostProcess.h"
#include "ProfileFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using boost::property_tree::ptree;
using testing::HasSubstr;

namespace {

// In a TZ value the sign counts westwards, so -05:30 is a zone five and a half hours ahead of UTC.
const HostProcess::Environment kZone = {{"TZ", "XST-05:30"}};

std::string CreateLine(const std::string& id, const std::string& name, const std::string& time = "2024-03-04T03:00:00.000Z")
{
    return "{\"id\":\"" + id + "\",\"command\":\"scheduler.createjob\",\"payload\":{\"name\":\"" + name +
           "\",\"scanprofile\":\"Full scan\",\"active\":\"true\",\"frequency\":{\"type\":\"weekly\","
           "\"days\":[\"monday\",\"friday\"],\"time\":\"" + time + "\"}}}\n";
}

// Serves the commands whose payload is just a job's id; an empty jobId is still sent, as an empty
// text.
std::string IdLine(const std::string& id, const std::string& command, const std::string& jobId)
{
    return "{\"id\":\"" + id + "\",\"command\":\"" + command + "\",\"payload\":{\"id\":\"" + jobId + "\"}}\n";
}

std::string ListLine(const std::string& id)
{
    return "{\"id\":\"" + id + "\",\"command\":\"scheduler.getjoblist\"}\n";
}

// A message without a joblist gives no jobs, just as an empty list does. Where the two must be
// told apart, the tests read "payload.joblist" with "?" as the default.
std::vector<ptree> Jobs(const ptree& message)
{
    std::vector<ptree> jobs;
    if (const auto list = message.get_child_optional("payload.joblist")) {
        for (const auto& entry : *list) {
            jobs.push_back(entry.second);
        }
    }
    return jobs;
}

// Keeps the order in which the host listed the days, which the comparisons rely on.
std::vector<std::string> Days(const ptree& job)
{
    std::vector<std::string> days;
    if (const auto list = job.get_child_optional("frequency.days")) {
        for (const auto& day : *list) {
            days.push_back(day.second.data());
        }
    }
    return days;
}

// A file layer over the system's own whose syncs of a log take half a
// second: a change made through it is written to the log, then seen by
// readers only that long after, as on a slow disk.
struct SlowSyncFiles {
    static constexpr const char* kName = "slow-sync";

    SlowSyncFiles()
    {
        if (sqlite3_vfs_find(kName) != nullptr) {
            return;
        }
        system = sqlite3_vfs_find(nullptr);
        layer = *system;
        layer.zName = kName;
        layer.pNext = nullptr;
        layer.xOpen = &Open;
        sqlite3_vfs_register(&layer, 0);
    }

    static int Open(sqlite3_vfs* /*vfs*/, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        const int code = system->xOpen(system, name, file, flags, outFlags);
        if (code == SQLITE_OK && file->pMethods != nullptr && (flags & SQLITE_OPEN_WAL) != 0) {
            systemMethods = file->pMethods;
            slowMethods = *file->pMethods;
            slowMethods.xSync = &Sync;
            file->pMethods = &slowMethods;
        }
        return code;
    }

    static int Sync(sqlite3_file* file, int flags)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return systemMethods->xSync(file, flags);
    }

    static inline sqlite3_vfs* system = nullptr;
    static inline sqlite3_vfs layer{};
    static inline const sqlite3_io_methods* systemMethods = nullptr;
    static inline sqlite3_io_methods slowMethods{};
};

// Keeps one data folder for the whole test while hosts come and go, so that a second Start finds
// the jobs of the first.
class Serve : public testing::Test {
protected:
    // The new host is started before the pointer lets go of the old one. A test that must not have
    // both on the same folder ends the old host first.
    void Start() { host = std::make_unique<HostProcess>(std::vector<std::string>{"serve", "--data", data.Path()}, kZone); }

    // Takes the next line whatever it is, reply or event. When none comes, the test is marked
    // failed and the empty tree lets the caller's own checks run on with their defaults.
    ptree Next()
    {
        const auto line = host->ReadLine();
        if (!line) {
            ADD_FAILURE() << "no line from the host; stderr: " << host->Errors();
            return ptree();
        }
        return ParseJsonLine(*line);
    }

    // The reply to a request, checked to answer requestId.
    ptree Reply(const std::string& requestId)
    {
        ptree reply = Next();
        // An event has no "replyto" and reads as "" here, so an event that nobody expected fails
        // at this point.
        EXPECT_EQ(reply.get("replyto", ""), requestId) << "a reply other than the one expected came first";
        return reply;
    }

    // Must be called after each change that announces itself; an event left unread would be taken
    // for the next reply.
    ptree Event()
    {
        ptree event = Next();
        EXPECT_EQ(event.get("address", ""), "service.scheduler");
        EXPECT_EQ(event.get("payload.msg", ""), "joblistchanged");
        return event;
    }

    // Also proves that nothing else was waiting: a stray line before the reply fails the check in
    // Reply.
    std::vector<ptree> List(const std::string& requestId)
    {
        host->Write(ListLine(requestId));
        const ptree reply = Reply(requestId);
        EXPECT_EQ(reply.get("success", ""), "true");
        return Jobs(reply);
    }

    // Declared before host, so that the host is destroyed first and the folder outlives it.
    TempFolder data;
    std::unique_ptr<HostProcess> host;
};

TEST_F(Serve, ScriptedSessionRepliesThenAnnouncesEachChange)
{
    Start();
    EXPECT_TRUE(List("list-0").empty());

    host->Write(CreateLine("create-1", "Weekly full"));
    const ptree created = Reply("create-1");
    EXPECT_EQ(created.get("success", ""), "true");
    EXPECT_EQ(created.get("command", ""), "scheduler.createjob");
    EXPECT_FALSE(created.get_child_optional("payload.errormsg"));
    // The reply was read first and the event second; the other order would have failed in Reply.
    ASSERT_EQ(Jobs(Event()).size(), 1u);

    auto jobs = List("list-1");
    ASSERT_EQ(jobs.size(), 1u);
    // The id and the time are kept as the host listed them, for the requests that follow.
    const std::string id = jobs[0].get("id", "");
    const std::string listedTime = jobs[0].get("frequency.time", "");
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(jobs[0].get("name", ""), "Weekly full");
    EXPECT_EQ(jobs[0].get("active", ""), "true");
    EXPECT_EQ(jobs[0].get("scanprofile", ""), "Full scan");
    EXPECT_EQ(jobs[0].get("frequency.type", ""), "weekly");
    EXPECT_EQ(Days(jobs[0]), (std::vector<std::string>{"monday", "friday"}));
    // 03:00 UTC is 08:30 in a zone 5:30 ahead; listed again on today's date.
    EXPECT_THAT(listedTime, testing::EndsWith("T03:00:00.000Z"));

    // Sends back the time exactly as listed. If the zone were applied in one direction only, the
    // time listed next would be off by 5:30.
    host->Write("{\"id\":\"modify-1\",\"command\":\"scheduler.modifyjob\",\"payload\":{\"id\":\"" + id +
                "\",\"name\":\"Renamed\",\"scanprofile\":\"Quick scan\",\"active\":\"true\",\"frequency\":{"
                "\"type\":\"weekly\",\"days\":[\"tuesday\"],\"time\":\"" + listedTime + "\"}}}\n");
    EXPECT_EQ(Reply("modify-1").get("success", ""), "true");
    Event();
    jobs = List("list-2");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].get("id", ""), id);
    EXPECT_EQ(jobs[0].get("name", ""), "Renamed");
    EXPECT_EQ(jobs[0].get("scanprofile", ""), "Quick scan");
    EXPECT_EQ(Days(jobs[0]), std::vector<std::string>{"tuesday"});
    EXPECT_EQ(jobs[0].get("frequency.time", ""), listedTime) << "a listed time sent back must store the same time";

    // The job was stored active, so the first toggle must switch it off and the second on again.
    for (const char* expected : {"false", "true"}) {
        host->Write(IdLine("toggle", "scheduler.togglejob", id));
        EXPECT_EQ(Reply("toggle").get("success", ""), "true");
        const auto after = Jobs(Event());
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].get("active", ""), expected);
    }

    host->Write(IdLine("delete-1", "scheduler.deletejob", id));
    EXPECT_EQ(Reply("delete-1").get("success", ""), "true");
    // An empty text means that the list is there and holds nothing; a missing list would give "?".
    EXPECT_EQ(Event().get("payload.joblist", "?"), "");

    // One request that must fail, and whether a joblistchanged event still follows the failure
    // reply.
    struct Failure {
        const char* name;
        std::string line;
        const char* errormsg;
        const char* exceptionId;  // empty: none expected
        bool announces;
    };
    // The scheduler's own commands announce the list even when they fail, while an unknown command
    // gives a reply alone. The store is empty by now, so each such event must list no jobs.
    const Failure failures[] = {
        {"delete of a deleted job", IdLine("f", "scheduler.deletejob", id), "Cannot delete job",
         "statusArea.scheduler.cannotDeleteScheduledScanException", true},
        {"toggle without id", IdLine("f", "scheduler.togglejob", ""), "Cannot find job to toggle", "", true},
        {"modify of an unknown job", IdLine("f", "scheduler.modifyjob", "no-such-job"), "Cannot modify job",
         "statusArea.schedulerModal.cannotSaveScanJobException", true},
        {"create with an impossible time", CreateLine("f", "Bad", "garbage"), "Cannot create job",
         "statusArea.schedulerModal.cannotSaveScanJobException", true},
        {"unknown command", "{\"id\":\"f\",\"command\":\"scheduler.nothing\"}\n", "Unknown command", "", false},
    };
    for (const auto& row : failures) {
        host->Write(row.line);
        const ptree reply = Reply("f");
        EXPECT_EQ(reply.get("success", ""), "false") << row.name;
        EXPECT_EQ(reply.get("payload.errormsg", ""), row.errormsg) << row.name;
        // A reply without an exceptionid reads as "", which is how the rows that expect none are
        // matched.
        EXPECT_EQ(reply.get("payload.exceptionid", ""), row.exceptionId) << row.name;
        // A wrong value here would not go unnoticed: the event would be read as the reply of the
        // next row.
        if (row.announces) {
            EXPECT_EQ(Event().get("payload.joblist", "?"), "") << row.name;
        }
    }
    EXPECT_TRUE(List("list-end").empty()) << "the next line after a failure must be the next reply";
    host->CloseInput();
    EXPECT_EQ(host->Wait(), 0);
    // Only the standard error carries this longer form with the message; the client's reply held
    // the short text. It is read after Wait, when it is complete.
    EXPECT_THAT(host->Errors(), HasSubstr("Cannot create job. Message: "));
}

TEST_F(Serve, TwoHundredRequestsAtOnceGiveTwoHundredRepliesAndEventsInTheOrderOfTheChanges)
{
    Start();
    std::string burst;
    std::set<std::string> ids;
    // Each job has its own request id, so a lost, repeated or foreign reply shows when the two
    // sets are compared.
    for (int i = 0; i < 200; ++i) {
        const std::string id = "burst-" + std::to_string(i);
        ids.insert(id);
        burst += CreateLine(id, "Job " + std::to_string(i));
    }
    host->Write(burst);
    std::set<std::string> answered;
    // A client keeps the list of the last event it heard: an event whose
    // list was read before another change, sent after that change's event,
    // would leave it with fewer jobs than are stored.
    std::vector<std::size_t> listedByEvent;
    // Holds 1, 2, 3 and so on: the nth event must list n jobs. Events listing 1, 3, 2 would mean
    // that an older list was sent after a newer one.
    std::vector<std::size_t> inTheOrderOfTheChanges;
    // 200 replies and 200 events. They may interleave, so each line is sorted by whether it has a
    // "replyto".
    for (int i = 0; i < 400; ++i) {
        const auto line = host->ReadLine();
        ASSERT_TRUE(line) << "only " << i << " lines came";
        const ptree message = ParseJsonLine(*line);
        if (message.get_child_optional("replyto")) {
            EXPECT_EQ(message.get("success", ""), "true") << *line;
            EXPECT_TRUE(answered.insert(message.get("replyto", "")).second) << "a second reply: " << *line;
        } else {
            EXPECT_EQ(message.get("payload.msg", ""), "joblistchanged") << line->substr(0, 200);
            listedByEvent.push_back(Jobs(message).size());
            inTheOrderOfTheChanges.push_back(listedByEvent.size());
            // Replies may run ahead of events but not the other way round: at no point may there
            // have been more events than replies.
            EXPECT_LE(listedByEvent.size(), answered.size()) << "an event came before its reply";
        }
    }
    EXPECT_EQ(answered, ids);
    EXPECT_EQ(listedByEvent, inTheOrderOfTheChanges) << "the jobs each event listed, in the order they came";
    EXPECT_EQ(List("count").size(), 200u);
    host->CloseInput();
    EXPECT_EQ(host->Wait(), 0);
    // List has read the last line due, so anything left here would be an extra one.
    EXPECT_EQ(host->RemainingOutput(), "");
}

TEST_F(Serve, AChangeElsewhereThatUndoesTheHostsOwnIsAnnounced)
{
    Start();
    host->Write(CreateLine("c", "Undone"));
    ASSERT_EQ(Reply("c").get("success", ""), "true");
    const auto created = Jobs(Event());
    ASSERT_EQ(created.size(), 1u);
    const std::string id = created[0].get("id", "");
    // A second host on the same folder, so that both work on one store.
    HostProcess other({"serve", "--data", data.Path()}, kZone);
    other.Write(ListLine("ready"));
    // Waits for a reply, so that the other host is known to be serving before the rounds begin.
    // Its later lines are drained but not looked at.
    ASSERT_TRUE(other.ReadLine());

    // The job is disabled here and at once enabled again by the other host,
    // before this host has looked at the store for either write: its
    // clients last heard of the job disabled, so they must hear of it
    // enabled, though the store then holds the list it held before.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        host->Write(IdLine("off", "scheduler.togglejob", id));
        ASSERT_EQ(Reply("off").get("success", ""), "true");
        other.Write(IdLine("on", "scheduler.togglejob", id));
        std::string active;
        // The event for the host's own change, with the job disabled, usually comes first and is
        // passed over; the loop ends with the one that shows the job enabled.
        while (active != "true") {
            const auto line = host->ReadLine(std::chrono::seconds(20));
            ASSERT_TRUE(line) << "the job enabled elsewhere was never announced; stderr: " << host->Errors();
            const ptree event = ParseJsonLine(*line);
            ASSERT_EQ(event.get("payload.msg", ""), "joblistchanged") << *line;
            const auto jobs = Jobs(event);
            ASSERT_EQ(jobs.size(), 1u) << *line;
            active = jobs[0].get("active", "");
        }
        // Reply inside List would fail on another event here, so the round must have ended with
        // the enabling one.
        EXPECT_EQ(List("after-" + std::to_string(round))[0].get("active", ""), "true");
    }
    other.CloseInput();
    EXPECT_EQ(other.Wait(), 0);
    host->CloseInput();
    EXPECT_EQ(host->Wait(), 0);
}

// The profiles folder as the host set it up, with the sample profiles;
// full-scan.ini is "Full scan", the profile of the jobs of CreateLine.
std::filesystem::path ProfilesOf(const TempFolder& data)
{
    return std::filesystem::u8path(data.Path()) / "profiles";
}

// Waits until both of the file's times are more than 4 s in the past: a
// read from then on is one that the support libraries trust, and keep what
// it read until the file's version changes (3 s, bench/README.md).
void WaitUntilSettled(const std::filesystem::path& file)
{
    for (;;) {
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0) << file;
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const auto nanoseconds = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
        if (nanoseconds(now) - std::max(nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)) > 4000000000) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

class ServeProfiles : public Serve {
protected:
    // Starts the host (or binary, given args after its name) with one job
    // of "Full scan".
    void StartWithAJob(const std::vector<std::string>& args = {}, const std::string& binary = HOST_BINARY)
    {
        if (args.empty()) {
            Start();
        } else {
            host = std::make_unique<HostProcess>(args, kZone, binary);
        }
        host->Write(CreateLine("c", "Profiled"));
        ASSERT_EQ(Reply("c").get("success", ""), "true");
        ASSERT_EQ(Jobs(Event()).size(), 1u);
        // The host's read of the list for the create's own write, let pass:
        // done after the first change below, it would announce that change
        // whether or not the profiles were watched.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    // The profile name of the one job of the next line, which must be a
    // "joblistchanged" event; the host has a generous while to notice.
    std::string AnnouncedProfile()
    {
        const auto line = host->ReadLine(std::chrono::seconds(60));
        if (!line) {
            ADD_FAILURE() << "no event came; stderr: " << host->Errors();
            return "<no event>";
        }
        const ptree event = ParseJsonLine(*line);
        EXPECT_EQ(event.get("payload.msg", ""), "joblistchanged") << *line;
        const auto jobs = Jobs(event);
        if (jobs.size() != 1) {
            ADD_FAILURE() << "not the one job: " << *line;
            return "<not one job>";
        }
        return jobs[0].get("scanprofile", "");
    }

    void Stop()
    {
        host->CloseInput();
        EXPECT_EQ(host->Wait(), 0);
        EXPECT_EQ(host->RemainingOutput(), "") << "an event for nothing listed";
        EXPECT_EQ(host->Errors(), "");
    }
};

TEST_F(ServeProfiles, AProfileFileEditedWhileServeRunsIsAnnouncedWithItsNewName)
{
    StartWithAJob();
    const auto file = ProfilesOf(data) / "full-scan.ini";
    // Listed once the file has settled, the name is one the host keeps: the
    // edit must be seen past that, by the file's times alone.
    WaitUntilSettled(file);
    ASSERT_EQ(List("settled")[0].get("scanprofile", ""), "Full scan");
    OverwriteInPlace(file, ProfileText("Deep scan"));
    EXPECT_EQ(AnnouncedProfile(), "Deep scan");
    EXPECT_EQ(List("edited")[0].get("scanprofile", ""), "Deep scan");

    // Writes in the folder that change no listed name: no event. They are
    // given a while to be looked at before the next change, whose event
    // must be the next line.
    OverwriteInPlace(file, ProfileText("Deep scan"));
    WriteWhole(ProfilesOf(data) / "spare.ini", ProfileText("Spare scan"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Replaced by a rename, as the store writes its files.
    WriteWhole(ProfilesOf(data) / "full-scan.new", ProfileText("Full scan"));
    std::filesystem::rename(ProfilesOf(data) / "full-scan.new", file);
    EXPECT_EQ(AnnouncedProfile(), "Full scan");
    Stop();
}

TEST_F(ServeProfiles, AProfilesFolderRemovedMadeAgainOrSwappedIsWatchedAfresh)
{
    StartWithAJob();
    const auto profiles = ProfilesOf(data);
    const auto other = std::filesystem::u8path(data.Path()) / "other-profiles";
    struct Step {
        const char* name;
        std::function<void()> change;
        const char* announced;
    };
    const Step steps[] = {
        {"the profiles folder removed", [&] { std::filesystem::remove_all(profiles); }, ""},
        // Made after serve started: watched from then on.
        {"a profiles folder made, then a profile written in it",
         [&] {
             std::filesystem::create_directory(profiles);
             WriteWhole(profiles / "full-scan.ini", ProfileText("New scan"));
         },
         "New scan"},
        {"the profiles folder swapped for another at once",
         [&] {
             std::filesystem::create_directory(other);
             WriteWhole(other / "full-scan.ini", ProfileText("Other scan"));
             ASSERT_EQ(::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, profiles.c_str(), RENAME_EXCHANGE), 0)
                 << std::strerror(errno);
         },
         "Other scan"},
        {"a profile of the folder swapped in edited",
         [&] { OverwriteInPlace(profiles / "full-scan.ini", ProfileText("Final scan")); }, "Final scan"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(AnnouncedProfile(), step.announced);
    }
    Stop();
}

// A profiles folder that may not be read lists no profile names; one that
// may be read again lists them again and is watched afresh, without a
// warning that its changes go unannounced.
TEST_F(ServeProfiles, AProfilesFolderMadeUnreadableAndReadableAgainIsAnnouncedEachTime)
{
    std::vector<std::string> args{"serve", "--data", data.Path()};
    std::string binary = HOST_BINARY;
    // As root, the host runs as another user, whom the folder's mode binds.
    if (::geteuid() == 0) {
        if (!std::filesystem::exists(kSetpriv)) {
            GTEST_SKIP() << "as root, this needs " << kSetpriv << " to run the host as another user";
        }
        ASSERT_EQ(::chown(data.Path().c_str(), kNobody, kNobody), 0) << std::strerror(errno);
        binary = AsNobody(args);
    }
    StartWithAJob(args, binary);
    const std::string profiles = ProfilesOf(data).u8string();
    ASSERT_EQ(::chmod(profiles.c_str(), 0), 0) << std::strerror(errno);
    EXPECT_EQ(AnnouncedProfile(), "");
    ASSERT_EQ(::chmod(profiles.c_str(), 0755), 0) << std::strerror(errno);
    EXPECT_EQ(AnnouncedProfile(), "Full scan");
    // Watched again: an edit in it is announced.
    OverwriteInPlace(ProfilesOf(data) / "full-scan.ini", ProfileText("Deep scan"));
    EXPECT_EQ(AnnouncedProfile(), "Deep scan");
    Stop();
}

// Told of a change elsewhere by the write of its log, serve must not take
// the jobs it reads at once for the change: readers see it only once the
// log is synced. It is announced when it can be seen.
TEST_F(Serve, AChangeElsewhereThatIsSlowToSyncIsAnnounced)
{
    Start();
    host->Write(CreateLine("c", "Slow"));
    ASSERT_EQ(Reply("c").get("success", ""), "true");
    const auto created = Jobs(Event());
    ASSERT_EQ(created.size(), 1u);
    ASSERT_EQ(created[0].get("active", ""), "true");
    const std::string id = created[0].get("id", "");

    const SlowSyncFiles slow;
    sqlite3* elsewhere = nullptr;
    ASSERT_EQ(sqlite3_open_v2((data.Path() + "/jobs.db").c_str(), &elsewhere, SQLITE_OPEN_READWRITE,
                              SlowSyncFiles::kName),
              SQLITE_OK);
    sqlite3_busy_timeout(elsewhere, 30000);
    const std::string change = "PRAGMA synchronous = FULL; UPDATE jobs SET active = 0 WHERE id = '" + id + "'";
    ASSERT_EQ(sqlite3_exec(elsewhere, change.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(elsewhere);
    // Kept open until the event has come: closing could write the database
    // file again, a second write for serve to look at.
    const auto line = host->ReadLine(std::chrono::seconds(20));
    sqlite3_close(elsewhere);
    ASSERT_TRUE(line) << "the change made elsewhere was never announced; stderr: " << host->Errors();
    const ptree event = ParseJsonLine(*line);
    ASSERT_EQ(event.get("payload.msg", ""), "joblistchanged") << *line;
    const auto jobs = Jobs(event);
    ASSERT_EQ(jobs.size(), 1u) << *line;
    EXPECT_EQ(jobs[0].get("active", ""), "false");
    host->CloseInput();
    EXPECT_EQ(host->Wait(), 0);
}

TEST_F(Serve, BadLinesGetAFailureReplyAndTheHostGoesOn)
{
    // 5,000 objects opened and none closed. The row expects the depth as the reason, so it has to
    // be noticed before the missing ends are.
    std::string deepObjects;
    for (int i = 0; i < 5000; ++i) {
        deepObjects += "{\"a\":";
    }
    struct BadLine {
        const char* name;
        std::string bytes;
        const char* reason;
        const char* replyTo;
    };
    // The id u1 in the line with invalid UTF-8 is not given back. The padding of the last row is 1
    // MiB by itself, so the text around it takes the line over that size.
    const BadLine cases[] = {
        {"not JSON", "hello there", "not a JSON object", ""},
        {"broken JSON", "{\"command\": \"scheduler.getjoblist\"", "not valid JSON", ""},
        {"an array", "[{\"command\":\"scheduler.getjoblist\"}]", "JSON array", ""},
        {"no command", "{\"id\":\"n1\",\"payload\":{}}", "no \"command\"", "n1"},
        {"an object as id", "{\"id\":{\"a\":\"1\"},\"command\":\"scheduler.getjoblist\"}", "\"id\" is not a text", ""},
        {"an array as id", "{\"id\":[\"1\"],\"command\":\"scheduler.deletejob\"}", "\"id\" is not a text", ""},
        {"invalid UTF-8", "{\"id\":\"u1\",\"command\":\"scheduler.getjoblist\",\"x\":\"\xC3\x28\"}", "UTF-8", ""},
        {"5,000 nested brackets", std::string(5000, '['), "nested deeper", ""},
        {"5,000 nested objects", deepObjects, "nested deeper", ""},
        {"a line over 1 MiB", "{\"command\":\"scheduler.getjoblist\",\"pad\":\"" + std::string(1 << 20, 'a') + "\"}",
         "longer than", ""},
    };
    Start();
    int n = 0;
    for (const auto& row : cases) {
        host->Write(row.bytes + "\n");
        const ptree reply = Next();
        EXPECT_EQ(reply.get("success", ""), "false") << row.name;
        EXPECT_THAT(reply.get("payload.errormsg", ""), HasSubstr(row.reason)) << row.name;
        EXPECT_EQ(reply.get("replyto", ""), row.replyTo) << row.name;
        // A fresh id for the list after each row, so that a late or doubled reply cannot pass for
        // this one.
        const std::string after = "after-" + std::to_string(n++);
        EXPECT_TRUE(List(after).empty()) << row.name;
    }
    host->CloseInput();
    EXPECT_EQ(host->Wait(), 0);
}

TEST_F(Serve, KilledDuringABurstLosesNoJobItHadAnswered)
{
    ::signal(SIGPIPE, SIG_IGN);
    Start();
    std::string burst;
    for (int i = 0; i < 300; ++i) {
        burst += CreateLine("kill-" + std::to_string(i), "Kill " + std::to_string(i));
    }
    // Writes from a thread of its own, so that replies are read while the burst is still going in.
    // The host is killed meanwhile, hence MayClose.
    std::thread writer([&] { host->Write(burst, HostProcess::MayClose); });
    std::set<std::string> answered;
    // Notes the job that a successful reply stands for: "kill-12" without its first five
    // characters is "12", and the job is stored as "Kill 12". Events and failures are passed over.
    auto take = [&](const std::string& line) {
        const ptree message = ParseJsonLine(line);
        const std::string replyTo = message.get("replyto", "");
        if (!replyTo.empty() && message.get("success", "") == "true") {
            answered.insert("Kill " + replyTo.substr(5));
        }
    };
    // 40 answers out of 300 are enough to have something to lose, with much of the burst still to
    // be served.
    while (answered.size() < 40) {
        const auto line = host->ReadLine();
        ASSERT_TRUE(line);
        take(*line);
    }
    host->Signal(SIGKILL);
    EXPECT_EQ(host->Wait(), 128 + SIGKILL);
    // Joined after Wait: with the host gone, the write can no longer be held up by a full pipe.
    writer.join();
    // Every whole line the host wrote before it died counts.
    const std::string rest = host->RemainingOutput();
    // Drops a last line cut short by the kill. With no line break at all, rfind gives npos, and
    // adding 1 wraps it to 0, so that nothing is taken.
    for (const auto& line : SplitLines(rest.substr(0, rest.rfind('\n') + 1))) {
        take(line);
    }
    host.reset();

    Start();
    // May hold more than was answered, since a job can be stored and the host killed before its
    // reply got out. Names are unique in the burst, so a repeated one means a job stored twice.
    std::set<std::string> stored;
    for (const auto& job : List("after-kill")) {
        EXPECT_TRUE(stored.insert(job.get("name", "")).second) << "stored twice: " << job.get("name", "");
    }
    // Checked in this direction only: what was answered must be stored, not the reverse.
    for (const auto& name : answered) {
        EXPECT_EQ(stored.count(name), 1u) << name << " was answered but is gone";
    }
    // The store must still take changes after the kill, not just be readable.
    host->Write(CreateLine("again", "After the kill"));
    EXPECT_EQ(Reply("again").get("success", ""), "true");
    Event();
    EXPECT_EQ(List("final").size(), stored.size() + 1);
}

TEST_F(Serve, EndOfInputAndStopSignalsEndCleanlyAfterWhatIsInFlight)
{
    struct Ending {
        const char* name;
        int signalNumber;  // 0: end of input
    };
    // The rounds share the data folder, so later hosts start with the jobs of the earlier ones.
    for (const Ending& row : {Ending{"end of input", 0}, Ending{"SIGTERM", SIGTERM}, Ending{"SIGINT", SIGINT}}) {
        Start();
        // Waits until the host answers, so that the signal finds it serving and not still
        // starting.
        List("up");
        std::string burst;
        for (int i = 0; i < 20; ++i) {
            burst += CreateLine("end-" + std::to_string(i), "End");
        }
        host->Write(burst);
        if (row.signalNumber == 0) {
            host->CloseInput();
        } else {
            host->Signal(row.signalNumber);
        }
        EXPECT_EQ(host->Wait(), 0) << row.name << "; stderr: " << host->Errors();
        const std::string rest = host->RemainingOutput();
        // Nothing at all is fine too, as a signal may come before the first reply of the burst.
        EXPECT_TRUE(rest.empty() || rest.back() == '\n') << row.name << ": a torn last line";
        int replies = 0;
        for (const auto& line : SplitLines(rest)) {
            replies += ParseJsonLine(line).get_child_optional("replyto") ? 1 : 0;
        }
        // After a signal the count is left open, because requests may still be unread in the pipe.
        // After the end of input, each of the 20 was written before the close and must be
        // answered.
        if (row.signalNumber == 0) {
            EXPECT_EQ(replies, 20) << "end of input must serve every request read";
        }
        host.reset();
    }
}

TEST_F(Serve, NamesWithDeleteAndOtherControlCharactersComeBackUnchanged)
{
    // The JSON writer escapes C0 characters; DEL is written as it is. C1
    // characters and the line and paragraph separators are escaped too, so
    // that readers splitting lines at them (as some JSON-lines readers do)
    // see one line; every one of them must reach the client unchanged.
    Start();
    // The doubled backslashes put JSON escapes on the line, so the host's reader makes the
    // characters and its writer has to deal with them.
    host->Write(CreateLine("c", "A\\u007fB\\u0085C\\u001bD\\u2028E\\u2029F\\u009fG"));
    ASSERT_EQ(Reply("c").get("success", ""), "true");
    // The literals are split because a hex escape takes every hex digit after it: "\x7fB" would be
    // one escape, not DEL and a B.
    const std::string expected = "A\x7f" "B\xc2\x85" "C\x1b" "D\xe2\x80\xa8" "E\xe2\x80\xa9" "F\xc2\x9f" "G";
    // Read as a raw line instead of through Event, since parsing would undo the very escapes that
    // are checked here.
    const auto eventLine = host->ReadLine();
    ASSERT_TRUE(eventLine);
    // The UTF-8 bytes of U+0085, U+009F, U+2028 and U+2029, and the escape character itself.
    for (const char* raw : {"\xc2\x85", "\xc2\x9f", "\xe2\x80\xa8", "\xe2\x80\xa9", "\x1b"}) {
        EXPECT_EQ(eventLine->find(raw), std::string::npos) << "raw bytes in the line: " << *eventLine;
    }
    EXPECT_THAT(*eventLine, HasSubstr("A\x7f" "B\\u0085C"));
    const auto announced = Jobs(ParseJsonLine(*eventLine));
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].get("name", ""), expected);
    const auto listed = List("l");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].get("name", ""), expected);
}

TEST_F(Serve, AStopEndsAHostWhoseOutputNobodyReadsAfterTheGraceOrASecondSignal)
{
    // Jobs with long names make every list reply longer than a page.
    constexpr std::size_t longJobs = 20;
    Start();
    for (std::size_t i = 0; i < longJobs; ++i) {
        const std::string id = "long-" + std::to_string(i);
        host->Write(CreateLine(id, std::string(1000, 'n')));
        ASSERT_EQ(Reply(id).get("success", ""), "true");
        Event();
    }
    // This host only fills the store. It is ended before others are started on the folder.
    host->CloseInput();
    ASSERT_EQ(host->Wait(), 0);

    // secondSignal chooses between cutting the wait short and letting it run out; message is what
    // the host must say in each case.
    struct Ending {
        const char* name;
        bool secondSignal;
        const char* message;
    };
    for (const Ending& row : {Ending{"second signal", true, "stopped at once on a second stop signal"},
                              Ending{"grace ran out", false, "did not finish within 10 seconds"}}) {
        HostProcess stuck({"serve", "--data", data.Path()}, kZone, HOST_BINARY, HostProcess::Output::Unread);
        std::string lists;
        // 20 lists of over 20,000 bytes come to more than 400,000, which a pipe of the usual 64
        // KiB cannot hold.
        for (int i = 0; i < 20; ++i) {
            lists += ListLine("l" + std::to_string(i));
        }
        stuck.Write(lists);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The signal must find the host blocked in a write. Sent earlier, it could meet a host
        // that still finishes normally and exits 0.
        while (!stuck.OutputPipeFull() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(stuck.OutputPipeFull()) << row.name << ": the host never filled its output";

        stuck.Signal(SIGTERM);
        if (row.secondSignal) {
            // Leaves the host time to take the first signal before the second one comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stuck.Signal(SIGINT);
        }
        // The host has to end by itself with 1. The grace of 10 seconds lies well within the 60
        // that Wait allows before it kills.
        EXPECT_EQ(stuck.Wait(), 1) << row.name;
        EXPECT_THAT(stuck.Errors(), HasSubstr(row.message)) << row.name;
    }

    // Nothing stored was harmed: the next host lists the jobs.
    Start();
    EXPECT_EQ(List("after").size(), longJobs);
}

TEST(ServePlugin, AHostThatCannotLoadThePluginSaysSoInOneLineAndExitsOne)
{
    struct Layout {
        const char* name;
        std::string pluginContent;  // empty: no plug-in file at all
    };
    std::ifstream systemLibrary(SYSTEM_LIBRARY, std::ios::binary);
    // A real shared library, loadable but without the plug-in's entry point, to stand in the
    // plug-in's place.
    const std::string notAPlugin((std::istreambuf_iterator<char>(systemLibrary)), std::istreambuf_iterator<char>());
    // An empty content would turn the last layout into the first, where no plug-in file is
    // written.
    ASSERT_FALSE(notAPlugin.empty());
    const Layout layouts[] = {
        {"missing plug-in", ""},
        {"not a library", "this is not a shared library\n"},
        {"a library without GetMBPlugin", notAPlugin},
    };
    for (const auto& row : layouts) {
        TempFolder root;
        const auto bin = std::filesystem::path(root.Path()) / "bin";
        std::filesystem::create_directories(bin);
        // The host is copied into a tree of its own, so that it does not find the working plug-in
        // of the build.
        std::filesystem::copy_file(HOST_BINARY, bin / "scheduler-host");
        // The host finds the support libraries beside the plug-in, as when
        // installed; only the plug-in is missing or broken.
        const auto lib = std::filesystem::path(root.Path()) / "lib";
        std::filesystem::create_directories(lib);
        // Each library goes with its .sig file, so that the plug-in is the only thing wrong with
        // the tree.
        for (const std::string library : {SYSTEM_LIBRARY, PRODUCT_LIBRARY}) {
            for (const std::string& file : {library, library + ".sig"}) {
                std::filesystem::copy_file(file, lib / std::filesystem::path(file).filename());
            }
        }
        if (!row.pluginContent.empty()) {
            std::ofstream(std::filesystem::path(root.Path()) / "lib" / "libSchedulerPlugin.so", std::ios::binary)
                << row.pluginContent;
        }
        for (const char* command : {"serve", "list"}) {
            HostProcess host({command, "--data", root.Path() + "/data"}, {}, (bin / "scheduler-host").string());
            // Ends the input at once: a serve that started after all would then stop by itself and
            // fail on its exit code, without waiting for the timeout.
            host.CloseInput();
            EXPECT_EQ(host.Wait(), 1) << row.name << ", " << command;
            const auto lines = SplitLines(host.Errors());
            // Has to stop the test when it fails, because the next check reads the first line.
            ASSERT_EQ(lines.size(), 1u) << row.name << ", " << command << ": " << host.Errors();
            EXPECT_THAT(lines[0], HasSubstr("plug-in")) << row.name;
            EXPECT_EQ(host.RemainingOutput(), "") << row.name;
        }
    }
}

// A signed library of the set in the place of another (of another version,
// say) passes its check but lacks what the host calls in it: the first such
// call fails, and the line says which function could not be loaded.
TEST(ServePlugin, ASignedLibraryLackingAFunctionTheHostCallsIsNamedInOneLine)
{
    TempFolder root;
    const auto bin = std::filesystem::path(root.Path()) / "bin";
    const auto lib = std::filesystem::path(root.Path()) / "lib";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(lib);
    std::filesystem::copy_file(HOST_BINARY, bin / "scheduler-host");
    for (const std::string library : {SYSTEM_LIBRARY, PLUGIN_LIBRARY}) {
        for (const std::string& file : {library, library + ".sig"}) {
            std::filesystem::copy_file(file, lib / std::filesystem::path(file).filename());
        }
    }
    // The product library's name, the system library's signed bytes.
    const std::string product = std::filesystem::path(PRODUCT_LIBRARY).filename().string();
    std::filesystem::copy_file(SYSTEM_LIBRARY, lib / product);
    std::filesystem::copy_file(SYSTEM_LIBRARY + std::string(".sig"), lib / (product + ".sig"));
    for (const char* command : {"serve", "list", "profiles"}) {
        HostProcess host({command, "--data", root.Path() + "/data"}, {}, (bin / "scheduler-host").string());
        host.CloseInput();
        EXPECT_EQ(host.Wait(), 1) << command;
        const auto lines = SplitLines(host.Errors());
        ASSERT_EQ(lines.size(), 1u) << command << ": " << host.Errors();
        EXPECT_THAT(lines[0], HasSubstr("Error loading the function: ")) << command;
        EXPECT_THAT(lines[0], HasSubstr("(ErrorCode: ")) << command;
        EXPECT_EQ(host.RemainingOutput(), "") << command;
    }
}

}  // namespace
