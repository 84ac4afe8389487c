// Create, modify, delete and toggle: every outcome's reply, log line and
// change event, through the real bus, job store (SQLite in a temporary data
// folder) and profiles; a counting wrapper around the store injects the
// failures that have no real cause.

#include "Exception.h"
#include "HvTime.h"
#include "MessageBusConnectorScheduler.h"
#include "PluginTestSupport.h"
#include "ScanProfiles.h"
#include "SchedulerJobErrors.h"
#include "SchedulerJobs.h"
#include "SignedLibrary.h"
#include "ScopedTimeZone.h"
#include "TempDataFolder.h"
#include "UiPasswordProtection.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Halvex::Utilities::HvTime;
using Halvex::Utilities::SchedulerJob;
using SchedulerTest::Command;
using SchedulerTest::CountingJobs;
using SchedulerTest::PayloadKeys;
using SchedulerTest::Received;
using SchedulerTest::TempDataFolder;
using SchedulerTest::TestConnector;
using SchedulerTest::Transcript;

namespace {

// Expected values of payload.exceptionid in failure replies. Create and modify share saveId, while
// toggle has two ids because the failure depends on which way the job was being switched. Some
// toggle failures carry no id at all, which their rows mark with a null.
const wchar_t* const saveId = L"statusArea.schedulerModal.cannotSaveScanJobException";
const wchar_t* const deleteId = L"statusArea.scheduler.cannotDeleteScheduledScanException";
const wchar_t* const disableId = L"statusArea.scheduler.cannotDisableScheduledScanException";
const wchar_t* const enableId = L"statusArea.scheduler.cannotEnableScheduledScanException";

// The date is pinned to 1601-01-01 so that two stored times differ by their time of day alone.
// StoredTime(8, 30) therefore compares equal to what the plug-in stores for a request whose local
// time is 08:30, whatever day the request names.
std::wstring StoredTime(unsigned hour, unsigned minute)
{
    return HvTime(1601, 1, 1, hour, minute, 0).ToHexString();
}

// Arguments are pasted into the JSON without escaping, so a caller that wants a quote or backslash
// in a value must pass it already escaped. The default time is in UTC and is converted to local
// time on its way into the store. A time that is not a full timestamp, such as "08:30", makes the
// conversion raise, and several tests use that as their failure.
std::wstring JobPayload(const std::wstring& id, const std::wstring& time = L"2024-05-06T06:30:00.000Z",
                       const std::wstring& name = L"Nightly")
{
    return L"{\"id\":\"" + id + L"\",\"name\":\"" + name +
           L"\",\"scanprofile\":\"Quick scan\",\"active\":\"true\","
           L"\"frequency\":{\"type\":\"weekly\",\"days\":[\"monday\",\"friday\"],\"time\":\"" +
           time + L"\"}}";
}

// One plug-in on a fresh data folder.
struct Env {
    // Members are initialised in the order of their declaration, not of this list. The time zone
    // and the data folder come first, so both are in place before the store, the profiles and the
    // plug-in are built. The store is held twice: directly, and behind the counting wrapper that
    // the plug-in gets.
    Env()
        : store(std::make_shared<Halvex::Utilities::SchedulerJobs>()),
          jobs(std::make_shared<CountingJobs>(store)),
          plugin(connector, MessageBusConnectorScheduler::MakeUiPasswordProtection, jobs,
                 std::make_shared<Halvex::Utilities::ScanProfiles>())
    {
        // The payload names the profile by its title, "Quick scan", while a stored job holds the
        // path of the profile's file. The path is kept here so that tests can check that
        // translation.
        profilePath = data.WriteProfile("quick.ini", "Quick scan");
    }

    // Writes through the store itself rather than the wrapper, so the setup is not counted and
    // cannot hit an injected failure. CreateJob fills in the id of the job it is given, and the
    // returned copy carries that id for use in requests.
    SchedulerJob StoreJob(bool active)
    {
        SchedulerJob job;
        job.name = L"Stored";
        job.type = 1;
        job.active = active;
        job.visible = true;
        job.time = StoredTime(10, 0);
        store->CreateJob(job);
        return job;
    }

