/*
 * Checks the job store against a real SQLite database in a temporary folder: what is written reads
 * back unchanged, failing calls leave the data as it was, and ids reach just the job they name.
 * Most tests build a job with SampleJob, pass it to CreateJob, which fills in the id, and compare
 * the whole struct with what LoadJob or ReloadJobs returns. Second stores on the same folder,
 * direct SQL and a held write lock stand for other users of the database. The last tests cover
 * opening a store in an unusable folder and finding the profile path in a job's data text.
 */
#include "DataFolder.h"
#include "SchedulerJobs.h"

#include "DatabaseCheck.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

using namespace Halvex::Utilities;

namespace {

// Sets the fields other than id to values that a lost or swapped column would change. The id stays
// empty until CreateJob gives one, which lets tests check that a failed create left it alone.
// 0xFFFFFFFF is the largest 32-bit unsigned value, so storage that narrows it or turns it negative
// shows up in the comparison.
SchedulerJob SampleJob(const std::wstring& name)
{
    SchedulerJob job;
    job.name = name;
    job.extraText = L"extra";
    job.data = L"ScanProfile=daily.ini";
    job.arguments = L"/STARTMINIMIZED";
    job.category = 3;
    job.type = 2;
    job.extraNumber1 = 1;
    job.active = true;
    job.days = 0x41;
    job.time = L"0000000000000001";
    job.visible = true;
    job.hidden = false;
    job.scanProfile = L"/data/profiles/daily.ini";
    job.extraNumber2 = 0xFFFFFFFFu;
    return job;
}

class SchedulerJobsTest : public testing::Test {
protected:
    // Must stay declared before jobs: members are built in order of declaration and destroyed in
    // reverse, so the folder exists when the store opens and is removed after the store has gone.
    TempFolder folder;
    SchedulerJobs jobs{folder.WidePath()};
};

}  // namespace

TEST_F(SchedulerJobsTest, StoresEveryFieldAndReadsItBackInAnotherStore)
{
    SchedulerJob job = SampleJob(L"nightly");
    jobs.CreateJob(job);
    EXPECT_EQ(job.id.size(), 36u);

    // A second store has none of the first one's memory, so equality here shows that the values
    // came from the database.
    SchedulerJobs other(folder.WidePath());
    EXPECT_EQ(other.LoadJob(job.id), job);
    const auto all = other.ReloadJobs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], job);
}

TEST_F(SchedulerJobsTest, TextReadsBackExactly)
{
    // The string with a NUL gives its length, 3 + 1 + 6 = 10, because construction from a bare
    // literal would stop at the NUL and test just "nul". The characters beyond U+FFFF take two
    // units where wchar_t has 16 bits, and é takes two bytes in UTF-8, so a name limit counted in
    // bytes would refuse the last text.
    const std::wstring texts[] = {
        L"\U0001F600 smile and \U00010348 gothic",
        L"two\nlines\r\nand a tab\t",
        L"quotes ' \" `; DROP TABLE jobs; --",
        L"back\\slash and 100% _under_",
        std::wstring(L"nul\0inside", 10),
        L"",
        // As long as a name may be, in two-byte characters.
        std::wstring(SchedulerJobs::maxNameCharacters, L'\u00E9'),
    };
    for (const auto& text : texts) {
        SchedulerJob job = SampleJob(text);
        job.extraText = text;
        job.data = text;
        job.arguments = text;
        job.time = text;
        job.scanProfile = text;
        jobs.CreateJob(job);
        EXPECT_EQ(SchedulerJobs(folder.WidePath()).LoadJob(job.id), job) << job.id;
    }
}

