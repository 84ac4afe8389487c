// The floor the list benchmarks measure against must write the very
// document the plug-in writes, or the ratio compares different work.

#include "BenchFixture.h"
#include "JobListDocument.h"
#include "JobListFloor.h"
#include "JsonWriter.h"
#include "SchedulerJobs.h"
#include "StringUtilities.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

using Halvex::Bench::JobFolder;
using Halvex::Bench::JobListFloor;
using Halvex::Bench::ProfileFiles;
using Halvex::Utilities::StringUtilities;

const std::wstring listRequest = L"{\"id\":\"floor-test\",\"command\":\"scheduler.getjoblist\"}";

// Names with every kind of character the floor escapes, on every other job.
void GiveNamesToEscape(const JobFolder& folder)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder.Path() + "/jobs.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "UPDATE jobs SET name = name || ' \"q\" / \\ ' || char(9, 10, 13, 8, 12, 1, 127) || "
                           "' \xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80' WHERE seq % 2 = 0",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST(JobListFloor, WritesThePluginsDocumentByteForByte)
{
    const struct {
        const char* name;
        int jobs;
        ProfileFiles profiles;
        bool escapes;
    } cases[] = {
        {"no jobs", 0, ProfileFiles::OnePerJob, false},
        {"one job", 1, ProfileFiles::OnePerJob, false},
        {"a profile per job", 130, ProfileFiles::OnePerJob, false},
        {"one shared profile", 130, ProfileFiles::Shared, false},
        {"names to escape", 20, ProfileFiles::OnePerJob, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        JobFolder folder(row.jobs, row.profiles);
        if (row.escapes) {
            GiveNamesToEscape(folder);
        }
        JobListFloor floor(folder.Path());
        const std::string floorText = floor.List();

        // The document as the plug-in's list builds it from the store...
        Halvex::Utilities::SchedulerJobs store(StringUtilities::FromUtf8(folder.Path()));
        EXPECT_EQ(floorText, StringUtilities::ToUtf8(JobListDocument::Write(store.ReloadJobs())));
        // ...and as the loaded plug-in's reply carries it.
        Halvex::Bench::LoadedPlugin plugin(folder.Path());
        const auto reply = plugin.Request(listRequest);
        ASSERT_TRUE(reply);
        EXPECT_EQ(floorText, StringUtilities::ToUtf8(Halvex::Utilities::WriteJsonText(
                                 reply->GetTree().get_child(L"payload"), true)));
        // Compact, as a reply line of serve carries it.
        EXPECT_EQ(floor.List(JobListFloor::Layout::Compact),
                  StringUtilities::ToUtf8(Halvex::Utilities::WriteJsonText(reply->GetTree().get_child(L"payload"),
                                                                           false, false)));
        // A second list is the same text: nothing is carried over wrongly.
        EXPECT_EQ(floor.List(), floorText);
    }
}

}  // namespace
