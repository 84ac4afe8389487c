// The built libSchedulerPlugin.so as a host uses it: loaded with dlopen,
// created through its one export, driven through the real bus against the
// real support libraries on a temporary data folder.

#include "IMessageBusConnectorBasePlugin.h"
#include "MessageBusConnectorBasePlugin.h"
#include "PluginTestSupport.h"
#include "ScopedTimeZone.h"
#include "TempDataFolder.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Halvex::Utilities::IMessageBusCallbackConnector;
using Halvex::Utilities::IMessageBusConnectorBasePlugin;
using SchedulerTest::Command;
using SchedulerTest::PayloadKeys;
using SchedulerTest::Received;
using SchedulerTest::TempDataFolder;
using SchedulerTest::TestConnector;
using SchedulerTest::Transcript;

namespace {

using Factory = std::shared_ptr<IMessageBusConnectorBasePlugin> (*)(std::shared_ptr<IMessageBusCallbackConnector>);

// The export has C++ linkage, so dlsym needs its mangled name. That name encodes the function name
// and the parameter type but not the return type. If the parameter changes, the lookup in SetUp
// fails; if only the return type changes, the symbol is still found and the call through Factory
// goes wrong, so keep Factory in step by hand.
const char* const factoryName = "_Z11GetMBPluginSt10shared_ptrIN6Halvex9Utilities28IMessageBusCallbackConnectorEE";

// Loads the library and builds a fresh plug-in for each test. Requests go to that plug-in and
// Transcript gives back what came of them, in order, so Change and List can check the number of
// messages as well as their contents.
class LoadedPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves the library's undefined functions here, so a missing symbol fails with
        // dlerror's text at load and not in the middle of a test. RTLD_LOCAL keeps the library's
        // symbols from serving libraries loaded later.
        library = dlopen(SCHEDULER_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        factory = reinterpret_cast<Factory>(dlsym(library, factoryName));
        ASSERT_NE(factory, nullptr) << dlerror();
        plugin = factory(connector);
        ASSERT_NE(plugin, nullptr);
    }
    void TearDown() override
    {
        // The plug-in's code, its destructor included, lives in the library, so the last pointer
        // must go before dlclose. Pointers held by a test body are already gone, since its locals
        // end before TearDown runs.
        plugin.reset();
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so library may still be
        // null here.
        if (library != nullptr) {
            dlclose(library);
        }
    }

    // Sends command with payload and expects a reply followed by the event.
    std::shared_ptr<IMessage> Change(const std::wstring& command, const std::wstring& payload)
    {
        // Each change command must give exactly two messages, the reply and then the event, and
        // that holds for failed commands too. With any other count the function returns the first
        // message or null, so callers check for null before they read the reply.
        const auto received = transcript.Send(*plugin, Command(command, payload));
        EXPECT_EQ(received.size(), 2u) << testing::PrintToString(command);
        // This function returns a value, so it cannot use the ASSERT macros; the early return
        // keeps received[1] from being read when it is not there.
        if (received.size() != 2u) {
            return received.empty() ? nullptr : received[0].message;
        }
        EXPECT_EQ(received[0].kind, Received::Reply);
        EXPECT_EQ(received[1].kind, Received::Event);
        EXPECT_EQ(received[1].message->GetValue(L"payload.msg"), L"joblistchanged");
        return received[0].message;
    }

    boost::property_tree::wptree List()
    {
        // Listing changes nothing, so it gives one message and no event.
        const auto received = transcript.Send(*plugin, Command(L"scheduler.getjoblist", L"{}"));
        EXPECT_EQ(received.size(), 1u);
        if (received.empty()) {
            return {};
        }
        EXPECT_EQ(received[0].message->GetValue(L"success"), L"true");
        // A missing joblist and an empty one both come back as an empty tree. A test that must
        // tell them apart looks at the payload keys instead.
        const auto list = received[0].message->GetTree().get_child_optional(L"payload.joblist");
        return list ? *list : boost::property_tree::wptree();
    }