TEST_F(SchedulerJobsTest, RefusesTextThatIsNoUnicodeAndStoresNothing)
{
    // 0xD800 is half of a surrogate pair; alone it is no character, whether wchar_t has 16 or 32
    // bits, and has no valid UTF-8 form.
    SchedulerJob job = SampleJob(std::wstring(1, static_cast<wchar_t>(0xD800)));
    EXPECT_THROW(jobs.CreateJob(job), std::invalid_argument);
    EXPECT_TRUE(job.id.empty());
    EXPECT_TRUE(jobs.ReloadJobs().empty());
}

TEST_F(SchedulerJobsTest, CreateAlwaysGivesANewIdAndNeverOverwrites)
{
    SchedulerJob first = SampleJob(L"first");
    jobs.CreateJob(first);
    SchedulerJob second = SampleJob(L"second");
    // The id passed in belongs to a stored job. CreateJob has to replace it with a new one, not
    // write over the first job or fail on the duplicate.
    second.id = first.id;
    jobs.CreateJob(second);
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(jobs.LoadJob(first.id).name, L"first");
    EXPECT_EQ(jobs.ReloadJobs().size(), 2u);
}

TEST_F(SchedulerJobsTest, ReloadKeepsTheOrderOfCreationAcrossChanges)
{
    std::vector<std::wstring> ids;
    // The names are out of alphabetical order on purpose. Renaming c to z, toggling a and deleting
    // b must leave z, a, d; sorting by name would give a, d, z, and a modify that deletes and
    // inserts the row anew would move z to the end.
    for (const wchar_t* name : {L"c", L"a", L"b", L"d"}) {
        SchedulerJob job = SampleJob(name);
        jobs.CreateJob(job);
        ids.push_back(job.id);
    }
    SchedulerJob changed = jobs.LoadJob(ids[0]);
    changed.name = L"z";
    jobs.ModifyJob(changed);
    jobs.ToggleJob(ids[1]);
    jobs.DeleteJob(ids[2]);
    std::vector<std::wstring> names;
    for (const auto& job : jobs.ReloadJobs()) {
        names.push_back(job.name);
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"z", L"a", L"d"}));
}

TEST_F(SchedulerJobsTest, ModifyToggleAndDeleteChangeTheStoredJob)
{
    SchedulerJob job = SampleJob(L"before");
    jobs.CreateJob(job);
    job.name = L"after";
    job.days = 0x7F;
    jobs.ModifyJob(job);
    EXPECT_EQ(jobs.LoadJob(job.id), job);

    // SampleJob starts active, so the first toggle must give false and the second true; testing
    // both directions catches a toggle that just clears the flag.
    jobs.ToggleJob(job.id);
    EXPECT_FALSE(jobs.LoadJob(job.id).active);
    jobs.ToggleJob(job.id);
    EXPECT_TRUE(jobs.LoadJob(job.id).active);

    EXPECT_TRUE(jobs.CanUpdateJob(job));
    jobs.DeleteJob(job.id);
    EXPECT_FALSE(jobs.CanUpdateJob(job));
    EXPECT_TRUE(jobs.ReloadJobs().empty());
}

