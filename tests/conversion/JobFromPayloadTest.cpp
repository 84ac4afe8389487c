// Payload-to-record side of SchedulerJobsHelper, on real bus messages and
// the real scan profile store in a temporary data folder.

#include "HvTime.h"
#include "IScanProfiles.h"
#include "Message.h"
#include "ScanProfiles.h"
#include "SchedulerJob.h"
#include "SchedulerJobsHelper.h"
#include "ScopedTimeZone.h"
#include "TempDataFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Halvex::Utilities::HvTime;
using Halvex::Utilities::ScanProfile;
using Halvex::Utilities::SchedulerJob;
using SchedulerTest::TempDataFolder;

namespace {

// The expected stored form of a time of day: the date is pinned to 1601-01-01, so two stored times
// are equal as text exactly when hour, minute and second agree.
std::wstring StoredTime(unsigned hour, unsigned minute, unsigned second)
{
    return HvTime(1601, 1, 1, hour, minute, second).ToHexString();
}

// A create request whose payload is payloadJson.
std::shared_ptr<IMessage> Request(const std::wstring& payloadJson)
{
    // payloadJson is spliced in verbatim as the payload's value, so it must be well-formed JSON by
    // itself; its escapes are decoded when the whole message is parsed.
    return Halvex::Utilities::Message::FromJson(L"{\"id\":\"r1\",\"command\":\"scheduler.createjob\",\"payload\":" + payloadJson + L"}");
}

// daysJson goes in unquoted, so a test can pass an array, a bare string or an object. The time is
// a valid one because conversion throws without it, which would hide the days result.
std::wstring WeeklyPayload(const std::wstring& daysJson)
{
    return L"{\"frequency\":{\"type\":\"weekly\",\"days\":" + daysJson +
           L",\"time\":\"2024-05-06T06:30:00Z\"}}";
}

// Members are built in declaration order: the data folder and the zone exist before the helper and
// its profile store are made, and outlive both. Moving helper up would break that.
class JobFromPayloadTest : public ::testing::Test {
protected:
    JobFromPayloadTest() : helper(std::make_shared<Halvex::Utilities::ScanProfiles>()) {}

    // Exceptions from the conversion pass straight through, which the tests of refused payloads
    // rely on.
    SchedulerJob Convert(const std::wstring& payloadJson) { return helper.GetJobFromMessage(Request(payloadJson)); }

    TempDataFolder data;
    // In a POSIX TZ string the sign counts westward, so UTC-2 is two hours ahead of UTC: 06:30Z is
    // 08:30 local. It has no daylight saving, so the date in a payload does not change the result.
    ScopedTimeZone zone{"UTC-2"};
    SchedulerJobsHelper helper;
};

// Counts the store's calls; the profiles it serves are fixed.
class CountingScanProfiles : public Halvex::Utilities::IScanProfiles {
public:
    std::vector<ScanProfile> GetAllProfiles() override
    {
        ++calls;
        return {};
    }
    // Leaves calls alone, so the count covers GetAllProfiles only.
    void Create(const ScanProfile&) override {}
    int calls = 0;
};

// The payload carries no extra numbers, arguments, category or visibility, so the checks on those
// fields pin what a job gets without being asked. The name's escaped surrogate pair must arrive as
// the one character U+1F600, whatever the width of wchar_t.
TEST_F(JobFromPayloadTest, FullPayloadSetsEveryFieldOfTheRecord)
{
    const std::wstring profilePath = data.WriteProfile("quick.ini", "Quick scan");
    const SchedulerJob job = Convert(
        L"{\"id\":\"job-7\",\"name\":\"Morning \\ud83d\\ude00\",\"scanprofile\":\"Quick scan\",\"active\":\"true\","
        L"\"frequency\":{\"type\":\"weekly\",\"days\":[\"monday\",\"friday\"],\"time\":\"2024-05-06T06:30:00.000Z\"}}");
    EXPECT_EQ(job.id, L"job-7");
    EXPECT_EQ(job.name, L"Morning \U0001F600");
    // The payload names the profile, but the record holds the path of its file.
    EXPECT_EQ(job.scanProfile, profilePath);
    EXPECT_TRUE(job.active);
    EXPECT_EQ(job.type, 2u);
    // Monday is bit 1 and Friday bit 5: 2 + 32 = 34.
    EXPECT_EQ(job.days, 34u);
    EXPECT_EQ(job.time, StoredTime(8, 30, 0));
    EXPECT_EQ(job.extraText, L"");
    EXPECT_EQ(job.data, L"");
    EXPECT_EQ(job.arguments, L"/STARTMINIMIZED");
    EXPECT_EQ(job.category, 0u);
    EXPECT_EQ(job.extraNumber1, 1u);
    EXPECT_EQ(job.extraNumber2, 0u);
    EXPECT_TRUE(job.visible);
    EXPECT_FALSE(job.hidden);
}

// Caught by hand because the message text is checked too; an exception of another type escapes the
// handler and fails the test.
TEST(GetJobFromMessage, NullRequestIsRefusedBeforeTheProfileStoreIsAsked)
{
    const auto profiles = std::make_shared<CountingScanProfiles>();
    SchedulerJobsHelper helper(profiles);
    try {
        helper.GetJobFromMessage(nullptr);
        ADD_FAILURE() << "a null request converted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot convert message to job. Message is empty");
    }
    EXPECT_EQ(profiles->calls, 0);
    // Reading the days of a null request does not throw, unlike converting it: it gives no days.
    EXPECT_EQ(SchedulerJobsHelper::GetDaysFromMessage(nullptr), 0u);
}

