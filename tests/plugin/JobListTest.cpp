// "scheduler.getjoblist" and the change event, on the real bus, job store
// and profiles in a temporary data folder.

#include "HvTime.h"
#include "JsonWriter.h"
#include "PluginTestSupport.h"
#include "ScanProfiles.h"
#include "SchedulerJobs.h"
#include "SchedulerJobsHelper.h"
#include "SchedulerTestSupport.h"
#include "TestablePlugin.h"

#include <boost/property_tree/json_parser.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using boost::property_tree::wptree;
using Halvex::Utilities::HvTime;
using Halvex::Utilities::SchedulerJob;
using SchedulerTest::Command;
using SchedulerTest::CountingJobs;
using SchedulerTest::PayloadKeys;
using SchedulerTest::Received;
using SchedulerTest::ScopedTimeZone;
using SchedulerTest::TempDataFolder;
using SchedulerTest::TestConnector;
using SchedulerTest::Transcript;

namespace {

std::wstring BoostJson(const wptree& tree)
{
    std::wostringstream stream;
    boost::property_tree::write_json(stream, tree, true);
    return stream.str();
}

class JobListTest : public ::testing::Test {
protected:
    JobListTest()
        : store(std::make_shared<Halvex::Utilities::SchedulerJobs>()),
          jobs(std::make_shared<CountingJobs>(store)),
          plugin(connector, MessageBusConnectorScheduler::MakeUiPasswordProtection, jobs,
                 std::make_shared<Halvex::Utilities::ScanProfiles>())
    {
    }

    SchedulerJob AddJob(const std::wstring& name, std::uint32_t days = 0)
    {
        SchedulerJob job;
        job.name = name;
        job.type = 2;
        job.days = days;
        job.visible = true;
        job.time = HvTime(1601, 1, 1, 8, 30, 0).ToHexString();
        job.scanProfile = data.WriteProfile("quick.ini", "Quick scan");
        store->CreateJob(job);
        return job;
    }