TEST_F(SchedulerJobsTest, UnknownAndHostileIdsThrowOutOfRangeAndHarmNothing)
{
    SchedulerJob kept = SampleJob(L"kept");
    jobs.CreateJob(kept);
    // Besides SQL fragments and a path, the list has the wildcards of LIKE and GLOB and near
    // misses of a real id: text after a NUL, a leading NUL, one character short (35 of 36) and a
    // trailing space. A lookup that stops at a NUL, trims or matches by pattern would find the
    // kept job.
    const std::wstring ids[] = {
        L"",
        L"no-such-id",
        L"' OR '1'='1",
        L"x'; DROP TABLE jobs; --",
        L"../../etc/passwd",
        L"%",
        L"*",
        kept.id + std::wstring(L"\0tail", 5),
        std::wstring(L"\0", 1) + kept.id,
        kept.id.substr(0, 35),
        kept.id + L" ",
    };
    const std::pair<const char*, std::function<void(const std::wstring&)>> operations[] = {
        {"LoadJob", [&](const std::wstring& id) { jobs.LoadJob(id); }},
        {"ModifyJob",
         [&](const std::wstring& id) {
             SchedulerJob job = SampleJob(L"changed");
             job.id = id;
             jobs.ModifyJob(job);
         }},
        {"DeleteJob", [&](const std::wstring& id) { jobs.DeleteJob(id); }},
        {"ToggleJob", [&](const std::wstring& id) { jobs.ToggleJob(id); }},
        {"GetJobById", [&](const std::wstring& id) { jobs.GetJobById(id); }},
    };
    // GetJobById searches the list from the last reload. Without this call that list would be
    // empty and it would throw for the kept id too, so its checks below would prove nothing.
    jobs.ReloadJobs();
    for (const auto& id : ids) {
        for (const auto& operation : operations) {
            EXPECT_THROW(operation.second(id), std::out_of_range) << operation.first << " of id of size " << id.size();
        }
        SchedulerJob probe;
        probe.id = id;
        EXPECT_FALSE(jobs.CanUpdateJob(probe));
    }
    const auto all = jobs.ReloadJobs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], kept);
    EXPECT_EQ(IntegrityOf(folder.Path() + "/jobs.db"), "ok");
}