    // In a POSIX zone string the sign is reversed: UTC-2 is two hours ahead of UTC, so 06:30Z is
    // 08:30 local time. A conversion missing on one side would show as a shift of two hours.
    // Declared first, the zone is in place before SetUp and is the last member to go.
    ScopedTimeZone zone{"UTC-2"};
    TempDataFolder data;
    std::shared_ptr<TestConnector> connector = std::make_shared<TestConnector>();
    Transcript transcript{connector};
    void* library = nullptr;
    Factory factory = nullptr;
    std::shared_ptr<IMessageBusConnectorBasePlugin> plugin;
};

TEST_F(LoadedPlugin, ExportedFactoryMakesAPluginThatAnswersTheListRequest)
{
    EXPECT_TRUE(plugin->FirstHostCheck());
    EXPECT_TRUE(plugin->SecondHostCheck());
    EXPECT_EQ(plugin->PluginId(), L"SchedulerPlugin");
    EXPECT_EQ(plugin->GetCallbackConnector(), connector);

    const auto received = transcript.Send(*plugin, Command(L"scheduler.getjoblist", L"{}"));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message->GetValue(L"success"), L"true");
    // The joblist key must be there even when no job is stored.
    EXPECT_EQ(PayloadKeys(received[0].message), std::vector<std::wstring>{L"joblist"});
    EXPECT_EQ(received[0].message->GetValue(L"payload.joblist"), L"");

    // The registrations are read through the base class, not through the interface the factory
    // returns.
    const auto* base = dynamic_cast<Halvex::Utilities::MessageBusConnectorBasePlugin*>(plugin.get());
    ASSERT_NE(base, nullptr);
    const auto registrations = base->GetCommandRegistrations();
    ASSERT_EQ(registrations.size(), 5u);
    const wchar_t* commands[] = {L"scheduler.getjoblist", L"scheduler.togglejob", L"scheduler.deletejob",
                                 L"scheduler.modifyjob", L"scheduler.createjob"};
    // Row 0, the list request, is open: no areas and no provider. The four commands that change
    // jobs need area 0x80000 and carry a provider.
    for (std::size_t i = 0; i < registrations.size(); ++i) {
        EXPECT_EQ(registrations[i].command, commands[i]);
        EXPECT_EQ(registrations[i].passwordProtected, i != 0);
        EXPECT_EQ(registrations[i].areas, i == 0 ? std::vector<unsigned>{} : std::vector<unsigned>{0x80000u});
        EXPECT_EQ(static_cast<bool>(registrations[i].provider), i != 0);
        EXPECT_FALSE(registrations[i].flag);
    }

    // A second call builds a second plug-in with registrations of its own.
    const auto second = factory(connector);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second.get(), plugin.get());
    // If both plug-ins added their rows to one shared table, the count here would be 10.
    EXPECT_EQ(dynamic_cast<Halvex::Utilities::MessageBusConnectorBasePlugin&>(*second).GetCommandRegistrations().size(),
              5u);
}