    // Call this after the jobs a test needs are stored, because StoreJob writes to the same
    // database and would fail too. Reads must still work afterwards, since the change event and
    // ListedIds load the jobs again.
    void RefuseWrites() { SchedulerTest::RefuseWritesTo(data.path.string() + "/jobs.db"); }

    // Reads past the wrapper, like StoreJob, so checking the result does not alter the call counts
    // under test. The order is the store's own, which the event's list has to match.
    std::vector<std::wstring> ListedIds()
    {
        std::vector<std::wstring> ids;
        for (const SchedulerJob& job : store->ReloadJobs()) {
            ids.push_back(job.id);
        }
        return ids;
    }

    // The sign follows the POSIX convention: "UTC-2" is two hours ahead of UTC. A request for
    // 06:30Z is thus stored as 08:30. Fixing the zone keeps the expected times independent of the
    // machine that runs the test.
    ScopedTimeZone zone{"UTC-2"};
    TempDataFolder data;
    std::shared_ptr<TestConnector> connector = std::make_shared<TestConnector>();
    // The same store that the wrapper forwards to, used for setup and for checking results without
    // being counted.
    std::shared_ptr<Halvex::Utilities::SchedulerJobs> store;
    std::shared_ptr<CountingJobs> jobs;
    MessageBusConnectorScheduler plugin;
    Transcript transcript{connector};
    std::wstring profilePath;
    std::wstring id;  // the id the row's request names
};

// Tells what follows the row's prefix in the log line: the whole request as JSON, or just the id.
// None means that the command must log nothing, which holds for some failures as well as for
// successes.
enum class LogLineKind { None, RequestJson, Id };

// One outcome of one command. The test runs each row on its own Env, so a refused database or an
// injected fault cannot reach the next row, and rows may be added or reordered freely.
struct Row {
    const char* name;
    // Sets up the cause and gives the request.
    std::function<std::shared_ptr<IMessage>(Env&)> arrange;
    const wchar_t* exceptionId;  // null: absent
    const wchar_t* errorMessage;  // null: success
    // When this is None the prefix is not read and stays null. With Id, the request must be built
    // by WithId, which records the id that the log line is compared with.
    LogLineKind logKind;
    const wchar_t* logPrefix;
    // Exact counts for the operations named here; others are not checked. A count of 0 states that
    // the handler gave up before reaching the store, and 1 with an error states that the store
    // itself refused.
    std::vector<std::pair<std::string, int>> storeCalls;
};

std::shared_ptr<IMessage> WithId(Env& env, const wchar_t* command, const std::wstring& id)
{
    // Remembered for the log check, which has no other way to learn the id that the row's function
    // picked. The id goes into the JSON unescaped.
    env.id = id;
    return Command(command, L"{\"id\":\"" + id + L"\"}");
}

// The call counts separate failures that look alike to the client. A bad time and a refused write
// both answer "Cannot create job", but the first leaves CreateJob at 0 calls and the second at 1.
// For modify, the conversion comes before LoadJob, so a bad time leaves both of its counts at 0.
const Row rows[] = {
    // Create.
    {"create succeeds",
     [](Env&) { return Command(L"scheduler.createjob", JobPayload(L"")); },
     nullptr, nullptr, LogLineKind::None, nullptr, {{"CreateJob", 1}}},
    {"create: the conversion raises",
     [](Env&) { return Command(L"scheduler.createjob", JobPayload(L"", L"08:30")); },
     saveId, L"Cannot create job", LogLineKind::RequestJson, L"Cannot create job. Message: ", {{"CreateJob", 0}}},
    {"create: the database refuses writes",
     [](Env& env) {
         env.RefuseWrites();
         return Command(L"scheduler.createjob", JobPayload(L""));
     },
     saveId, L"Cannot create job", LogLineKind::RequestJson, L"Cannot create job. Message: ", {{"CreateJob", 1}}},
    {"create: allocation fails in the store",
     [](Env& env) {
         // The wrapper counts the call before it raises, hence the expected count of 1.
         // std::bad_alloc derives from std::exception, so the handler answers it like any other
         // store failure.
         env.jobs->FailOn("CreateJob", [] { throw std::bad_alloc(); });
         return Command(L"scheduler.createjob", JobPayload(L""));
     },
     saveId, L"Cannot create job", LogLineKind::RequestJson, L"Cannot create job. Message: ", {{"CreateJob", 1}}},
    // Modify.
    {"modify succeeds",
     [](Env& env) { return Command(L"scheduler.modifyjob", JobPayload(env.StoreJob(false).id)); },
     nullptr, nullptr, LogLineKind::None, nullptr, {{"LoadJob", 1}, {"ModifyJob", 1}}},
    {"modify: the conversion raises",
     [](Env& env) { return Command(L"scheduler.modifyjob", JobPayload(env.StoreJob(false).id, L"garbage")); },
     saveId, L"Cannot modify job", LogLineKind::RequestJson, L"Cannot modify job. Message: ",
     {{"LoadJob", 0}, {"ModifyJob", 0}}},
    {"modify: LoadJob raises for an unknown id",
     [](Env&) { return Command(L"scheduler.modifyjob", JobPayload(L"no-such-job")); },
     saveId, L"Cannot modify job", LogLineKind::RequestJson, L"Cannot modify job. Message: ",
     {{"LoadJob", 1}, {"ModifyJob", 0}}},
    {"modify: an empty id goes to LoadJob",
     [](Env&) { return Command(L"scheduler.modifyjob", JobPayload(L"")); },
     saveId, L"Cannot modify job", LogLineKind::RequestJson, L"Cannot modify job. Message: ",
     {{"LoadJob", 1}, {"ModifyJob", 0}}},
    {"modify: the database refuses writes",
     [](Env& env) {
         // The job has to be stored before writes are refused. LoadJob still succeeds on the
         // read-only path, so the failure comes from ModifyJob and both operations are called
         // once.
         const std::wstring id = env.StoreJob(false).id;
         env.RefuseWrites();
         return Command(L"scheduler.modifyjob", JobPayload(id));
     },
     saveId, L"Cannot modify job", LogLineKind::RequestJson, L"Cannot modify job. Message: ",
     {{"LoadJob", 1}, {"ModifyJob", 1}}},
    // The store's limits: the reply says which, nothing is stored.
    {"create: the name is longer than the store allows",
     [](Env&) {
         // 1025 characters is one more than the limit of 1024. CreateJob is still called once,
         // which shows that the length is checked by the store and not by the conversion.
         return Command(L"scheduler.createjob",
                        JobPayload(L"", L"2024-05-06T06:30:00.000Z", std::wstring(1025, L'n')));
     },
     saveId, L"Cannot create job: the job's name is longer than 1024 characters", LogLineKind::RequestJson,
     L"Cannot create job. Message: ", {{"CreateJob", 1}}},
    {"modify: the name is longer than the store allows",
     [](Env& env) {
         // The stored job has a short name, so LoadJob succeeds and the limit is met in ModifyJob,
         // when the new name of 1025 characters arrives.
         return Command(L"scheduler.modifyjob",
                        JobPayload(env.StoreJob(false).id, L"2024-05-06T06:30:00.000Z", std::wstring(1025, L'n')));
     },
     saveId, L"Cannot modify job: the job's name is longer than 1024 characters", LogLineKind::RequestJson,
     L"Cannot modify job. Message: ", {{"LoadJob", 1}, {"ModifyJob", 1}}},
    // Delete.
    {"delete succeeds",
     [](Env& env) { return WithId(env, L"scheduler.deletejob", env.StoreJob(true).id); },
     nullptr, nullptr, LogLineKind::None, nullptr, {{"DeleteJob", 1}}},
    {"delete: the id is empty",
     [](Env& env) { return WithId(env, L"scheduler.deletejob", L""); },
     deleteId, L"Cannot find job to delete", LogLineKind::None, nullptr, {{"DeleteJob", 0}}},
    {"delete: the id is absent",
     [](Env&) { return Command(L"scheduler.deletejob", L"{\"name\":\"x\"}"); },
     deleteId, L"Cannot find job to delete", LogLineKind::None, nullptr, {{"DeleteJob", 0}}},
    {"delete: DeleteJob raises for an unknown id",
     [](Env& env) { return WithId(env, L"scheduler.deletejob", L"no-such-job"); },
     deleteId, L"Cannot delete job", LogLineKind::Id, L"Cannot delete job with Id: ", {{"DeleteJob", 1}}},
    {"delete: the database refuses writes",
     [](Env& env) {
         const std::wstring id = env.StoreJob(true).id;
         env.RefuseWrites();
         return WithId(env, L"scheduler.deletejob", id);
     },
     deleteId, L"Cannot delete job", LogLineKind::Id, L"Cannot delete job with Id: ", {{"DeleteJob", 1}}},
    // Toggle.
    {"toggle succeeds",
     [](Env& env) { return WithId(env, L"scheduler.togglejob", env.StoreJob(true).id); },
     nullptr, nullptr, LogLineKind::None, nullptr, {{"ToggleJob", 1}}},
    {"toggle: the id is empty",
     [](Env& env) { return WithId(env, L"scheduler.togglejob", L""); },
     nullptr, L"Cannot find job to toggle", LogLineKind::None, nullptr, {{"ToggleJob", 0}}},
    {"toggle: the id is absent",
     [](Env&) { return Command(L"scheduler.togglejob", L"{}"); },
     nullptr, L"Cannot find job to toggle", LogLineKind::None, nullptr, {{"ToggleJob", 0}}},
    {"toggle: disabling fails (deactivate_error)",
     [](Env& env) {
         // The job starts active, so toggling it means disabling it, and the failed write must be
         // reported with disableId. The next row starts from an inactive job and expects enableId.
         const std::wstring id = env.StoreJob(true).id;
         env.RefuseWrites();
         return WithId(env, L"scheduler.togglejob", id);
     },
     disableId, L"Cannot disable job", LogLineKind::None, nullptr, {{"ToggleJob", 1}}},
    {"toggle: enabling fails (activate_error)",
     [](Env& env) {
         const std::wstring id = env.StoreJob(false).id;
         env.RefuseWrites();
         return WithId(env, L"scheduler.togglejob", id);
     },
     enableId, L"Cannot enable job", LogLineKind::None, nullptr, {{"ToggleJob", 1}}},
    {"toggle: ToggleJob raises another std::exception (unknown id)",
     [](Env& env) { return WithId(env, L"scheduler.togglejob", L"no-such-job"); },
     nullptr, L"Cannot toggle job", LogLineKind::Id, L"Cannot toggle job with Id: ", {{"ToggleJob", 1}}},
    {"toggle: an id of blanks is not empty and goes to the store",
     [](Env& env) { return WithId(env, L"scheduler.togglejob", L"   "); },
     nullptr, L"Cannot toggle job", LogLineKind::Id, L"Cannot toggle job with Id: ", {{"ToggleJob", 1}}},
};

// Failures are followed by the change event just as successes are, so both take the same path
// through this loop. ASSERT is used where a later line indexes into the result; it ends the whole
// test, and the remaining rows are then not run.
TEST(ChangingCommands, EveryOutcomeGivesItsReplyThenTheChangeEvent)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Env env;
        const std::shared_ptr<IMessage> request = row.arrange(env);
        // Drops whatever the setup logged or sent, so that the counts below cover the request
        // alone. This has to stay between arrange and Send.
        env.connector->TakeLines();
        env.connector->recordingBus->TakeSent();
        const std::vector<Received> received = env.transcript.Send(env.plugin, request);