// Triggers put into the database elsewhere never fire: each change writes
// the job it names and nothing else.
TEST_F(SchedulerJobsTest, TriggersMadeElsewhereDoNotFireOnChanges)
{
    SchedulerJob changed = SampleJob(L"changed");
    jobs.CreateJob(changed);
    SchedulerJob bystander = SampleJob(L"bystander");
    jobs.CreateJob(bystander);
    const std::string database = folder.Path() + "/jobs.db";
    // Three triggers note their event in fired and damage the other rows. The fourth,
    // RAISE(IGNORE), makes SQLite skip the row's update without an error, so a lost change would
    // show only in the comparison after the call. They are added after both jobs exist, so fired
    // starts empty.
    QueryOf(database,
            "CREATE TABLE fired (what TEXT);"
            "CREATE TRIGGER on_insert AFTER INSERT ON jobs BEGIN INSERT INTO fired VALUES ('insert');"
            " UPDATE jobs SET name = 'overwritten' WHERE id <> new.id; END;"
            "CREATE TRIGGER on_update AFTER UPDATE ON jobs BEGIN INSERT INTO fired VALUES ('update');"
            " UPDATE jobs SET active = 1 - active WHERE id <> new.id; END;"
            "CREATE TRIGGER on_delete BEFORE DELETE ON jobs BEGIN INSERT INTO fired VALUES ('delete');"
            " DELETE FROM jobs WHERE id <> old.id; END;"
            "CREATE TRIGGER lost_update BEFORE UPDATE ON jobs BEGIN SELECT RAISE(IGNORE); END;");
    ASSERT_EQ(QueryOf(database, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "4");

    // The entries run in this order on one database, and the lambdas keep the local copy of
    // changed in step with the stored row. DeleteJob has to come last, since the others need that
    // row.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"CreateJob", [&] { SchedulerJob added = SampleJob(L"added"); jobs.CreateJob(added); }},
        {"ModifyJob", [&] { changed.name = L"changed again"; jobs.ModifyJob(changed); }},
        {"ToggleJob", [&] { jobs.ToggleJob(changed.id); changed.active = !changed.active; }},
        {"DeleteJob", [&] { jobs.DeleteJob(changed.id); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        if (std::string(what) != "DeleteJob") {
            ASSERT_TRUE(jobs.CanUpdateJob(changed));
            EXPECT_EQ(jobs.LoadJob(changed.id), changed);
        }
        ASSERT_TRUE(jobs.CanUpdateJob(bystander));
        EXPECT_EQ(jobs.LoadJob(bystander.id), bystander);
        EXPECT_EQ(QueryOf(database, "SELECT group_concat(what) FROM fired"), "");
    }
    EXPECT_FALSE(jobs.CanUpdateJob(changed));
}

// A table made elsewhere whose id column compares letters without regard
// to case, with ids kept unique byte for byte: two jobs whose ids differ in
// case alone stay two, and a change of one never reaches the other.
TEST_F(SchedulerJobsTest, IdsThatDifferInCaseAloneNameDifferentJobs)
{
    SchedulerJob job = SampleJob(L"job");
    jobs.CreateJob(job);
    const std::string database = folder.Path() + "/jobs.db";
    // The table is rebuilt with the same column order, as INSERT ... SELECT * matches by position.
    // Setting seq to NULL makes SQLite number the twin anew, after the original, and upper(id)
    // gives it the same letters in the other case. The BINARY unique index admits both ids
    // although the column itself compares them as equal.
    QueryOf(database,
            "BEGIN; CREATE TABLE copy AS SELECT * FROM jobs; DROP TABLE jobs;"
            "CREATE TABLE jobs (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL COLLATE NOCASE,"
            " name TEXT NOT NULL, extra_text TEXT NOT NULL, data TEXT NOT NULL, arguments TEXT NOT NULL,"
            " category INTEGER NOT NULL, type INTEGER NOT NULL, extra_number1 INTEGER NOT NULL,"
            " active INTEGER NOT NULL, days INTEGER NOT NULL, time TEXT NOT NULL, visible INTEGER NOT NULL,"
            " hidden INTEGER NOT NULL, scan_profile TEXT NOT NULL, extra_number2 INTEGER NOT NULL);"
            "CREATE UNIQUE INDEX ids ON jobs(id COLLATE BINARY);"
            "INSERT INTO jobs SELECT * FROM copy; UPDATE copy SET seq = NULL, id = upper(id), name = 'twin';"
            "INSERT INTO jobs SELECT * FROM copy; DROP TABLE copy; COMMIT;");
    SchedulerJobs store(folder.WidePath());
    const auto all = store.ReloadJobs();
    ASSERT_EQ(all.size(), 2u);
    const SchedulerJob twin = all[1];
    ASSERT_EQ(twin.name, L"twin");
    ASSERT_NE(twin.id, job.id);

    const std::pair<const char*, std::function<void()>> changes[] = {
        {"LoadJob", [&] { EXPECT_EQ(store.LoadJob(job.id), job); }},
        {"ModifyJob", [&] { job.name = L"renamed"; store.ModifyJob(job); }},
        {"ToggleJob", [&] { store.ToggleJob(job.id); job.active = !job.active; }},
        {"DeleteJob", [&] { store.DeleteJob(job.id); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        // The twin has the higher seq, so it is the last entry while both jobs exist and also once
        // the other is deleted. The check for an empty list comes first because back() on an empty
        // vector is undefined.
        const auto now = store.ReloadJobs();
        ASSERT_FALSE(now.empty());
        EXPECT_EQ(now.back(), twin);
    }
    EXPECT_EQ(store.ReloadJobs().size(), 1u);
}

TEST_F(SchedulerJobsTest, GetAllJobsAndGetJobByIdServeTheLastReload)
{
    EXPECT_TRUE(jobs.GetAllJobs().empty());
    SchedulerJob job = SampleJob(L"one");
    jobs.CreateJob(job);
    // CreateJob writes to the database but does not add to the list in memory; GetAllJobs and
    // GetJobById see the job after the next ReloadJobs.
    EXPECT_TRUE(jobs.GetAllJobs().empty()) << "not read yet";
    EXPECT_THROW(jobs.GetJobById(job.id), std::out_of_range);
    jobs.ReloadJobs();
    ASSERT_EQ(jobs.GetAllJobs().size(), 1u);
    EXPECT_EQ(jobs.GetJobById(job.id), job);
}

TEST_F(SchedulerJobsTest, EveryReloadReadsTheStoreAfresh)
{
    // One store writes and the other reloads, so a list kept from an earlier reload would still
    // show "first" or the deleted job.
    SchedulerJobs other(folder.WidePath());
    EXPECT_TRUE(jobs.ReloadJobs().empty());
    SchedulerJob job = SampleJob(L"first");
    other.CreateJob(job);
    ASSERT_EQ(jobs.ReloadJobs().size(), 1u);
    job.name = L"renamed";
    other.ModifyJob(job);
    EXPECT_EQ(jobs.ReloadJobs().at(0).name, L"renamed");
    other.DeleteJob(job.id);
    EXPECT_TRUE(jobs.ReloadJobs().empty());
}

TEST_F(SchedulerJobsTest, AReloadThatFailsOnADamagedRowKeepsNoReadOpen)
{
    // With three rows the damaged one is in the middle, so the reload fails after it has read a
    // row and while its query is still under way.
    for (const wchar_t* name : {L"one", L"two", L"three"}) {
        SchedulerJob job = SampleJob(name);
        jobs.CreateJob(job);
    }
    const std::string database = folder.Path() + "/jobs.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    auto exec = [db](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
    // The byte 0xFF never occurs in UTF-8; the cast stores it as text without a check, which gives
    // a name that cannot be converted when read.
    ASSERT_EQ(exec("UPDATE jobs SET name = CAST(x'FF' AS TEXT) WHERE name = 'two'"), SQLITE_OK);
    EXPECT_THROW(jobs.ReloadJobs(), std::runtime_error);

    // A read left open would pin its snapshot: the log could not be
    // checkpointed, and later reloads would not see later changes.
    int logFrames = -1;
    int checkpointed = -1;
    // This connection sets no busy handler, so a reader still holding the log would give
    // SQLITE_BUSY at once. After a full truncation the log has 0 frames; SQLite reports -1 for a
    // database not in WAL mode, so the check also shows that the store uses WAL.
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &checkpointed),
              SQLITE_OK);
    EXPECT_EQ(logFrames, 0);
    ASSERT_EQ(exec("UPDATE jobs SET name = 'two again' WHERE name = CAST(x'FF' AS TEXT)"), SQLITE_OK);
    sqlite3_close(db);
    const auto all = jobs.ReloadJobs();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].name, L"two again");
}

