// "scheduler.getjoblist" and the change event, on the real bus, job store
// and profiles in a temporary data folder.

#include "HvTime.h"
#include "MessageBusConnectorScheduler.h"
#include "PluginTestSupport.h"
#include "ScanProfiles.h"
#include "SchedulerJobs.h"
#include "SchedulerJobsHelper.h"
#include "ScopedTimeZone.h"
#include "TempDataFolder.h"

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
using SchedulerTest::TempDataFolder;
using SchedulerTest::TestConnector;
using SchedulerTest::Transcript;

namespace {

// Pretty printing is switched on, which gives the four-space indent and the final newline that the
// plug-in's document is expected to have.
std::wstring BoostJson(const wptree& tree)
{
    std::wostringstream stream;
    boost::property_tree::write_json(stream, tree, true);
    return stream.str();
}

class JobListTest : public ::testing::Test {
protected:
    // Initialisation follows the declaration order of the members, so the zone and the data folder
    // exist before the store and the profiles are created. Google Test builds a new fixture for
    // each test, and each one starts with an empty store.
    JobListTest()
        : store(std::make_shared<Halvex::Utilities::SchedulerJobs>()),
          jobs(std::make_shared<CountingJobs>(store)),
          plugin(connector, MessageBusConnectorScheduler::MakeUiPasswordProtection, jobs,
                 std::make_shared<Halvex::Utilities::ScanProfiles>())
    {
    }

    // Goes straight to the store, so the plug-in is not told of the job and the wrapper counts
    // nothing. Type 2 is listed as "weekly". Repeated calls rewrite the same profile file. The
    // returned job carries the id that the store gave it.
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
    MessageBusConnectorScheduler plugin;
    Transcript transcript{connector};
};

// A property tree has no notion of an array, so a node without children is written as an empty
// string. Clients see "" and not [] when there are no jobs.
TEST_F(JobListTest, NoJobsGiveJoblistAsTheEmptyString)
{
    EXPECT_EQ(plugin.GetJobListJson(), L"{\n    \"joblist\": \"\"\n}\n");
}

TEST_F(JobListTest, DocumentIsWhatBoostsWriterMakesForBmpText)
{
    AddJob(L"Plain");
    // The name mixes characters that JSON must escape, such as the quote, the backslash and the
    // control characters, with text beyond ASCII. All of it stays within the BMP, where the two
    // texts are compared character by character.
    AddJob(L"Quotes \" slash / backslash \\ tab \t bell \u0007 \u00e9\u4e2d\ufffd", 34);
    const std::wstring document = plugin.GetJobListJson();

    wptree root;
    // The expected tree comes from the same jobs and the same helper, so a difference can only lie
    // in how the text is written.
    root.add_child(L"joblist", SchedulerJobsHelper::GetTreeFromJobs(store->ReloadJobs()));
    EXPECT_EQ(document, BoostJson(root));
    EXPECT_EQ(document.back(), L'\n');
    // The document is made from a single read of the store. The expected tree above was loaded
    // past the wrapper and is not part of this count.
    EXPECT_EQ(jobs->Calls("ReloadJobs"), 1);
    EXPECT_EQ(jobs->Calls("GetAllJobs"), 0);
}

// Checks that separators and nesting stay right over a long list with gaps. A comma too many or
// too few around a skipped job would make the texts differ.
TEST_F(JobListTest, ALongListIsTheWholeTreesText)
{
    // Jobs that are not listed at the start, at intervals and in a long
    // stretch, between the listed ones.
    for (int i = 0; i < 300; ++i) {
        SchedulerJob job;
        job.name = L"Job " + std::to_wstring(i);
        // Type 3 is not listed. That covers 0 to 2, 100 to 199, and the multiples of 64, of which
        // 64 and 256 fall outside those ranges: 105 jobs skipped and 195 listed. The rest
        // alternate between types 1 and 2.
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

// Characters outside the BMP are checked on the parsed reply instead of on the text, so it does
// not matter how they are escaped on the way.
TEST_F(JobListTest, ListReplyCarriesTheDocumentAndEveryCharacterOfNameAndId)
{
    const std::wstring name = L"Astral \U0001F600 \U00010348 and BMP \u00e9";
    const SchedulerJob job = AddJob(name, 34);
    // The command takes no input, so an empty payload and an unrelated one must give the same
    // list.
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
        // The job stores the path of the profile's file; the client gets the profile's title.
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
    // Replaces the wrapper's method completely: the store is not read and the call is not counted.
    // Each call builds an equal job, so the test can call it again to get the expected id.
    std::vector<SchedulerJob> ReloadJobs() override
    {
        SchedulerJob job;
        // The dot is here because it separates the parts of a property tree path. It must do no
        // harm inside a value.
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
    // Declared first, so that the folder is in place before the store is created and is removed
    // after everything that uses it.
    TempDataFolder data;
    const auto connector = std::make_shared<TestConnector>();
    const auto jobs = std::make_shared<JobsWithCraftedId>(std::make_shared<Halvex::Utilities::SchedulerJobs>());
    MessageBusConnectorScheduler plugin(connector, MessageBusConnectorScheduler::MakeUiPasswordProtection, jobs,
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
    // Called directly, the handler lets the exception out instead of answering, which leaves the
    // error reply to the dispatcher.
    EXPECT_THROW(plugin.HandleGetJobList(Command(L"scheduler.getjoblist", L"{}")), std::runtime_error);

    const auto received = transcript.Send(plugin, Command(L"scheduler.getjoblist", L"{}"));
    // The one reply is the dispatcher's, not a success from the handler.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message->GetValue(L"success"), L"false");
    EXPECT_EQ(received[0].message->GetValue(L"payload.errormsg"), L"Internal error");
    EXPECT_EQ(received[0].message->GetValue(L"payload.joblist"), L"");
    // The text of an ordinary exception stays out of the log; a failure to load a support library
    // is the kind whose text is logged.
    for (const auto& line : connector->Lines()) {
        EXPECT_EQ(line.text.find(L"disk gone"), std::wstring::npos);
    }
}

TEST_F(JobListTest, ChangeEventCarriesTheFreshListAndItsName)
{
    // Builds the list once while the store is empty. If the plug-in kept that result, the event
    // below would still carry it and miss the new job.
    EXPECT_EQ(plugin.GetJobListJson(), L"{\n    \"joblist\": \"\"\n}\n");
    const SchedulerJob job = AddJob(L"Added behind the plug-in's back");
    plugin.SendJobListChanged();
    const auto received = transcript.Taken();
    ASSERT_EQ(received.size(), 1u);
    ASSERT_EQ(received[0].kind, Received::Event);
    const auto& event = received[0].message;
    EXPECT_EQ(event->GetValue(L"address"), L"service.scheduler");
    // An event answers no request, so there is no id to refer to.
    EXPECT_EQ(event->GetValue(L"replyto"), L"");
    EXPECT_EQ(event->GetValue(L"payload.msg"), L"joblistchanged");
    EXPECT_EQ(PayloadKeys(event), (std::vector<std::wstring>{L"joblist", L"msg"}));
    const wptree& list = event->GetTree().get_child(L"payload.joblist");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().second.get<std::wstring>(L"id"), job.id);
}

}  // namespace