        // What the plug-in sent: exactly one reply, then one event.
        const auto sent = env.connector->recordingBus->TakeSent();
        ASSERT_EQ(sent.size(), 2u);
        // The client matches a reply to its request by this value, so it must repeat the id of the
        // request message, which is not the job's id in the payload.
        EXPECT_EQ(sent[0]->GetValue(L"replyto"), request->GetValue(L"id"));
        EXPECT_EQ(sent[1]->GetValue(L"address"), L"service.scheduler");
        ASSERT_EQ(received.size(), 2u);
        ASSERT_EQ(received[0].kind, Received::Reply);
        ASSERT_EQ(received[1].kind, Received::Event);
        // Compares the pointers: the client got the very message that the plug-in put on the bus,
        // not a second one with the same content.
        EXPECT_EQ(received[0].message, sent[0]);

        const auto& reply = received[0].message;
        if (row.errorMessage == nullptr) {
            EXPECT_EQ(reply->GetValue(L"success"), L"true");
            EXPECT_TRUE(PayloadKeys(reply).empty()) << "a successful reply carries nothing from the handler";
        } else {
            EXPECT_EQ(reply->GetValue(L"success"), L"false");
            // The whole key list is compared, including its order, so an extra field in the
            // payload fails the test as surely as a missing one.
            const std::vector<std::wstring> keys = row.exceptionId
                                                       ? std::vector<std::wstring>{L"exceptionid", L"errormsg"}
                                                       : std::vector<std::wstring>{L"errormsg"};
            EXPECT_EQ(PayloadKeys(reply), keys);
            // GetValue gives an empty string for a path that is absent, which is why a row without
            // an exception id compares with "".
            EXPECT_EQ(reply->GetValue(L"payload.exceptionid"), row.exceptionId ? row.exceptionId : L"");
            EXPECT_EQ(reply->GetValue(L"payload.errormsg"), row.errorMessage);
        }