TEST_F(SchedulerJobsTest, AToggleThatCannotWriteThrowsByItsDirectionAndChangesNothing)
{
    SchedulerJobs impatient(folder.WidePath(), 50);
    SchedulerJob disabled = SampleJob(L"disabled");
    disabled.active = false;
    impatient.CreateJob(disabled);
    SchedulerJob enabled = SampleJob(L"enabled");
    impatient.CreateJob(enabled);
    {
        // The lock is held until the end of this block. The error type follows the state the job
        // is in, activate_error for a disabled one and deactivate_error for an enabled one, while
        // an unknown id is still reported as out of range and not as a failed write.
        WriteLock lock(folder.Path() + "/jobs.db");
        EXPECT_THROW(impatient.ToggleJob(disabled.id), activate_error);
        EXPECT_THROW(impatient.ToggleJob(enabled.id), deactivate_error);
        EXPECT_THROW(impatient.ToggleJob(L"unknown"), std::out_of_range);
    }
    EXPECT_FALSE(impatient.LoadJob(disabled.id).active);
    EXPECT_TRUE(impatient.LoadJob(enabled.id).active);
    impatient.ToggleJob(disabled.id);
    EXPECT_TRUE(impatient.LoadJob(disabled.id).active) << "works again once the lock is gone";
}

