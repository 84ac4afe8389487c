// The job-list document written straight from the records, against the
// converter's trees written by the tree writer, on the real support
// libraries and a temporary data folder.

#include "HvTime.h"
#include "JobListDocument.h"
#include "JobRecords.h"
#include "JsonWriter.h"
#include "SchedulerJob.h"
#include "SchedulerJobsHelper.h"
#include "ScopedTimeZone.h"
#include "TempDataFolder.h"

#include <boost/property_tree/json_parser.hpp>

#include <gtest/gtest.h>

#include <sstream>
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

// Holds the text of JobListDocument::Write against the text that WriteJsonText makes of the tree
// from GetTreeFromJobs, for one set of jobs after another and under three time zones, so that the
// two routes to the document cannot drift apart. The comparisons go through ExpectSameText, which
// takes TreeDocument's text as the expected one. The tree writer is itself held against Boost's
// writer, called through BoostJson, and against literal text for a character beyond the BMP. The
// fixture's data folder has to exist before profile names are looked up, since creating it points
// the support libraries at it.
std::wstring BoostJson(const wptree& tree)
{
    std::wostringstream stream;
    boost::property_tree::write_json(stream, tree, true);
    return stream.str();
}

std::wstring TreeDocument(const std::vector<SchedulerJob>& jobs)
{
    wptree root;
    root.add_child(L"joblist", SchedulerJobsHelper::GetTreeFromJobs(jobs));
    return Halvex::Utilities::WriteJsonText(root, true);
}

// The document and the trees' text, with one retry: both read the clock,
// and the day may turn between them.
void ExpectSameText(const std::vector<SchedulerJob>& jobs, const char* name)
{
    std::wstring document;
    std::wstring expected;
    // The second round runs only if the first one differed. A turn of the day explains one
    // mismatch, while a real difference shows up again and reaches the EXPECT_EQ below.
    for (int attempt = 0; attempt < 2 && (attempt == 0 || document != expected); ++attempt) {
        expected = TreeDocument(jobs);
        document = JobListDocument::Write(jobs);
    }
    EXPECT_EQ(document, expected) << name;
}

// Gives 65,535 characters, with the surrogate code points D800 to DFFF among them. Counting from 1
// leaves out the null character.
std::wstring EveryBmpCharacter()
{
    std::wstring every;
    // Counted in 32 bits: a 16-bit wchar_t (Windows) never passes 0xFFFF.
    for (std::uint32_t ch = 1; ch <= 0xFFFF; ++ch) {
        every += static_cast<wchar_t>(ch);
    }
    return every;
}

class JobListDocumentTest : public ::testing::Test {
protected:
    // GoogleTest builds a fixture object for each test, so the profile files of one test are gone
    // before the next begins.
    TempDataFolder data;
};