        const auto lines = env.connector->TakeLines();
        if (row.logKind == LogLineKind::None) {
            EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines.empty() ? L"" : lines[0].text);
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, 4);
            // With Id the line ends in the bare job id. Otherwise it ends in the full request
            // text, so that a failed create or modify can be understood from the log.
            const std::wstring detail = row.logKind == LogLineKind::Id ? env.id : request->ToJson();
            EXPECT_EQ(lines[0].text, row.logPrefix + detail);
        }

        const auto& event = received[1].message;
        EXPECT_EQ(event->GetValue(L"payload.msg"), L"joblistchanged");
        std::vector<std::wstring> listed;
        // An empty job list arrives as a node without children, so the loop adds nothing and the
        // result must match an empty store. Array elements have empty keys in a property tree,
        // hence the use of entry.second.
        if (const auto list = event->GetTree().get_child_optional(L"payload.joblist")) {
            for (const auto& entry : *list) {
                listed.push_back(entry.second.get<std::wstring>(L"id"));
            }
        }
        // The comparison is with the store after the command, so it holds for failures too: a
        // refused delete still lists the job, and a successful one no longer does.
        EXPECT_EQ(listed, env.ListedIds()) << "the event lists the jobs as the store now holds them";

        for (const auto& [operation, count] : row.storeCalls) {
            EXPECT_EQ(env.jobs->Calls(operation), count) << operation;
        }
    }
}