TEST_F(LoadedPlugin, AllFiveCommandsEndToEnd)
{
    // The job is created with the first profile and later moved to the second, so the modify step
    // has a visible change of profile.
    data.WriteProfile("a-quick.ini", "Quick scan");
    const std::wstring fullPath = data.WriteProfile("b-full.ini", "Full scan");

    // Create a weekly job.
    auto reply = Change(L"scheduler.createjob",
                        L"{\"name\":\"Nightly \U0001F319\",\"scanprofile\":\"Quick scan\",\"active\":\"true\","
                        L"\"frequency\":{\"type\":\"weekly\",\"days\":[\"Monday\",\"friday\"],"
                        L"\"time\":\"2024-05-06T06:30:00.000Z\"}}");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetValue(L"success"), L"true");
    // A successful create returns no id; the test learns it from the list.
    EXPECT_TRUE(PayloadKeys(reply).empty());

    // List it.
    auto list = List();
    ASSERT_EQ(list.size(), 1u);
    const auto job = list.front().second;
    const std::wstring id = job.get<std::wstring>(L"id");
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(job.get<std::wstring>(L"name"), L"Nightly \U0001F319");
    EXPECT_EQ(job.get<std::wstring>(L"active"), L"true");
    EXPECT_EQ(job.get<std::wstring>(L"scanprofile"), L"Quick scan");
    EXPECT_EQ(job.get<std::wstring>(L"frequency.type"), L"weekly");
    std::vector<std::wstring> days;
    for (const auto& day : job.get_child(L"frequency.days")) {
        days.push_back(day.second.data());
    }
    // The request said "Monday"; the list gives day names in lower case and in the order they were
    // sent.
    EXPECT_EQ(days, (std::vector<std::wstring>{L"monday", L"friday"}));
    const std::wstring listedTime = job.get<std::wstring>(L"frequency.time");
    // The first ten characters are the date, as in 2024-05-06. Only the time of day after them is
    // compared.
    EXPECT_EQ(listedTime.substr(10), L"T06:30:00.000Z");

    // Modify it, sending the listed time back unchanged.
    reply = Change(L"scheduler.modifyjob", L"{\"id\":\"" + id +
                                               L"\",\"name\":\"Renamed\",\"scanprofile\":\"Full scan\","
                                               L"\"active\":\"true\",\"frequency\":{\"type\":\"daily\","
                                               L"\"days\":[\"sunday\"],\"time\":\"" +
                                               listedTime + L"\"}}");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetValue(L"success"), L"true");
    list = List();
    ASSERT_EQ(list.size(), 1u);
    // The same id and a list of one show that modifying changes the stored job in place and does
    // not add another.
    EXPECT_EQ(list.front().second.get<std::wstring>(L"id"), id);
    EXPECT_EQ(list.front().second.get<std::wstring>(L"name"), L"Renamed");
    EXPECT_EQ(list.front().second.get<std::wstring>(L"scanprofile"), L"Full scan");
    EXPECT_EQ(list.front().second.get<std::wstring>(L"frequency.type"), L"daily");
    // get throws when the path is missing, so a daily job must still be listed with a days key.
    EXPECT_EQ(list.front().second.get<std::wstring>(L"frequency.days"), L"");
    // A listed time can be sent back as it is and stays the same, so a client may list and save
    // without shifting the job.
    EXPECT_EQ(list.front().second.get<std::wstring>(L"frequency.time"), listedTime);
    EXPECT_FALSE(fullPath.empty());

    // Toggle twice.
    for (const wchar_t* expected : {L"false", L"true"}) {
        reply = Change(L"scheduler.togglejob", L"{\"id\":\"" + id + L"\"}");
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->GetValue(L"success"), L"true");
        EXPECT_EQ(List().front().second.get<std::wstring>(L"active"), expected);
    }

    // Failure rows with real causes.
    struct FailureRow {
        const wchar_t* command;
        std::wstring payload;
        // Null means that the reply is expected to carry no exception id, which GetValue reads as
        // an empty string.
        const wchar_t* exceptionId;
        const wchar_t* errorMessage;
    };
    // An empty or missing id and an unknown id give different messages: "Cannot find job to
    // delete" for the first, "Cannot delete job" for the second. The bad times are 08:30, which
    // has no date or zone, and plain garbage.
    const FailureRow failures[] = {
        {L"scheduler.createjob", L"{\"name\":\"x\",\"frequency\":{\"time\":\"08:30\"}}",
         L"statusArea.schedulerModal.cannotSaveScanJobException", L"Cannot create job"},
        {L"scheduler.modifyjob", L"{\"id\":\"" + id + L"\",\"frequency\":{\"time\":\"garbage\"}}",
         L"statusArea.schedulerModal.cannotSaveScanJobException", L"Cannot modify job"},
        {L"scheduler.modifyjob", L"{\"id\":\"no-such-job\",\"frequency\":{\"time\":\"" + listedTime + L"\"}}",
         L"statusArea.schedulerModal.cannotSaveScanJobException", L"Cannot modify job"},
        {L"scheduler.deletejob", L"{\"id\":\"\"}", L"statusArea.scheduler.cannotDeleteScheduledScanException",
         L"Cannot find job to delete"},
        {L"scheduler.deletejob", L"{\"id\":\"no-such-job\"}",
         L"statusArea.scheduler.cannotDeleteScheduledScanException", L"Cannot delete job"},
        {L"scheduler.togglejob", L"{}", nullptr, L"Cannot find job to toggle"},
        {L"scheduler.togglejob", L"{\"id\":\"no-such-job\"}", nullptr, L"Cannot toggle job"},
    };
    for (const FailureRow& row : failures) {
        SCOPED_TRACE(testing::PrintToString(row.payload));
        reply = Change(row.command, row.payload);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->GetValue(L"success"), L"false");
        EXPECT_EQ(reply->GetValue(L"payload.exceptionid"), row.exceptionId ? row.exceptionId : L"");
        EXPECT_EQ(reply->GetValue(L"payload.errormsg"), row.errorMessage);
    }
    EXPECT_EQ(List().size(), 1u) << "no failure changed the stored job";

    // The database refuses writes: enabling, disabling, creating, modifying
    // and deleting all fail.
    SchedulerTest::RefuseWritesTo(data.path.string() + "/jobs.db");
    reply = Change(L"scheduler.togglejob", L"{\"id\":\"" + id + L"\"}");
    ASSERT_NE(reply, nullptr);
    // The two toggles left the job active, so this toggle tries to disable it and gets the
    // disabling error. The enabling error needs a job stored as inactive, which
    // EnablingFailsWhenTheDatabaseRefusesWrites sets up.
    EXPECT_EQ(reply->GetValue(L"payload.exceptionid"), L"statusArea.scheduler.cannotDisableScheduledScanException");
    EXPECT_EQ(reply->GetValue(L"payload.errormsg"), L"Cannot disable job");
    // The time is a valid one from the list, so the refused write is what makes this fail, unlike
    // the create in the table above.
    reply = Change(L"scheduler.createjob", L"{\"name\":\"y\",\"frequency\":{\"time\":\"" + listedTime + L"\"}}");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetValue(L"payload.errormsg"), L"Cannot create job");
    reply = Change(L"scheduler.modifyjob", L"{\"id\":\"" + id + L"\",\"frequency\":{\"time\":\"" + listedTime + L"\"}}");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetValue(L"payload.errormsg"), L"Cannot modify job");
    reply = Change(L"scheduler.deletejob", L"{\"id\":\"" + id + L"\"}");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetValue(L"payload.errormsg"), L"Cannot delete job");
    // Reading still works, and the failed create and delete left the one job in place.
    EXPECT_EQ(List().size(), 1u);
}