TEST_F(JobFromPayloadTest, OnlyTheExactTextTrueMakesAJobActive)
{
    struct Case {
        const wchar_t* payload;
        bool active;
    };
    // Each payload has a valid time, since without one the conversion would throw before active
    // could be compared.
    const Case cases[] = {
        {L"{\"active\":\"true\",\"frequency\":{\"time\":\"2024-05-06T06:30:00Z\"}}", true},
        {L"{\"active\":\"True\",\"frequency\":{\"time\":\"2024-05-06T06:30:00Z\"}}", false},
        {L"{\"active\":\"TRUE\",\"frequency\":{\"time\":\"2024-05-06T06:30:00Z\"}}", false},
        {L"{\"active\":\"1\",\"frequency\":{\"time\":\"2024-05-06T06:30:00Z\"}}", false},
        {L"{\"active\":\" true\",\"frequency\":{\"time\":\"2024-05-06T06:30:00Z\"}}", false},
        {L"{\"active\":\"\",\"frequency\":{\"time\":\"2024-05-06T06:30:00Z\"}}", false},
        {L"{\"frequency\":{\"time\":\"2024-05-06T06:30:00Z\"}}", false},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(Convert(row.payload).active, row.active) << testing::PrintToString(std::wstring(row.payload));
    }
}

TEST_F(JobFromPayloadTest, OnlyTheExactTextWeeklyMakesAWeeklyJobAndOnlyThenAreDaysRead)
{
    struct Case {
        const wchar_t* type;  // null: no "type" member
        std::uint32_t expectedType;
        std::uint32_t expectedDays;
    };
    // The same two days are sent with each type, so 0 in the last column means they were ignored,
    // not that they were absent.
    const Case cases[] = {
        {L"weekly", 2, 34}, {L"Weekly", 1, 0}, {L"WEEKLY", 1, 0}, {L"daily", 1, 0},
        {L"", 1, 0},        {L"monthly", 1, 0}, {nullptr, 1, 0},
    };
    for (const Case& row : cases) {
        // A null type drops the whole member together with its comma, which keeps the JSON valid;
        // an empty type is still sent, as an empty string.
        const std::wstring typeMember = row.type ? L"\"type\":\"" + std::wstring(row.type) + L"\"," : L"";
        const SchedulerJob job = Convert(L"{\"frequency\":{" + typeMember +
                                         L"\"days\":[\"monday\",\"friday\"],\"time\":\"2024-05-06T06:30:00Z\"}}");
        EXPECT_EQ(job.type, row.expectedType) << testing::PrintToString(typeMember);
        EXPECT_EQ(job.days, row.expectedDays) << testing::PrintToString(typeMember);
    }
}