// The handler turns exceptions derived from std::exception into its own replies and then sends the
// event. Anything else passes through it, skips the event, and is answered by the dispatcher with
// its general text.
TEST(ChangingCommands, ExceptionsOfOtherTypesLeaveTheHandlerWithoutReplyOrEvent)
{
    Env env;
    const std::wstring id = env.StoreJob(true).id;
    // An int is not a std::exception, so the handler's own error replies do not apply.
    env.jobs->FailOn("ToggleJob", [] { throw 42; });
    env.connector->recordingBus->TakeSent();
    const auto received = env.transcript.Send(env.plugin, Command(L"scheduler.togglejob", L"{\"id\":\"" + id + L"\"}"));
    // The one message sent is the dispatcher's answer; no change event.
    const auto sent = env.connector->recordingBus->TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->GetValue(L"payload.errormsg"), L"Internal error");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, sent[0]);
    // The wrapper raised instead of forwarding the call, so the job keeps the active state it was
    // stored with.
    EXPECT_TRUE(env.store->LoadJob(id).active);
}

// A support library that cannot be loaded surfaces as the loader's own
// exception out of the first call into it. Every command's log line names
// the file and why, from the loader's texts alone; the replies keep their
// fixed texts.
TEST(ChangingCommands, ALibraryThatCannotBeLoadedIsNamedInTheLogLine)
{
    using Halvex::Utilities::Exception;
    // The expected sentence combines the path from the exception's message with a reason chosen by
    // its error code. The loader's original wording, "Error loading the binary", does not appear
    // in it.
    const std::wstring refused = L"cannot load the support library /opt/halvex/libhalvex-system.so: its signature "
                                 L"(.sig beside it) is missing or does not match it";
    const auto binary = [] {
        throw Exception(L"Error loading the binary: /opt/halvex/libhalvex-system.so", ERROR_INVALID_IMAGE_HASH,
                        {L"Source\\DelayHook", 1});
    };
    // A missing function takes the other form: the message is kept and the code is appended.
    // ERROR_PROC_NOT_FOUND is 127, which gives "(ErrorCode: 127)" in the toggle case below.
    const auto function = [] {
        throw Exception(L"Error loading the function: ToLower", ERROR_PROC_NOT_FOUND, {L"Source\\DelayHook", 1});
    };
    struct Case {
        const char* name;
        // The store operation that raises. For modify this is LoadJob, the first store call the
        // handler makes, so ModifyJob is not reached.
        const char* operation;
        std::function<void()> fault;
        const wchar_t* command;
        bool withJobId;
        const wchar_t* errorMessage;
        std::wstring logLine;  // '|' stands for the job's id or the request text
        // Chooses what replaces the '|' in logLine: the stored job's id when true, the request's
        // JSON when false.
        bool logsId;
    };
    // The last case has no '|', because the dispatcher logs the command's name instead of the
    // request; its line is compared as it stands.
    const Case cases[] = {
        {"create", "CreateJob", binary, L"scheduler.createjob", false, L"Cannot create job",
         L"Cannot create job. Message: |; " + refused, false},
        {"modify", "LoadJob", binary, L"scheduler.modifyjob", true, L"Cannot modify job",
         L"Cannot modify job. Message: |; " + refused, false},
        {"delete", "DeleteJob", binary, L"scheduler.deletejob", true, L"Cannot delete job",
         L"Cannot delete job with Id: |; " + refused, true},
        {"toggle, a missing function", "ToggleJob", function, L"scheduler.togglejob", true, L"Cannot toggle job",
         L"Cannot toggle job with Id: |; Error loading the function: ToLower (ErrorCode: 127)", true},
        {"list, which the dispatcher answers", "ReloadJobs", binary, L"scheduler.getjoblist", false,
         L"Internal error", L"Command scheduler.getjoblist failed: " + refused, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Env env;
        const std::wstring id = env.StoreJob(true).id;
        const std::shared_ptr<IMessage> request =
            row.withJobId ? Command(row.command, JobPayload(id)) : Command(row.command, JobPayload(L""));
        // Set after StoreJob and on the wrapper, so the stored job exists and the fault strikes
        // inside the plug-in.
        env.jobs->FailOn(row.operation, row.fault);
        env.connector->TakeLines();
        env.connector->recordingBus->TakeSent();
        const auto received = env.transcript.Send(env.plugin, request);
        // The number of messages differs between the cases, as the list command sends no change
        // event. The answer is the first one in both situations.
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received[0].message->GetValue(L"payload.errormsg"), row.errorMessage);

        const auto lines = env.connector->TakeLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].level, 4);
        // Splits the template around the marker. "Cannot delete job with Id: |; cannot load..."
        // becomes the text before the bar, the id, and the rest from "; " on. The search runs on
        // the template, before the id or request is inserted.
        const std::size_t bar = row.logLine.find(L'|');
        const std::wstring expected = bar == std::wstring::npos ? row.logLine
                                                                : row.logLine.substr(0, bar) +
                                                                      (row.logsId ? id : request->ToJson()) +
                                                                      row.logLine.substr(bar + 1);
        EXPECT_EQ(lines[0].text, expected);
    }
}

