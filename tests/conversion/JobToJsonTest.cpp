// Record-to-JSON side of SchedulerJobsHelper, on the real support libraries
// and a temporary data folder.

#include "HvTime.h"
#include "JobRecords.h"
#include "SchedulerJob.h"
#include "SchedulerJobsHelper.h"
#include "ScopedTimeZone.h"
#include "TempDataFolder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

using boost::property_tree::wptree;
using Halvex::Utilities::HvTime;
using Halvex::Utilities::SchedulerJob;
using SchedulerTest::MakeJob;
using SchedulerTest::StoredTime;
using SchedulerTest::TempDataFolder;

namespace {

// Gives the keys of the direct children in tree order. A property tree stores an array as children
// with empty keys, so an array of two elements gives two empty strings here, while an object gives
// its member names.
std::vector<std::wstring> ChildKeys(const wptree& tree)
{
    std::vector<std::wstring> keys;
    for (const auto& child : tree) {
        keys.push_back(child.first);
    }
    return keys;
}

// Reads the text held directly by each child and ignores anything nested below it, so it suits
// arrays of plain strings such as the weekday list.
std::vector<std::wstring> ChildValues(const wptree& tree)
{
    std::vector<std::wstring> values;
    for (const auto& child : tree) {
        values.push_back(child.second.data());
    }
    return values;
}

// Today's local hour:minute:second in UTC, worked out with the C library
// rather than HvTime.
std::wstring TodayInUtc(int hour, int minute, int second)
{
    // The same clock as HvTime's "now": time() reads a coarse clock that lags it by milliseconds.
    timespec now{};
    // The current moment is needed just for its local date; the hour, minute and second are
    // overwritten below.
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // localtime_r set this flag for the present moment, but the requested time may lie on the
    // other side of a clock change today. A value of -1 makes mktime work out which offset
    // applies; a stale flag could shift the result by the size of the change.
    local.tm_isdst = -1;
    const std::time_t instant = std::mktime(&local);
    std::tm utc{};
    gmtime_r(&instant, &utc);
    wchar_t text[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions. In a zone two hours
    // ahead of UTC, 08:30 comes out as today's date followed by T06:30:00.000Z.
    std::swprintf(text, 64, L"%04d-%02d-%02dT%02d:%02d:%02d.000Z", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// The member is built before each test body and removed after it. Its constructor also points the
// support libraries at the new folder, so a test that lists jobs needs this fixture even when it
// writes no profile.
class JobToJsonTest : public ::testing::Test {
protected:
    TempDataFolder data;
};

// Each unwanted job breaks a single condition and is otherwise like the listed ones, so a filter
// that stops checking one field lets exactly the jobs for that field through. The wanted jobs
// alternate between types 1 and 2, which shows that the result keeps the input order and is not
// grouped by type.
TEST_F(JobToJsonTest, ListsOnlyDailyAndWeeklyVisibleCategoryZeroJobsInTheirOrder)
{
    const std::vector<SchedulerJob> jobs = {
        MakeJob(L"a", 1),
        MakeJob(L"type3", 3),
        MakeJob(L"b", 2),
        MakeJob(L"type0", 0),
        MakeJob(L"category1", 2, 1),
        MakeJob(L"invisible", 2, 0, false),
        MakeJob(L"hidden", 2, 0, true, true),
        MakeJob(L"c", 1),
    };
    const wptree list = SchedulerJobsHelper::GetTreeFromJobs(jobs);
    std::vector<std::wstring> ids;
    for (const auto& child : list) {
        // Empty keys are what make the JSON writer produce an array instead of an object.
        EXPECT_EQ(child.first, L"");
        ids.push_back(child.second.get<std::wstring>(L"id"));
    }
    EXPECT_EQ(ids, (std::vector<std::wstring>{L"a", L"b", L"c"}));
}

TEST_F(JobToJsonTest, NothingListableGivesANodeWithoutChildren)
{
    EXPECT_TRUE(SchedulerJobsHelper::GetTreeFromJobs({}).empty());
    // Here there is input but the filter drops all of it: x for its type, y because it is not
    // visible. The result must look the same as for no input.
    EXPECT_TRUE(SchedulerJobsHelper::GetTreeFromJobs({MakeJob(L"x", 3), MakeJob(L"y", 2, 0, false)}).empty());
}

TEST_F(JobToJsonTest, JobObjectCarriesItsMembersInOrderWithTextUnchanged)
{
    ScopedTimeZone zone("UTC-2");
    const std::wstring profilePath = data.WriteProfile("full.ini", "Full scan");
    // The dot, quotes and emoji would show up any escaping or path splitting applied too early:
    // the tree must hold the raw text, and escaping belongs to the step that writes JSON.
    SchedulerJob job = MakeJob(L"id.with \"quotes\" and \U0001F600", 2);
    job.name = L"Name \\ / \u00e9 \U0001F680";
    job.active = false;
    // 34 is 2 + 32, so bits 1 and 5 are set. Counting from Sunday at bit 0, those are Monday and
    // Friday.
    job.days = 34;
    job.scanProfile = profilePath;

    const wptree list = SchedulerJobsHelper::GetTreeFromJobs({job});
    ASSERT_EQ(list.size(), 1u);
    const wptree& entry = list.front().second;
    EXPECT_EQ(ChildKeys(entry), (std::vector<std::wstring>{L"id", L"name", L"active", L"scanprofile", L"frequency"}));
    EXPECT_EQ(entry.get_child(L"id").data(), job.id);
    EXPECT_EQ(entry.get_child(L"name").data(), job.name);
    EXPECT_EQ(entry.get_child(L"active").data(), L"false");
    EXPECT_EQ(entry.get_child(L"scanprofile").data(), L"Full scan");
    const wptree& frequency = entry.get_child(L"frequency");
    EXPECT_EQ(ChildKeys(frequency), (std::vector<std::wstring>{L"type", L"days", L"time"}));
    EXPECT_EQ(frequency.get_child(L"type").data(), L"weekly");
    EXPECT_EQ(ChildValues(frequency.get_child(L"days")), (std::vector<std::wstring>{L"monday", L"friday"}));

    job.active = true;
    EXPECT_EQ(SchedulerJobsHelper::GetTreeFromJobs({job}).front().second.get_child(L"active").data(), L"true");
}

TEST(GetDaysTree, OneNamePerSetBitSundayFirst)
{
    struct Case {
        std::uint32_t days;
        std::vector<std::wstring> names;
    };
    // Bits 0 to 6 stand for Sunday to Saturday and higher bits are ignored: 128 is bit 7 alone and
    // gives nothing, while the last mask sets bits 7 to 31 plus bit 2 and gives just Tuesday.
    const Case cases[] = {
        {0, {}},
        {34, {L"monday", L"friday"}},
        {128, {}},
        {1, {L"sunday"}},
        {64, {L"saturday"}},
        {127, {L"sunday", L"monday", L"tuesday", L"wednesday", L"thursday", L"friday", L"saturday"}},
        {0xFFFFFF80u | 4u, {L"tuesday"}},
    };
    for (const Case& row : cases) {
        const wptree days = SchedulerJobsHelper::GetDaysTree(row.days);
        EXPECT_EQ(ChildValues(days), row.names) << "days " << row.days;
        // A vector built from a size holds that many empty strings, so this checks that the days
        // form an array of unnamed elements.
        EXPECT_EQ(ChildKeys(days), std::vector<std::wstring>(row.names.size())) << "days " << row.days;
    }
}

TEST_F(JobToJsonTest, DailyJobStillListsItsWeekdays)
{
    SchedulerJob job = MakeJob(L"daily", 1);
    job.days = 1;
    // The subtree is copied on purpose. The list is a temporary that dies at the end of this
    // statement, and a reference into it would dangle.
    const wptree frequency = SchedulerJobsHelper::GetTreeFromJobs({job}).front().second.get_child(L"frequency");
    EXPECT_EQ(frequency.get_child(L"type").data(), L"daily");
    EXPECT_EQ(ChildValues(frequency.get_child(L"days")), std::vector<std::wstring>{L"sunday"});
}

TEST(GetFrequencyTypeName, NamesDailyAndWeeklyAndRefusesEveryOtherType)
{
    EXPECT_EQ(SchedulerJobsHelper::GetFrequencyTypeName(1), L"daily");
    EXPECT_EQ(SchedulerJobsHelper::GetFrequencyTypeName(2), L"weekly");
    for (const std::uint32_t type : {0u, 3u, 0xFFFFFFFFu}) {
        // A try block is used instead of EXPECT_THROW so that the message can be checked too. The
        // failure line is reached when the call returns normally.
        try {
            SchedulerJobsHelper::GetFrequencyTypeName(type);
            ADD_FAILURE() << "type " << type << " was named";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Job type specified is not allowed");
        }
    }
}

TEST_F(JobToJsonTest, ProfileNameComesFromScanProfileElseFromData)
{
    const std::wstring alpha = data.WriteProfile("alpha.ini", "Alpha profile");
    data.WriteProfile("beta.ini", "Beta profile");
    // The key is right but sits under another section than the one WriteProfile uses, so finding
    // it would mean that the section is not checked.
    data.WriteProfileFile("nosection.ini", "[Other]\nProfileName=Not this one\n");
    // These two files sit on either side of the length limit. One character too many yields an
    // empty name, not a shortened one.
    const std::string longest(4096, 'n');
    const std::wstring longestFile = data.WriteProfile("longest.ini", longest);
    const std::wstring longerFile = data.WriteProfile("longer.ini", longest + "n");
    struct Case {
        const char* name;
        std::wstring scanProfile;
        std::wstring jobData;
        std::wstring expected;
    };
    const Case cases[] = {
        {"scanProfile alone", alpha, L"", L"Alpha profile"},
        {"data alone", L"", L"scanprofile=beta.ini", L"Beta profile"},
        {"both: scanProfile wins", alpha, L"scanprofile=beta.ini", L"Alpha profile"},
        {"file without the section", data.Wide() + L"/profiles/nosection.ini", L"", L""},
        {"missing file", data.Wide() + L"/profiles/missing.ini", L"", L""},
        {"neither", L"", L"", L""},
        {"data naming a file outside the folder", L"", L"scanprofile=../alpha.ini", L""},
        {"a name of 4096 characters", longestFile, L"", std::wstring(4096, L'n')},
        {"a name of 4097 characters: no name", longerFile, L"", L""},
    };
    for (const Case& row : cases) {
        // The default arguments make a listable job, so the list has one entry and front() is
        // valid even in the rows where no profile name is found.
        SchedulerJob job = MakeJob(L"p");
        job.scanProfile = row.scanProfile;
        job.data = row.jobData;
        const wptree list = SchedulerJobsHelper::GetTreeFromJobs({job});
        EXPECT_EQ(list.front().second.get_child(L"scanprofile").data(), row.expected) << row.name;
    }
}

TEST(GetUtcTimeString, StoredTimeIsTodayAtThatLocalTimeInUtc)
{
    for (const char* zoneName : {"UTC-2", "Europe/Berlin"}) {
        ScopedTimeZone zone(zoneName);
        if (!zone.Active()) {
            continue;
        }
        const std::wstring before = TodayInUtc(8, 30, 0);
        const std::wstring listed = SchedulerJobsHelper::GetUtcTimeString(StoredTime(8, 30, 0));
        const std::wstring after = TodayInUtc(8, 30, 0);
        // The day may turn between the reads.
        EXPECT_TRUE(listed == before || listed == after) << zoneName << ": " << testing::PrintToString(listed);
    }
    ScopedTimeZone zone("UTC-2");
    if (zone.Active()) {
        // Dropping the ten characters of the date leaves a fixed text to compare, independent of
        // the day on which the test runs. Two hours ahead of UTC, 08:30 is 06:30.
        EXPECT_EQ(SchedulerJobsHelper::GetUtcTimeString(StoredTime(8, 30, 0)).substr(10), L"T06:30:00.000Z");
    }
}

TEST(GetUtcTimeString, PlacesTheTimeOnTheGivenDateWithThatDatesOffset)
{
    ScopedTimeZone zone("Europe/Berlin");
    if (!zone.Active()) {
        GTEST_SKIP() << "runs where the process starts in Europe/Berlin";
    }
    // Berlin is two hours ahead in July and one hour ahead in January, so the same stored 08:30
    // gives 06:30 and 07:30. The January day is passed with a time of 12:00, which must not affect
    // the result.
    EXPECT_EQ(SchedulerJobsHelper::GetUtcTimeStringOn(StoredTime(8, 30, 0), HvTime(2024, 7, 1, 0, 0, 0)),
              L"2024-07-01T06:30:00.000Z");
    EXPECT_EQ(SchedulerJobsHelper::GetUtcTimeStringOn(StoredTime(8, 30, 0), HvTime(2024, 1, 15, 12, 0, 0)),
              L"2024-01-15T07:30:00.000Z");
}

// Berlin's clock goes from 02:00 to 03:00 on 31 March 2024 and from 03:00
// back to 02:00 on 27 October 2024. Each text must read back as the stored
// time of day.
TEST(GetUtcTimeString, PlacesATimeThatTheDaysClockChangeSkipsOnTheNextDayThatShowsIt)
{
    ScopedTimeZone zone("Europe/Berlin");
    if (!zone.Active()) {
        GTEST_SKIP() << "runs where the process starts in Europe/Berlin";
    }
    const struct {
        const char* name;
        unsigned hour;
        unsigned minute;
        HvTime day;
        const wchar_t* expected;
    } cases[] = {
        {"in the gap: the next day", 2, 30, HvTime(2024, 3, 31, 0, 0, 0), L"2024-04-01T00:30:00.000Z"},
        {"the gap's first minute", 2, 0, HvTime(2024, 3, 31, 0, 0, 0), L"2024-04-01T00:00:00.000Z"},
        {"just after the gap: the day itself", 3, 0, HvTime(2024, 3, 31, 0, 0, 0), L"2024-03-31T01:00:00.000Z"},
        {"just before the gap: the day itself", 1, 59, HvTime(2024, 3, 31, 0, 0, 0), L"2024-03-31T00:59:00.000Z"},
        {"shown twice: the first, on the day", 2, 30, HvTime(2024, 10, 27, 0, 0, 0), L"2024-10-27T00:30:00.000Z"},
        {"the day before the gap", 2, 30, HvTime(2024, 3, 30, 0, 0, 0), L"2024-03-30T01:30:00.000Z"},
    };
    // The offset tells the rows apart. On 31 March 01:59 is still one hour ahead and gives 00:59,
    // 03:00 is already two hours ahead and gives 01:00, and 02:30 moves to 1 April at two hours
    // ahead and gives 00:30.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SchedulerJobsHelper::GetUtcTimeStringOn(StoredTime(row.hour, row.minute, 0), row.day), row.expected);
    }
}

TEST(GetUtcTimeString, FallsBackToTheStoredValueWhenTheConversionFails)
{
    {
        // Five hours behind UTC: 23:00 on the last representable day is
        // past the end of the range in UTC.
        ScopedTimeZone zone("UTC+5");
        if (zone.Active()) {
            EXPECT_EQ(SchedulerJobsHelper::GetUtcTimeStringOn(StoredTime(23, 0, 0), HvTime(30827, 12, 31, 0, 0, 0)),
                      L"1601-01-01T23:00:00.000Z");
        }
    }
    ScopedTimeZone zone("UTC-2");
    if (!zone.Active()) {
        GTEST_SKIP() << "runs where the process starts in UTC-2";
    }
    // Two hours ahead of UTC, 01:00 on the first representable day would be 23:00 on the last day
    // of 1600, before the range starts. The stored value is then printed unshifted, with its own
    // 1601 date.
    EXPECT_EQ(SchedulerJobsHelper::GetUtcTimeStringOn(StoredTime(1, 0, 0), HvTime(1601, 1, 1, 0, 0, 0)),
              L"1601-01-01T01:00:00.000Z");
}

TEST_F(JobToJsonTest, StoredTextThatIsNoTimeFailsTheWholeList)
{
    SchedulerJob broken = MakeJob(L"broken");
    broken.time = L"08:30";
    EXPECT_THROW(SchedulerJobsHelper::GetUtcTimeString(broken.time), std::invalid_argument);
    // The good job comes first, so it may already have been converted when the bad one throws. The
    // caller still gets an exception and no partial list.
    EXPECT_THROW(SchedulerJobsHelper::GetTreeFromJobs({MakeJob(L"good"), broken}), std::invalid_argument);
}

}  // namespace