TEST_F(SchedulerJobsTest, OtherChangesFailCleanlyWhileAnotherConnectionHoldsTheLock)
{
    SchedulerJobs impatient(folder.WidePath(), 50);
    SchedulerJob job = SampleJob(L"job");
    impatient.CreateJob(job);
    {
        WriteLock lock(folder.Path() + "/jobs.db");
        SchedulerJob another = SampleJob(L"another");
        EXPECT_THROW(impatient.CreateJob(another), std::runtime_error);
        // The id stays empty after a failed create, so the caller's job does not name a row that
        // was never written.
        EXPECT_TRUE(another.id.empty());
        EXPECT_THROW(impatient.DeleteJob(job.id), std::runtime_error);
        EXPECT_EQ(impatient.LoadJob(job.id), job) << "reading still works";
    }
    EXPECT_EQ(impatient.ReloadJobs().size(), 1u);
}

TEST(SchedulerJobsOpen, FailsWithThePathWhenTheFolderCannotBeMade)
{
    TempFolder folder;
    const std::string blocker = folder.Path() + "/file";
    // The stream is a temporary, so the file is written and closed at the end of this statement. A
    // regular file in the middle of the path makes it impossible to create the folder below it.
    std::ofstream(blocker) << "not a folder";
    try {
        SchedulerJobs jobs(std::filesystem::path(blocker + "/data").wstring());
        // Reached if the constructor does not throw. FAIL records the failure and returns without
        // throwing, so the catch below cannot swallow it.
        FAIL() << "opened below a file";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(blocker), std::string::npos) << error.what();
    }
}

TEST(SchedulerJobsOpen, RefusesAFolderWithANulInsteadOfCuttingItShort)
{
    TempFolder folder;
    // The length is 6 for "/inner", 1 for the NUL and 13 for the rest. Code that passes the path
    // on as a C string would create "inner", which the last check looks for.
    const std::wstring cut = folder.WidePath() + std::wstring(L"/inner\0/../elsewhere", 20);
    EXPECT_THROW(SchedulerJobs jobs(cut), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/inner"));
}

TEST(SchedulerJobsProfile, ReadsTheProfileFileNameFromData)
{
    TempFolder folder;
    // GetScanProfileFromData is static and has no store to ask for a folder, so the profile paths
    // it returns start from this process-wide setting.
    DataFolder::Set(folder.WidePath());
    const std::wstring profiles = folder.WidePath() + L"/profiles/";
    // The key matches in either case and may be on a later line; blanks and the carriage return
    // around the value are dropped, so " weekly scan.ini \r" gives "weekly scan.ini" below
    // profiles. The value has to be a plain file name: "a..b.ini" passes, while ".", ".." and
    // names with a slash or backslash give an empty result, as do a missing key, an empty value
    // and a longer key that merely ends in ScanProfile.
    struct Case {
        const wchar_t* data;
        std::wstring expected;
    } cases[] = {
        {L"ScanProfile=daily.ini", profiles + L"daily.ini"},
        {L"Other=1\nscanprofile = weekly scan.ini \r\nMore=2", profiles + L"weekly scan.ini"},
        {L"SCANPROFILE=\U0001F600.ini", profiles + L"\U0001F600.ini"},
        {L"ScanProfile=a..b.ini", profiles + L"a..b.ini"},
        {L"", L""},
        {L"daily.ini", L""},
        {L"ScanProfile=", L""},
        {L"ScanProfile=..", L""},
        {L"ScanProfile=.", L""},
        {L"ScanProfile=../secret.ini", L""},
        {L"ScanProfile=/etc/passwd", L""},
        {L"ScanProfile=sub/daily.ini", L""},
        {L"ScanProfile=..\\daily.ini", L""},
        {L"NotScanProfile=daily.ini", L""},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(SchedulerJobs::GetScanProfileFromData(row.data), row.expected) << row.data;
    }
    // Kept out of the table because its data field is a plain pointer, which would end at the NUL.
    // The length is 12 for "ScanProfile=" plus 3; the value is refused whole, not cut to "a".
    EXPECT_EQ(SchedulerJobs::GetScanProfileFromData(std::wstring(L"ScanProfile=a\0b", 15)), L"");
}