// A modify is a load, a change and a write back. Fields that the payload does not know must
// survive it, so the stored job gets distinctive values in them, such as 7 and 9, that would show
// up if they were reset.
TEST(ChangingCommands, ModifyCopiesTheSixPayloadFieldsEmptiesDataAndKeepsTheRest)
{
    Env env;
    SchedulerJob stored;
    stored.name = L"Old name";
    stored.extraText = L"extra";
    stored.data = L"scanprofile=quick.ini";
    stored.arguments = L"/CUSTOM";
    stored.category = 0;
    stored.type = 1;
    stored.extraNumber1 = 7;
    stored.active = false;
    stored.days = 0;
    stored.time = StoredTime(10, 0);
    stored.visible = true;
    stored.hidden = false;
    stored.scanProfile = L"";
    stored.extraNumber2 = 9;
    env.store->CreateJob(stored);

    const auto received = env.transcript.Send(env.plugin, Command(L"scheduler.modifyjob", JobPayload(stored.id)));
    ASSERT_FALSE(received.empty());
    ASSERT_EQ(received[0].message->GetValue(L"success"), L"true");

    // Starts from the stored job and changes just what the request should change. Anything not
    // assigned below, the id included, must come back as it was.
    SchedulerJob expected = stored;
    expected.name = L"Nightly";
    expected.active = true;
    expected.scanProfile = env.profilePath;
    expected.type = 2;
    // 34 is 32 + 2, one bit for each of the two days in the payload, Monday and Friday.
    expected.days = 34;
    // 06:30 UTC in the payload plus the two hours of the test's zone.
    expected.time = StoredTime(8, 30);
    expected.data = L"";
    // Checks first what the handler passed to the store, then what the database gives back, so a
    // failure shows on which side a field was lost.
    EXPECT_TRUE(env.jobs->lastModified == expected);
    EXPECT_TRUE(env.store->LoadJob(stored.id) == expected);
    EXPECT_EQ(env.store->ReloadJobs().size(), 1u);
}