TEST_F(JobFromPayloadTest, WeekdayNamesMatchWithoutRegardToCaseAndOtherwiseExactly)
{
    struct Case {
        const wchar_t* days;
        std::uint32_t expected;
    };
    // Flags are combined by OR, so a repeated Monday still gives 2 | 32 = 34, not 36. Unknown
    // names add nothing and do not throw. An object's values count like an array's elements (4 +
    // 16 = 20), but a nested array is not entered, leaving only Wednesday's 8.
    const Case cases[] = {
        {L"[\"Monday\",\"FRIDAY\",\"monday\"]", 34},
        {L"[\"sunday\",\"SaTuRdAy\"]", 65},
        {L"[\"mon\",\" monday\",\"monday \",\"1\",\"\"]", 0},
        {L"\"monday\"", 0},
        {L"[]", 0},
        {L"{\"first\":\"tuesday\",\"second\":\"thursday\"}", 20},
        {L"[[\"monday\"],\"wednesday\"]", 8},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(Convert(WeeklyPayload(row.days)).days, row.expected) << testing::PrintToString(std::wstring(row.days));
    }
    // A weekly job without a days member is accepted, with no day set.
    EXPECT_EQ(Convert(L"{\"frequency\":{\"type\":\"weekly\",\"time\":\"2024-05-06T06:30:00Z\"}}").days, 0u);
}

TEST(GetDayFlag, EachNameGivesItsBitAndAnythingElseNone)
{
    const wchar_t* names[] = {L"sunday", L"monday", L"tuesday", L"wednesday", L"thursday", L"friday", L"saturday"};
    for (std::uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(SchedulerJobsHelper::GetDayFlag(names[i]), 1u << i) << i;
        std::wstring upper(names[i]);
        for (wchar_t& ch : upper) {
            // Works because the names are all ASCII lowercase letters: each moves by the fixed
            // distance between 'a' and 'A'.
            ch = static_cast<wchar_t>(ch - L'a' + L'A');
        }
        EXPECT_EQ(SchedulerJobsHelper::GetDayFlag(upper), 1u << i) << i;
    }
    // U+017F is the long s, whose uppercase is S but whose lowercase is itself: it would match
    // "sunday" if names were compared in uppercase or case-folded.
    for (const wchar_t* other : {L"", L"sun", L"sundays", L"\u017funday", L"1", L"Sunday\n"}) {
        EXPECT_EQ(SchedulerJobsHelper::GetDayFlag(other), 0u) << testing::PrintToString(std::wstring(other));
    }
}

// An unmatched name gives an empty path, not an exception. An empty name is looked up like any
// other, so it finds the profile whose name is empty.
TEST_F(JobFromPayloadTest, ProfileNameResolvesToTheFirstProfileOfThatExactName)
{
    const std::wstring first = data.WriteProfile("a-first.ini", "Same name");
    data.WriteProfile("b-second.ini", "Same name");
    const std::wstring empty = data.WriteProfile("c-empty.ini", "");
    struct Case {
        std::wstring name;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"Same name", first},
        {L"same name", L""},
        {L"Same name ", L""},
        {L"Unknown", L""},
        {L"", empty},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(helper.GetProfilePathFromName(row.name), row.expected) << testing::PrintToString(row.name);
    }
}

TEST(GetStoredTimeFromUtc, UtcTextBecomesTheLocalTimeOfDayOn1601)
{
    struct Case {
        const char* zone;
        const wchar_t* utc;
        std::wstring stored;
    };
    // The date picks the offset and is then dropped. In Berlin 06:30Z is 08:30 in July but 07:30
    // in January, and one second across the March change moves 01:59:59 to 03:00:00. 23:45:10Z at
    // two hours ahead passes midnight and is stored as 01:45:10.
    const Case cases[] = {
        {"UTC-2", L"2024-05-06T06:30:00.123Z", StoredTime(8, 30, 0)},
        {"UTC-2", L"2024-05-06T06:30:00", StoredTime(8, 30, 0)},
        {"UTC-2", L"2024-05-06T06:30:00Z", StoredTime(8, 30, 0)},
        {"UTC-2", L"1999-12-31T23:45:10.9999999Z", StoredTime(1, 45, 10)},
        // The fraction is dropped, however long, even past what 32 bits hold.
        {"UTC-2", L"2024-05-06T06:30:00.99999999999999999999999Z", StoredTime(8, 30, 0)},
        {"UTC-2", L"2024-05-06T06:30:00.-5Z", StoredTime(8, 30, 0)},
        {"UTC-2", L"2024-05-06T06:30", StoredTime(8, 30, 0)},
        {"Europe/Berlin", L"2024-07-01T06:30:00.000Z", StoredTime(8, 30, 0)},
        {"Europe/Berlin", L"2024-01-15T06:30:00Z", StoredTime(7, 30, 0)},
        {"Europe/Berlin", L"2024-03-31T00:59:59Z", StoredTime(1, 59, 59)},
        {"Europe/Berlin", L"2024-03-31T01:00:00Z", StoredTime(3, 0, 0)},
        {"Europe/Berlin", L"2024-10-27T00:59:59Z", StoredTime(2, 59, 59)},
        {"Europe/Berlin", L"2024-10-27T01:00:00Z", StoredTime(2, 0, 0)},
        // Half an hour off the hour, with and without daylight saving.
        {"Asia/Kolkata", L"2024-05-06T03:00:00Z", StoredTime(8, 30, 0)},
        {"Asia/Kolkata", L"2024-12-31T20:15:00Z", StoredTime(1, 45, 0)},
        {"Australia/Adelaide", L"2024-07-01T23:00:00Z", StoredTime(8, 30, 0)},
        {"Australia/Adelaide", L"2024-01-15T22:00:00Z", StoredTime(8, 30, 0)},
        {"America/New_York", L"2024-01-15T13:30:00Z", StoredTime(8, 30, 0)},
        {"America/New_York", L"2024-07-01T12:30:00Z", StoredTime(8, 30, 0)},
    };
    // Rows whose zone cannot be set are skipped; without this flag the test would pass even if it
    // had compared nothing.
    bool anyRow = false;
    for (const Case& row : cases) {
        ScopedTimeZone zone(row.zone);
        if (!zone.Active()) {
            continue;
        }
        anyRow = true;
        EXPECT_EQ(SchedulerJobsHelper::GetStoredTimeFromUtc(row.utc), row.stored)
            << row.zone << " " << testing::PrintToString(std::wstring(row.utc));
    }
    EXPECT_TRUE(anyRow) << "no row for the zone this process runs in";
}