    ScopedTimeZone zone{"UTC-2"};
    TempDataFolder data;
    std::shared_ptr<TestConnector> connector = std::make_shared<TestConnector>();
    std::shared_ptr<Halvex::Utilities::SchedulerJobs> store;
    std::shared_ptr<CountingJobs> jobs;
    SchedulerTest::TestablePlugin plugin;
    Transcript transcript{connector};
};

TEST_F(JobListTest, NoJobsGiveJoblistAsTheEmptyString)
{
    EXPECT_EQ(plugin.GetJobListJson(), L"{\n    \"joblist\": \"\"\n}\n");
}

TEST_F(JobListTest, DocumentIsWhatBoostsWriterMakesForBmpText)
{
    AddJob(L"Plain");
    AddJob(L"Quotes \" slash / backslash \\ tab \t bell \u0007 \u00e9\u4e2d\ufffd", 34);
    const std::wstring document = plugin.GetJobListJson();

    wptree root;
    root.add_child(L"joblist", SchedulerJobsHelper::GetTreeFromJobs(store->ReloadJobs()));
    EXPECT_EQ(document, BoostJson(root));
    EXPECT_EQ(document.back(), L'\n');
    EXPECT_EQ(jobs->Calls("ReloadJobs"), 1);
    EXPECT_EQ(jobs->Calls("GetAllJobs"), 0);
}

TEST(JsonWriter, MatchesBoostForEveryBmpCharacter)
{
    std::wstring every;
    for (wchar_t ch = 1; ch <= 0xFFFF; ++ch) {
        every += ch;
    }
    wptree tree;
    tree.put(L"text", every);
    tree.add_child(L"empty", wptree());
    wptree list;
    list.push_back({L"", wptree(L"one")});
    list.push_back({L"", wptree(every)});
    tree.add_child(L"list", list);
    EXPECT_EQ(Halvex::Utilities::WriteJsonText(tree, true), BoostJson(tree));
}

TEST(JsonWriter, KeepsCharactersBeyondTheBmpThatBoostLoses)
{
    wptree tree;
    tree.put(L"name", L"\U0001F600");
    // Boost's writer clamps the character where wchar_t is 32 bits wide:
    // this is the loss the plug-in's writer exists to avoid.
    EXPECT_EQ(BoostJson(tree), L"{\n    \"name\": \"\\uFFFF\"\n}\n");
    EXPECT_EQ(Halvex::Utilities::WriteJsonText(tree, true), L"{\n    \"name\": \"\\uD83D\\uDE00\"\n}\n");
}

TEST_F(JobListTest, ALongListWrittenInSlicesIsTheWholeTreesText)
{
    // Several slices of the converter, with jobs that are not listed at the
    // start, at slice edges and in a stretch longer than a slice.
    for (int i = 0; i < 300; ++i) {
        SchedulerJob job;
        job.name = L"Job " + std::to_wstring(i);
        job.type = (i < 3 || (i >= 100 && i < 200) || i % 64 == 0) ? 3 : 1 + i % 2;
        job.days = static_cast<std::uint32_t>(i % 128);
        job.visible = true;
        job.time = HvTime(1601, 1, 1, 8, 30, 0).ToHexString();
        job.scanProfile = data.WriteProfile("quick.ini", "Quick scan");
        store->CreateJob(job);
    }
    const std::wstring document = plugin.GetJobListJson();

    wptree root;
    root.add_child(L"joblist", SchedulerJobsHelper::GetTreeFromJobs(store->ReloadJobs()));
    EXPECT_EQ(document, BoostJson(root));
}

TEST(JsonListDocumentWriter, WritesWhatTheTreeWriterWritesForTheWholeList)
{
    wptree object;
    object.put(L"id", L"a \"quoted\" / id");
    object.add_child(L"empty", wptree());
    wptree days;
    days.push_back({L"", wptree(L"monday")});
    days.push_back({L"", wptree(L"friday")});
    object.put_child(L"frequency.days", days);
    wptree nested;
    nested.push_back({L"", object});
    wptree withList;
    withList.add_child(L"list", nested);

    const struct {
        const char* name;
        std::vector<wptree> elements;
    } cases[] = {
        {"no element", {}},
        {"one object", {object}},
        {"several objects", {object, withList, object}},
        {"an empty object", {wptree()}},
        {"a text", {wptree(L"text")}},
        {"a list of objects", {nested}},
    };
    for (const auto& row : cases) {
        Halvex::Utilities::JsonListDocumentWriter writer(L"joblist");
        wptree list;
        for (const auto& element : row.elements) {
            writer.Append(element);
            list.push_back({L"", element});
        }
        wptree root;
        root.add_child(L"joblist", list);
        EXPECT_EQ(writer.Finish(), BoostJson(root)) << row.name;
    }
}

TEST(JsonListDocumentWriter, RefusesAnElementJsonCannotHoldAndKeepsTheText)
{
    wptree both(L"value");
    both.put(L"child", L"x");
    wptree object;
    object.put(L"id", L"1");

    Halvex::Utilities::JsonListDocumentWriter writer(L"joblist");
    writer.Append(object);
    EXPECT_THROW(writer.Append(both), boost::property_tree::json_parser_error);
    wptree root;
    root.add_child(L"joblist", wptree()).push_back({L"", object});
    EXPECT_EQ(writer.Finish(), BoostJson(root));
}

TEST_F(JobListTest, ListReplyCarriesTheDocumentAndEveryCharacterOfNameAndId)
{
    const std::wstring name = L"Astral \U0001F600 \U00010348 and BMP \u00e9";
    const SchedulerJob job = AddJob(name, 34);
    for (const std::wstring& payload : {std::wstring(L"{}"), std::wstring(L"{\"anything\":[\"at\",\"all\"]}")}) {
        const auto received = transcript.Send(plugin, Command(L"scheduler.getjoblist", payload));
        ASSERT_EQ(received.size(), 1u) << "one reply and no event";
        ASSERT_EQ(received[0].kind, Received::Reply);
        const auto& reply = received[0].message;
        EXPECT_EQ(reply->GetValue(L"success"), L"true");
        EXPECT_EQ(PayloadKeys(reply), std::vector<std::wstring>{L"joblist"});
        const wptree& list = reply->GetTree().get_child(L"payload.joblist");
        ASSERT_EQ(list.size(), 1u);
        const wptree& entry = list.front().second;
        EXPECT_EQ(entry.get<std::wstring>(L"name"), name);
        EXPECT_EQ(entry.get<std::wstring>(L"id"), job.id);
        EXPECT_EQ(entry.get<std::wstring>(L"scanprofile"), L"Quick scan");
        EXPECT_EQ(entry.get<std::wstring>(L"frequency.type"), L"weekly");
    }
    // A request with no payload at all.
    const auto received =
        transcript.Send(plugin, Halvex::Utilities::Message::FromJson(L"{\"command\":\"scheduler.getjoblist\"}"));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message->GetTree().get_child(L"payload.joblist").size(), 1u);
}