// The payload's id plays no part in a create: the store picks its own. Sending SQL text as the id
// also shows that the table survives, since the job can be read back afterwards.
TEST(ChangingCommands, CreateStoresTheConvertedJobUnderANewId)
{
    Env env;
    const auto received =
        env.transcript.Send(env.plugin, Command(L"scheduler.createjob", JobPayload(L"'; DROP TABLE jobs; --")));
    ASSERT_FALSE(received.empty());
    ASSERT_EQ(received[0].message->GetValue(L"success"), L"true");
    const auto all = env.store->ReloadJobs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].id, L"'; DROP TABLE jobs; --");
    EXPECT_EQ(all[0].name, L"Nightly");
    EXPECT_EQ(all[0].scanProfile, env.profilePath);
    EXPECT_EQ(all[0].days, 34u);
    EXPECT_EQ(all[0].time, StoredTime(8, 30));
    // The payload holds no arguments, so this value is supplied by the plug-in when it creates a
    // job. A modify keeps the stored arguments instead.
    EXPECT_EQ(all[0].arguments, L"/STARTMINIMIZED");
}

// Create and modify are the commands that log the full request, and the password travels in that
// same request. The bad time "08:30" forces both into the failure that writes the line.
TEST(ChangingCommands, ALogLineNeverCarriesThePassword)
{
    Env env;
    Halvex::Utilities::UiPasswordProtection::SetPassword(L"hunter2-secret", 0x80000);
    for (const wchar_t* command : {L"scheduler.createjob", L"scheduler.modifyjob"}) {
        // Built from raw JSON because the auth block sits beside the payload, at the top level of
        // the message.
        const auto request = Halvex::Utilities::Message::FromJson(
            std::wstring(L"{\"command\":\"") + command +
            L"\",\"auth\":{\"password\":\"hunter2-secret\"},\"payload\":" + JobPayload(L"x", L"08:30") + L"}");
        const auto received = env.transcript.Send(env.plugin, request);
        ASSERT_FALSE(received.empty());
        // The password opened the command, and the conversion then failed.
        EXPECT_EQ(received[0].message->GetValue(L"payload.errormsg"),
                  std::wstring(command) == L"scheduler.createjob" ? L"Cannot create job" : L"Cannot modify job");
    }
    const auto lines = env.connector->Lines();
    // One line for each of the two commands. Without this check an empty log would satisfy the
    // loop below.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.text.find(L"hunter2"), std::wstring::npos) << testing::PrintToString(line.text);
        // Proves that the request text is really in the line, so that the missing password is due
        // to its removal and not to a line without the request.
        EXPECT_NE(line.text.find(L"08:30"), std::wstring::npos) << "the line carries the request";
    }
}