TEST(GetStoredTimeFromUtc, AListedTimeSentBackStoresTheSameTimeOfDay)
{
    for (const char* zoneName : {"UTC-2", "Europe/Berlin", "Asia/Kolkata", "Australia/Adelaide"}) {
        ScopedTimeZone zone(zoneName);
        if (!zone.Active()) {
            continue;
        }
        // Midnight and the last second are the ends of the day, where a shift can change the date:
        // at two hours ahead, local 00:00:00 is 22:00:00 UTC on the day before.
        for (const std::wstring& stored : {StoredTime(8, 30, 0), StoredTime(0, 0, 0), StoredTime(23, 59, 59)}) {
            const std::wstring listed = SchedulerJobsHelper::GetUtcTimeString(stored);
            EXPECT_EQ(SchedulerJobsHelper::GetStoredTimeFromUtc(listed), stored)
                << zoneName << " " << testing::PrintToString(listed);
        }
    }
}

TEST(GetStoredTimeFromUtc, TextThatIsNoTimeIsRefused)
{
    ScopedTimeZone zone("UTC-2");
    // The 1600 row is refused although two hours ahead it would already be 1601 locally. Among the
    // oversized numbers, 4294967304 is 2^32 + 8, and -4294967288 also wraps to 8.
    const wchar_t* cases[] = {
        L"08:30",
        L"",
        L"garbage",
        L"T06:30:00Z",
        L"2024-13-01T06:30:00Z",
        L"2024-02-30T06:30:00Z",
        L"2024-05-06T24:00:00Z",
        L"2024-05-06T06:60:00Z",
        L"1600-12-31T23:00:00Z",
        // Numbers that do not fit 32 bits: swscanf would wrap them to 8
        // and 2001, a plausible time made of nonsense.
        L"2024-05-06T4294967304:30:00Z",
        L"4294969297-01-01T08:30:00Z",
        L"2024-05-06T-4294967288:30:00Z",
        L"2024-05-06T06:30:99999999999999999999999Z",
        L"2024-05-06T-8:30:00Z",
    };
    for (const wchar_t* text : cases) {
        // Any standard exception will do: the refusal is pinned here, not its type or text.
        EXPECT_THROW(SchedulerJobsHelper::GetStoredTimeFromUtc(text), std::exception)
            << testing::PrintToString(std::wstring(text));
    }
}

// A missing or malformed time must not yield a job with some default time; the first payload lacks
// the frequency member altogether.
TEST_F(JobFromPayloadTest, PayloadWithoutAValidTimeGivesNoJob)
{
    for (const wchar_t* payload : {L"{\"name\":\"no time\"}", L"{\"frequency\":{\"time\":\"08:30\"}}",
                                   L"{\"frequency\":{\"time\":\"\"}}"}) {
        EXPECT_THROW(Convert(payload), std::exception) << testing::PrintToString(std::wstring(payload));
    }
}

}  // namespace