// The real store makes its own ids; this one lists one job whose id holds
// every kind of character a client must get back unchanged.
class JobsWithCraftedId : public CountingJobs {
public:
    using CountingJobs::CountingJobs;
    std::vector<SchedulerJob> ReloadJobs() override
    {
        SchedulerJob job;
        job.id = L"id \"q\" \\ / . \U0001F600 \U0010FFFD \u00e9 \u0001 \uFFFF";
        job.name = L"crafted";
        job.type = 1;
        job.visible = true;
        job.time = HvTime(1601, 1, 1, 8, 30, 0).ToHexString();
        return {job};
    }
};

TEST(JobListReply, EveryCharacterOfTheIdReachesTheClient)
{
    TempDataFolder data;
    const auto connector = std::make_shared<TestConnector>();
    const auto jobs = std::make_shared<JobsWithCraftedId>(std::make_shared<Halvex::Utilities::SchedulerJobs>());
    SchedulerTest::TestablePlugin plugin(connector, MessageBusConnectorScheduler::MakeUiPasswordProtection, jobs,
                                         std::make_shared<Halvex::Utilities::ScanProfiles>());
    Transcript transcript(connector);
    const auto received = transcript.Send(plugin, Command(L"scheduler.getjoblist", L"{}"));
    ASSERT_EQ(received.size(), 1u);
    const wptree& list = received[0].message->GetTree().get_child(L"payload.joblist");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().second.get<std::wstring>(L"id"), jobs->ReloadJobs().front().id);
}

TEST_F(JobListTest, FailingStoreLeavesTheListRequestToTheDispatcher)
{
    jobs->FailOn("ReloadJobs", [] { throw std::runtime_error("disk gone"); });
    EXPECT_THROW(plugin.HandleGetJobList(Command(L"scheduler.getjoblist", L"{}")), std::runtime_error);

    const auto received = transcript.Send(plugin, Command(L"scheduler.getjoblist", L"{}"));
    // The one reply is the dispatcher's, not a success from the handler.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message->GetValue(L"success"), L"false");
    EXPECT_EQ(received[0].message->GetValue(L"payload.errormsg"), L"Internal error");
    EXPECT_EQ(received[0].message->GetValue(L"payload.joblist"), L"");
    for (const auto& line : connector->Lines()) {
        EXPECT_EQ(line.text.find(L"disk gone"), std::wstring::npos);
    }
}

TEST_F(JobListTest, ChangeEventCarriesTheFreshListAndItsName)
{
    EXPECT_EQ(plugin.GetJobListJson(), L"{\n    \"joblist\": \"\"\n}\n");
    const SchedulerJob job = AddJob(L"Added behind the plug-in's back");
    plugin.SendJobListChanged();
    const auto received = transcript.Taken();
    ASSERT_EQ(received.size(), 1u);
    ASSERT_EQ(received[0].kind, Received::Event);
    const auto& event = received[0].message;
    EXPECT_EQ(event->GetValue(L"address"), L"service.scheduler");
    EXPECT_EQ(event->GetValue(L"replyto"), L"");
    EXPECT_EQ(event->GetValue(L"payload.msg"), L"joblistchanged");
    EXPECT_EQ(PayloadKeys(event), (std::vector<std::wstring>{L"joblist", L"msg"}));
    const wptree& list = event->GetTree().get_child(L"payload.joblist");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().second.get<std::wstring>(L"id"), job.id);
}

}  // namespace