TEST(ChangingCommands, HostileIdsTouchNothingButTheirOwnJob)
{
    Env env;
    const SchedulerJob first = env.StoreJob(true);
    const SchedulerJob second = env.StoreJob(false);
    // The ids cover quoting, paths, SQL, format specifiers and great length. The last two are
    // built from a real id with a wildcard added, and would hit the first job if the store matched
    // by pattern. The quotes in the first entry are escaped for JSON, because the text is pasted
    // into the payload.
    const std::wstring hostile[] = {
        L"\\\"quoted\\\"", L"../../jobs.db", L"' OR '1'='1", L"1; DELETE FROM jobs; --", L"%s%n%x",
        std::wstring(10000, L'x'), first.id + L"%", first.id.substr(0, first.id.size() / 2) + L"*",
    };
    const std::vector<SchedulerJob> before = env.store->ReloadJobs();
    for (const std::wstring& id : hostile) {
        for (const wchar_t* command : {L"scheduler.togglejob", L"scheduler.deletejob"}) {
            const auto received = env.transcript.Send(env.plugin, Command(command, L"{\"id\":\"" + id + L"\"}"));
            // The failure reply and the change event that follows it.
            ASSERT_EQ(received.size(), 2u);
            EXPECT_EQ(received[0].message->GetValue(L"success"), L"false") << testing::PrintToString(id);
        }
        const auto received = env.transcript.Send(env.plugin, Command(L"scheduler.modifyjob", JobPayload(id)));
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0].message->GetValue(L"payload.errormsg"), L"Cannot modify job");
    }
    const std::vector<SchedulerJob> after = env.store->ReloadJobs();
    // Both jobs must still exist, in the same order and with every field equal, after three
    // commands for each hostile id.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[0] == before[0]);
    EXPECT_TRUE(after[1] == before[1]);

    // The job a request names is the only one it changes.
    env.transcript.Send(env.plugin, Command(L"scheduler.togglejob", L"{\"id\":\"" + second.id + L"\"}"));
    // before[0] is the first job, as the store lists jobs in the order they were created here.
    EXPECT_TRUE(env.store->LoadJob(first.id) == before[0]);
    EXPECT_TRUE(env.store->LoadJob(second.id).active);
}

}  // namespace

namespace {

// Four threads create five jobs each and ask for the list after each create, all on one plug-in
// and one store. That makes 4 * 5 * 2 = 40 replies and 20 stored jobs.
TEST(ChangingCommands, ConcurrentRequestsEachGetOneReply)
{
    Env env;
    constexpr int threads = 4;
    constexpr int jobsPerThread = 5;
    std::atomic<int> replies{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < jobsPerThread; ++i) {
                for (const wchar_t* command : {L"scheduler.createjob", L"scheduler.getjoblist"}) {
                    // Local to the request and captured by reference, so the reply has to arrive
                    // before Request returns. Reading it right after the call relies on that.
                    int answers = 0;
                    env.connector->bus->Request(Command(command, JobPayload(L"")), *env.plugin.GetHandler(),
                                                [&](std::shared_ptr<IMessage> reply) {
                                                    ++answers;
                                                    if (reply->GetValue(L"success") != L"true") {
                                                        ++failures;
                                                    }
                                                });
                    replies += answers;
                    // Catches a request that got no reply as well as one that got several. The
                    // total alone could hide one of each.
                    if (answers != 1) {
                        ++failures;
                    }
                }
            }
        });
    }
    // The workers capture locals of this test by reference, so they must all have ended before the
    // results are read and the locals go away.
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(replies.load(), threads * jobsPerThread * 2);
    EXPECT_EQ(env.store->ReloadJobs().size(), static_cast<std::size_t>(threads * jobsPerThread));
}

}  // namespace