TEST_F(JobListDocumentTest, IsTheTreeWritersTextForEveryFieldFilterAndEscape)
{
    const std::wstring plain = data.WriteProfile("plain.ini", "Plain profile");
    // The bytes are UTF-8 sequences of two, three and four bytes, next to the quote, slash and
    // backslash that matter to JSON escaping.
    const std::wstring escaped =
        data.WriteProfile("escaped.ini", "Quote \" slash / backslash \\ \xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80");
    // The path is not kept: the jobs below reach this file through their data text, by file name
    // alone.
    data.WriteProfile("fromdata.ini", "From data");
    const std::wstring noSection = data.WriteProfileFile("nosection.ini", "[Other]\nProfileName=Not this\n");

    std::vector<SchedulerJob> everyDaySet;
    // Covers the seven weekday bits and bit 7, which names no day. Type and state vary along with
    // them: days 5 gives type 2 and inactive, days 6 gives type 1 and active.
    for (std::uint32_t days = 0; days < 256; ++days) {
        SchedulerJob job = MakeJob(L"days" + std::to_wstring(days), 1 + days % 2);
        job.days = days;
        job.active = days % 3 == 0;
        everyDaySet.push_back(job);
    }
    SchedulerJob highBits = MakeJob(L"high");
    // 34 is 2 + 32, Monday and Friday. The bits from 7 upwards are set as well and must add no
    // name.
    highBits.days = 0xFFFFFF80u | 34u;
    everyDaySet.push_back(highBits);

    SchedulerJob everyCharacter = MakeJob(EveryBmpCharacter());
    everyCharacter.name = L"Astral \U0001F600 \U00010348 \U0010FFFD and " + EveryBmpCharacter();
    everyCharacter.scanProfile = escaped;

    std::vector<SchedulerJob> profiles;
    // Pairs of scanProfile and data. What name each pair leads to is not stated here, only that
    // both routes agree on it.
    for (const auto& [scanProfile, jobData] : std::vector<std::pair<std::wstring, std::wstring>>{
             {plain, L""},
             {L"", L"scanprofile=fromdata.ini"},
             {plain, L"scanprofile=fromdata.ini"},
             {noSection, L""},
             {data.Wide() + L"/profiles/missing.ini", L""},
             {L"", L""},
             {L"", L"scanprofile=../plain.ini"},
         }) {
        SchedulerJob job = MakeJob(L"profile" + std::to_wstring(profiles.size()));
        job.scanProfile = scanProfile;
        job.data = jobData;
        profiles.push_back(job);
    }

    std::vector<SchedulerJob> filtered;
    // Makes 32 jobs, of which two pass the filter: types 1 and 2 with category 0, visible and not
    // hidden. Unlisted jobs stand before, between and after them, so a separator written for a
    // skipped job would show.
    for (std::uint32_t type : {0u, 1u, 2u, 3u}) {
        for (std::uint32_t category : {0u, 1u}) {
            for (bool visible : {false, true}) {
                for (bool hidden : {false, true}) {
                    SchedulerJob job = MakeJob(L"t" + std::to_wstring(type) + L"c" + std::to_wstring(category) +
                                               (visible ? L"v" : L"") + (hidden ? L"h" : L""),
                                           type);
                    job.category = category;
                    job.visible = visible;
                    job.hidden = hidden;
                    filtered.push_back(job);
                }
            }
        }
    }

    std::vector<SchedulerJob> times;
    // The repeats lie apart, 08:30:00 in second and fourth place and midnight in first and last,
    // so a result kept from an earlier job must be matched to its own time.
    for (const std::wstring& time : {StoredTime(0, 0, 0), StoredTime(8, 30, 0), StoredTime(23, 59, 59),
                                     StoredTime(8, 30, 0), StoredTime(2, 30, 0), StoredTime(0, 0, 0)}) {
        SchedulerJob job = MakeJob(L"time" + std::to_wstring(times.size()));
        job.time = time;
        times.push_back(job);
    }

    const struct {
        const char* name;
        std::vector<SchedulerJob> jobs;
    } cases[] = {
        {"no jobs", {}},
        {"no job listed", {MakeJob(L"three", 3), MakeJob(L"zero", 0)}},
        {"one job", {MakeJob(L"one")}},
        {"every weekday set, both types, both states", everyDaySet},
        {"every character in id, name and profile name", {everyCharacter}},
        {"every way to a profile name", profiles},
        {"every filter, listed jobs around unlisted ones", filtered},
        {"distinct and repeated times", times},
    };
    // St. John's is off UTC by a half hour, so minutes shift as well as hours. Both texts are made
    // in the same zone, so the comparison holds whichever zone is in effect.
    for (const char* zone : {"UTC-2", "Europe/Berlin", "America/St_Johns"}) {
        ScopedTimeZone scoped(zone);
        for (const auto& row : cases) {
            ExpectSameText(row.jobs, (std::string(zone) + ": " + row.name).c_str());
        }
    }
}

TEST_F(JobListDocumentTest, StoredTextThatIsNoTimeFailsTheWholeDocument)
{
    SchedulerJob broken = MakeJob(L"broken");
    broken.time = L"08:30";
    // The bad time stands alone, last, and on both sides of a good job: jobs already written do
    // not turn the failure into a shorter document.
    for (const auto& jobs : {std::vector<SchedulerJob>{broken}, std::vector<SchedulerJob>{MakeJob(L"good"), broken},
                             std::vector<SchedulerJob>{broken, MakeJob(L"good"), broken}}) {
        EXPECT_THROW(JobListDocument::Write(jobs), std::invalid_argument);
    }
    // An unlisted job's time is never read.
    broken.type = 3;
    EXPECT_NO_THROW(JobListDocument::Write({MakeJob(L"good"), broken}));
}

TEST(JsonWriter, MatchesBoostForEveryBmpCharacter)
{
    const std::wstring every = EveryBmpCharacter();
    wptree tree;
    tree.put(L"text", every);
    // A node with neither text nor children, and below it a list of children with empty keys,
    // which is how a property tree stands for an array.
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
    // this is the loss the plug-in's writer exists to avoid. Where wchar_t
    // is UTF-16 (Windows) the character is a pair already, which Boost keeps.
    if constexpr (sizeof(wchar_t) == 4) {
        EXPECT_EQ(BoostJson(tree), L"{\n    \"name\": \"\\uFFFF\"\n}\n");
    } else {
        EXPECT_EQ(BoostJson(tree), L"{\n    \"name\": \"\\uD83D\\uDE00\"\n}\n");
    }
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00.
    EXPECT_EQ(Halvex::Utilities::WriteJsonText(tree, true), L"{\n    \"name\": \"\\uD83D\\uDE00\"\n}\n");
}

}  // namespace