TEST_F(LoadedPlugin, DeleteRemovesTheJob)
{
    auto reply = Change(L"scheduler.createjob", L"{\"name\":\"Doomed\",\"frequency\":{\"type\":\"daily\","
                                                L"\"time\":\"2024-05-06T06:30:00Z\"}}");
    ASSERT_NE(reply, nullptr);
    // This must be fatal, since the next line takes the front of the list, which is undefined when
    // the list is empty.
    ASSERT_EQ(reply->GetValue(L"success"), L"true");
    const std::wstring id = List().front().second.get<std::wstring>(L"id");
    reply = Change(L"scheduler.deletejob", L"{\"id\":\"" + id + L"\"}");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetValue(L"success"), L"true");
    // List itself checks that the request succeeded, so an empty result here does not hide a
    // failed one.
    EXPECT_TRUE(List().empty());
}

TEST_F(LoadedPlugin, EnablingFailsWhenTheDatabaseRefusesWrites)
{
    // Stored as inactive, so that the toggle below means enabling.
    auto reply = Change(L"scheduler.createjob", L"{\"name\":\"Off\",\"active\":\"false\",\"frequency\":{"
                                                L"\"time\":\"2024-05-06T06:30:00Z\"}}");
    ASSERT_NE(reply, nullptr);
    const std::wstring id = List().front().second.get<std::wstring>(L"id");
    // The job has to be stored before writes are refused.
    SchedulerTest::RefuseWritesTo(data.path.string() + "/jobs.db");
    reply = Change(L"scheduler.togglejob", L"{\"id\":\"" + id + L"\"}");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetValue(L"payload.exceptionid"), L"statusArea.scheduler.cannotEnableScheduledScanException");
    EXPECT_EQ(reply->GetValue(L"payload.errormsg"), L"Cannot enable job");
}

}  // namespace
