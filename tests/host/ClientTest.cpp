/*
 * Runs the scheduler-host binary once per step and judges it from outside, by exit code, output,
 * error text and the files it leaves. Most tests share a fixture whose helper puts a temporary
 * data folder before the arguments and sets the time zone; jobs are made by create or by JSON
 * requests to serve and read back with list --json. That folder carries the state from one run to
 * the next, so steps within a test depend on their order. Where the client cannot cause a
 * condition itself, tests alter the database, an ini file or file modes directly.
 */
#include "HostProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::StartsWith;

namespace {

// One job as `list --json` gives it.
struct Row {
    // A field that the JSON lacks ends up as an empty string, so a missing key shows as a failed
    // comparison and not as an exception.
    std::string id, name;
    bool enabled = false;
    std::string profile, type;
    std::vector<std::string> days;
    std::string time;  // local "HH:MM"
    // Empty when the JSON has null, as it does for a disabled job.
    std::optional<std::string> next;
};

// GoogleTest builds a new fixture object for each test, so each starts with a folder of its own
// and no jobs.
class Client : public testing::Test {
protected:
    // The option goes in front of the command, where the client accepts it for any command. The
    // default zone is a POSIX string with a reversed sign: local time is 5 hours 30 minutes ahead
    // of UTC, with no clock changes. The half hour shows up conversions that would pass with whole
    // hours. args is taken by value because it is extended here.
    HostResult Run(std::vector<std::string> args, const std::string& input = "", std::string zone = "XST-05:30")
    {
        args.insert(args.begin(), {"--data", data.Path()});
        return RunHost(args, input, {{"TZ", zone}});
    }

    // The jobs as `list --json` prints them, in its order.
    std::vector<Row> List(const std::string& zone = "XST-05:30")
    {
        const HostResult result = Run({"list", "--json"}, "", zone);
        // EXPECT and not ASSERT, because the fatal macros return without a value and cannot stand
        // in a function that gives a result.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<Row> rows;
        const boost::property_tree::ptree list = ParseJsonLine(result.out);
        for (const auto& [key, job] : list) {
            Row row;
            row.id = job.get("id", "");
            row.name = job.get("name", "");
            // The property tree keeps each JSON value as text, so true arrives as "true" and null
            // as "null".
            row.enabled = job.get("enabled", "") == "true";
            row.profile = job.get("profile", "");
            row.type = job.get("schedule.type", "");
            // A daily schedule may come without days; the optional lookup leaves the list empty
            // then, where a plain get_child would throw.
            if (const auto days = job.get_child_optional("schedule.days")) {
                for (const auto& [index, day] : *days) {
                    row.days.push_back(day.data());
                }
            }
            row.time = job.get("schedule.time", "");
            // With "null" as the default, a missing key and a JSON null are treated alike.
            if (job.get("next", "null") != "null") {
                row.next = job.get("next", "");
            }
            rows.push_back(row);
        }
        return rows;
    }

    // For tests that have exactly one job. With none it reports the failure and returns an empty
    // Row, so the caller's checks fail as well instead of reading past the end of the list.
    Row Only()
    {
        const auto rows = List();
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? Row() : rows[0];
    }

    // Returns nothing so that the fatal checks may be used. Such a failure ends this function
    // alone; the calling test is marked as failed but goes on.
    void Create(const std::vector<std::string>& flags, const std::string& input = "")
    {
        std::vector<std::string> args = {"create"};
        args.insert(args.end(), flags.begin(), flags.end());
        const HostResult result = Run(args, input);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_THAT(result.out, StartsWith("Created scheduled scan "));
        // The new id on a line of its own, last.
        const auto lines = SplitLines(result.out);
        // Guards the access to lines[1] below, which must be a full id in UUID form and nothing
        // else, so that a script can take the last line as it is.
        ASSERT_EQ(lines.size(), 2u) << result.out;
        EXPECT_THAT(lines[1], testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
    }

    // Run uses it for each call; tests that call RunHost themselves, mostly for serve, pass its
    // path by hand so as to reach the same jobs.
    TempFolder data;
};

TEST_F(Client, CreateListToggleModifyDeleteThroughTheBinary)
{
    const HostResult empty = Run({"list"});
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_THAT(empty.out, HasSubstr("No scheduled scans"));

    Create({"--name", "Weekly full", "--profile", "Full scan", "--weekly", "mon,FRIDAY", "--time", "08:30"});
    Row job = Only();
    EXPECT_EQ(job.name, "Weekly full");
    EXPECT_TRUE(job.enabled);
    EXPECT_EQ(job.profile, "Full scan");
    EXPECT_EQ(job.type, "weekly");
    EXPECT_EQ(job.days, (std::vector<std::string>{"monday", "friday"}));
    EXPECT_EQ(job.time, "08:30");

    // Six characters are plenty with one job in the folder. The prefix is used again at the end,
    // so modify and toggle must leave the id as it is.
    const std::string prefix = job.id.substr(0, 6);
    HostResult result = Run({"toggle", prefix});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("now disabled"));
    EXPECT_FALSE(Only().enabled);

    result = Run({"modify", prefix, "--name", "Renamed"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The three escaped bytes are an arrow in UTF-8. Comparing the whole output shows that just
    // the changed field is reported, while the old name is still quoted as it was.
    EXPECT_EQ(result.out, "Modified scheduled scan " + job.id + " \"Renamed\":\n  name: \"Weekly full\" \xE2\x86\x92 \"Renamed\"\n");
    job = Only();
    EXPECT_EQ(job.name, "Renamed");
    EXPECT_FALSE(job.enabled) << "fields not given keep their values";
    EXPECT_EQ(job.profile, "Full scan");
    EXPECT_EQ(job.days, (std::vector<std::string>{"monday", "friday"}));
    EXPECT_EQ(job.time, "08:30");

    // Several fields in one call, and a change from weekly to daily, which has to replace the days
    // as well as the time.
    result = Run({"modify", job.id, "--daily", "--time", "23:05", "--enabled", "--profile", "Quick scan"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    job = Only();
    // The old schedule is printed in the short day form that the command line takes, not in the
    // full names of the JSON.
    EXPECT_THAT(result.out, HasSubstr("  schedule: mon,fri 08:30 \xE2\x86\x92 daily 23:05\n"));
    EXPECT_THAT(result.out, HasSubstr("  enabled: no \xE2\x86\x92 yes\n"));
    EXPECT_EQ(job.name, "Renamed");
    EXPECT_TRUE(job.enabled);
    EXPECT_EQ(job.profile, "Quick scan");
    EXPECT_EQ(job.type, "daily");
    EXPECT_EQ(job.time, "23:05");

    // Without --yes a delete that does not run on a terminal is refused, as there is nobody to
    // ask.
    result = Run({"delete", prefix, "--yes"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Deleted"));
    EXPECT_TRUE(List().empty());
}

TEST_F(Client, ListShowsTheLocalTimeGivenInAnyZone)
{
    // Zones ahead of and behind UTC, with times whose UTC form falls on
    // another day.
    const char* zones[] = {"UTC0", "XST-05:30", "YST+08", "Europe/Berlin", "America/New_York"};
    // 00:15 in XST-05:30 is 18:45 UTC on the day before, and 23:45 in YST+08 is 07:45 UTC on the
    // day after. A mistake in either direction moves the time or the day.
    const char* times[] = {"00:15", "08:30", "23:45"};
    for (const char* zone : zones) {
        for (const char* time : times) {
            // The name records the zone and the time that were typed, so the listing can be
            // checked without a table of ids.
            const HostResult created = Run({"create", "--name", std::string(zone) + " " + time, "--profile",
                                            "Quick scan", "--daily", "--time", time, "--disabled"},
                                           "", zone);
            ASSERT_EQ(created.exitCode, 0) << created.err;
        }
    }
    for (const char* zone : zones) {
        // The list holds all fifteen jobs whatever zone it is asked for in; those created in the
        // same zone are the ones compared.
        for (const auto& row : List(zone)) {
            // No zone name here has a blank in it, so the last blank parts the zone from the time.
            const std::string createdIn = row.name.substr(0, row.name.rfind(' '));
            if (createdIn == zone) {
                EXPECT_EQ(row.time, row.name.substr(row.name.rfind(' ') + 1)) << row.name;
                EXPECT_FALSE(row.enabled);
                EXPECT_EQ(row.type, "daily");
                EXPECT_FALSE(row.next) << "a disabled job has no next start";
            }
        }
    }
}

TEST_F(Client, IdPrefixMustNameExactlyOneJob)
{
    // 17 ids of hex digits: two of them must share their first character.
    std::string burst;
    for (int i = 0; i < 17; ++i) {
        // serve reads one request per line, so each object ends in a line break. The names P0 to
        // P16 cannot be confused with ids, as P is no hex digit.
        burst += "{\"command\":\"scheduler.createjob\",\"payload\":{\"name\":\"P" + std::to_string(i) +
                 "\",\"scanprofile\":\"Quick scan\",\"active\":\"true\",\"frequency\":{\"type\":\"daily\","
                 "\"time\":\"2024-01-01T06:00:00.000Z\"}}}\n";
    }
    // One run of serve creates all the jobs, in place of seventeen runs of the client.
    ASSERT_EQ(RunHost({"serve", "--data", data.Path()}, burst).exitCode, 0);
    std::map<char, int> firstCharacters;
    for (const auto& row : List()) {
        ++firstCharacters[row.id[0]];
    }
    char shared = 0;
    // If several characters are shared, the last one found is used; any of them would do.
    for (const auto& [ch, count] : firstCharacters) {
        if (count > 1) {
            shared = ch;
        }
    }
    ASSERT_NE(shared, 0);
    const std::vector<Row> jobs = List();
    // The character is typed as a capital, which also checks that ids match in any case; a digit
    // is left as it is by toupper. An ambiguous job is an error in what was typed and exits 2,
    // while the unknown id further down exits 1.
    const HostResult ambiguous = Run({"toggle", std::string(1, static_cast<char>(std::toupper(shared)))});
    EXPECT_EQ(ambiguous.exitCode, 2);
    // The refusal, then one line per job it could mean: its id and name.
    const auto lines = SplitLines(ambiguous.err);
    // Fatal because the loop reads these lines: the refusal first, then as many candidates as were
    // counted for that character.
    ASSERT_EQ(lines.size(), 1u + static_cast<std::size_t>(firstCharacters[shared])) << ambiguous.err;
    EXPECT_THAT(lines[0], HasSubstr("could mean"));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The shared character and 35 more make the 36 of a full id. The candidates are shown with
        // whole ids so that a longer prefix can be copied from them.
        EXPECT_THAT(lines[i], testing::MatchesRegex(std::string("  ") + shared + "[0-9a-f-]{35}  P[0-9]+"));
    }
    const HostResult unknown = Run({"delete", "not-an-id", "--yes"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_THAT(unknown.err, HasSubstr("no scheduled scan has an id starting with \"not-an-id\""));
    EXPECT_EQ(List().size(), 17u) << "a refused prefix must change nothing";

    // A prefix in capitals, the whole id in capitals, or the name in any
    // case names the job.
    const Row& first = jobs.front();
    std::string upperId = first.id;
    for (char& ch : upperId) {
        // The cast matters because toupper is undefined for a negative char.
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    std::string lowerName = first.name;
    lowerName[0] = 'p';
    // Thirteen characters are the first group of eight, the dash and the next four, so a prefix
    // may reach across a dash. The name is compared whole: "p1" means P1 alone and not P10 as
    // well. next is used because it changes nothing.
    for (const std::string& named : {upperId, upperId.substr(0, 13), lowerName}) {
        const HostResult result = Run({"next", named, "--count", "1"});
        EXPECT_EQ(result.exitCode, 0) << named << ": " << result.err;
    }
}

TEST_F(Client, BadUsageExitsTwoWithOneLine)
{
    // The rows cover the kinds of bad usage: unknown commands and options, stray or missing
    // arguments, options that exclude each other, an option given twice and values that do not
    // parse. modify of "abc" with nothing to change exits 2, not 1, although no such job exists:
    // usage is judged before the job is looked up.
    const std::vector<std::vector<std::string>> cases = {
        {"frobnicate"},
        {"list", "extra"},
        {"list", "--bogus"},
        {"create", "--profile", "Full scan", "--daily", "--time", "08:30"},
        {"create", "--name", "N", "--profile", "Full scan", "--daily"},
        {"create", "--name", "N", "--profile", "Full scan", "--time", "08:30"},
        {"create", "--name", "N", "--profile", "Full scan", "--daily", "--weekly", "mon", "--time", "08:30"},
        {"create", "--name", "N", "--profile", "Full scan", "--weekly", "funday", "--time", "08:30"},
        {"create", "--name", "N", "--profile", "Full scan", "--weekly", "", "--time", "08:30"},
        {"create", "--name", "N", "--profile", "Full scan", "--daily", "--time", "24:00"},
        {"create", "--name", "N", "--profile", "Full scan", "--daily", "--time", "8:60"},
        {"create", "--name", "N", "--profile", "Full scan", "--daily", "--time", "0830"},
        {"create", "--name", "N", "--name", "M", "--profile", "Full scan", "--daily", "--time", "08:30"},
        {"create", "--name", "N", "--profile", "Full scan", "--daily", "--time", "08:30", "--password", "secret"},
        {"toggle"},
        {"delete", "a", "b"},
        {"modify", "abc"},
        {"modify", "abc", "--enabled", "--disabled"},
        {"serve", "extra"},
        {"--bogus", "list"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& arg : args) {
            shown += arg + " ";
        }
        const HostResult result = Run(args);
        EXPECT_EQ(result.exitCode, 2) << shown << ": " << result.err;
        EXPECT_EQ(SplitLines(result.err).size(), 1u) << shown << ": " << result.err;
        // There is no --password option, but somebody may try it. The refusal may name the option
        // and must not repeat its value, as error output often ends up in logs.
        EXPECT_THAT(result.err, Not(HasSubstr("secret"))) << shown;
    }
    EXPECT_TRUE(List().empty());
}

TEST_F(Client, ADataFolderThatIsNotUtf8IsRefusedWhereverTheOptionStands)
{
    // The byte 0xFF cannot occur in valid UTF-8.
    const std::string folder = data.Path() + "/new\xff";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--data", folder, "list"}, std::vector<std::string>{"--data=" + folder, "list"},
          std::vector<std::string>{"list", "--data", folder}}) {
        // Called without the fixture's helper, which would put a valid --data in front of the one
        // being tested.
        const HostResult result = RunHost(args);
        EXPECT_EQ(result.exitCode, 2) << args[0] << ": " << result.err;
        EXPECT_THAT(result.err, HasSubstr("not valid UTF-8")) << args[0];
    }
    // If the bad byte were replaced during conversion, the client would set up a folder with a
    // name nobody typed; an empty parent shows that it did not.
    EXPECT_TRUE(std::filesystem::is_empty(data.Path())) << "a folder was made under another name";
}

TEST_F(Client, ASettingsFileThatCannotBeReadRefusesChangesAndSaysWhy)
{
    // Sets a password first, so that there is a protection to lose when the file can no longer be
    // read.
    ASSERT_EQ(Run({"set-password", "--password-stdin"}, "s3cret\n").exitCode, 0);
    // A lone 0xE9 followed by a plain letter is not valid UTF-8. It is appended within a comment
    // line, so the settings stay as they were and the encoding alone makes the file unreadable.
    std::ofstream(data.Path() + "/settings/protection.ini", std::ios::binary | std::ios::app) << "; r\xe9glages\n";

    // Two ways to a change: one that would rewrite the settings file and one that needs it to
    // check a password.
    const std::vector<std::vector<std::string>> changes = {
        {"set-password", "--password-stdin"},
        {"create", "--name", "N", "--profile", "Full scan", "--daily", "--time", "08:30", "--password-stdin"},
    };
    for (const auto& args : changes) {
        // No input: the refusal comes before any password is read.
        const HostResult result = Run(args);
        EXPECT_EQ(result.exitCode, 1) << args[0];
        EXPECT_THAT(result.err, HasSubstr("protection.ini cannot be read")) << args[0];
    }
    EXPECT_TRUE(List().empty());

    // Served requests are refused too, whatever password they carry.
    const std::string request = "{\"id\":\"d\",\"command\":\"scheduler.deletejob\","
                                "\"auth\":{\"password\":\"s3cret\"},\"payload\":{\"id\":\"x\"}}\n";
    const HostResult served = RunHost({"serve", "--data", data.Path()}, request);
    ASSERT_EQ(served.exitCode, 0) << served.err;
    // The password sent is the right one, and still the answer is a refusal: an unreadable
    // settings file must not be taken for one without a password. serve itself exits 0, since a
    // refused request is a normal answer.
    EXPECT_EQ(ParseJsonLine(SplitLines(served.out).at(0)).get("payload.errormsg", ""), "Wrong password");
}

// A row that another program spoilt fails every list; the plug-in answers
// only "Internal error", so the host says what it finds wrong.
TEST_F(Client, AJobRowThatCannotBeReadIsNamedByTheClientAndByServe)
{
    // SQLite stores a value that does not fit the column's declared type as it is, so text can
    // stand in a number column, and the cast puts bytes into a text column without checking them.
    // The statements have no WHERE because each folder holds a single job.
    const struct {
        const char* name;
        const char* sql;
        const char* reason;
    } cases[] = {
        {"a name that is not UTF-8", "UPDATE jobs SET name = CAST(X'41FF42' AS TEXT)",
         "holds text that is not UTF-8 in its column name"},
        {"negative weekdays", "UPDATE jobs SET days = -1", "holds a number out of range in its column days: -1"},
        {"a state that is text", "UPDATE jobs SET active = 'yes'",
         "holds a value that is no whole number in its column active"},
        {"a type that is a fraction", "UPDATE jobs SET type = 1.5",
         "holds a value that is no whole number in its column type"},
        {"a start time that is no time", "UPDATE jobs SET time = 'zz'",
         "stores a start time that does not read (\"zz\")"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so that one kind of damage does not hide the next.
        TempFolder folder;
        const std::vector<std::string> dataOption = {"--data", folder.Path()};
        // Does for this folder what the fixture's helper does for its own; the time zone is left
        // alone since no times are compared.
        auto run = [&](std::vector<std::string> args, const std::string& input = "") {
            args.insert(args.begin(), dataOption.begin(), dataOption.end());
            return RunHost(args, input);
        };
        ASSERT_EQ(run({"create", "--name", "N", "--profile", "Full scan", "--daily", "--time", "08:30"}).exitCode, 0);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder.Path() + "/jobs.db").c_str(), &db), SQLITE_OK);
        // The result is kept and checked after the close: a failing ASSERT returns at once and
        // would leave the database open while later steps run.
        const int spoilt = sqlite3_exec(db, row.sql, nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(spoilt, SQLITE_OK);

        const HostResult listed = run({"list"});
        EXPECT_EQ(listed.exitCode, 1);
        EXPECT_EQ(SplitLines(listed.err).size(), 1u) << listed.err;
        EXPECT_THAT(listed.err, HasSubstr("the jobs cannot be listed: "));
        EXPECT_THAT(listed.err, HasSubstr(row.reason));
        // The request is well formed, so the exit code and the missing answer come from the stored
        // row alone. The reason is expected on the error output in the same words as for list.
        const HostResult served = run({"serve"}, "{\"id\":\"1\",\"command\":\"scheduler.getjoblist\"}\n");
        EXPECT_EQ(served.exitCode, 1);
        EXPECT_THAT(served.err, HasSubstr(row.reason));
        EXPECT_EQ(served.out, "") << "a host that cannot list the jobs answers nothing";
    }
}

// A refused change is told in one line: the plug-in's log of it, which
// holds the whole request, stays off the terminal.
TEST_F(Client, ARefusedChangeIsToldInOneLine)
{
    // Sets up the data folder beforehand. The client announces a new folder on its error output,
    // and that extra line would break the comparison of the whole output below.
    ASSERT_EQ(Run({"profiles"}).exitCode, 0);
    const HostResult refused =
        Run({"create", "--name", std::string(2000, 'a'), "--profile", "Full scan", "--daily", "--time", "08:30"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(SplitLines(refused.err),
              std::vector<std::string>{"scheduler-host: Cannot create job: the job's name is longer than 1024 characters"});
}

// A change the store cannot take is refused by the plug-in with its fixed
// text alone; the client adds the store's reason, in the same one line, and
// never the request or the password it carried. As root, who may write
// anything, the host runs as the user nobody, given the data folder.
TEST_F(Client, AChangeTheStoreCannotTakeIsToldWithTheStoresReason)
{
    // File modes do not hold root back, so as root the write would succeed and there would be
    // nothing to test.
    const bool root = ::geteuid() == 0;
    if (root && !std::filesystem::exists(kSetpriv)) {
        GTEST_SKIP() << "as root, this needs " << kSetpriv << " to run the host as another user";
    }
    // 0400 leaves the database readable but not writable. 0500 lets the folder be listed and
    // entered while no file can be made in it; SQLite creates its journal beside the database, so
    // a writable jobs.db is not enough for a change.
    const struct {
        const char* name;
        const char* file;  // in the data folder; empty: the folder itself
        mode_t mode;
    } cases[] = {
        {"a job database that may not be written", "jobs.db", 0400},
        {"a data folder that may not be written", "", 0500},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder temp;
        // One level below the temporary folder, so the data folder can change owner and mode while
        // its parent stays with the user running the test.
        const std::string folder = temp.Path() + "/data";
        auto run = [&](std::vector<std::string> args, const std::string& input = "") {
            args.insert(args.begin(), {"--data", folder});
            const std::string binary = root ? AsNobody(args) : HOST_BINARY;
            return RunHost(args, input, {}, binary);
        };
        // Made by this user, then handed over.
        ASSERT_EQ(RunHost({"--data", folder, "create", "--name", "Kept", "--profile", "Full scan", "--daily", "--time",
                           "08:30"})
                      .exitCode,
                  0);
        ASSERT_EQ(RunHost({"--data", folder, "set-password", "--password-stdin"}, "s3cret\n").exitCode, 0);
        if (root) {
            // Others may now pass through the parent to reach the data folder, but not list it.
            ASSERT_EQ(::chmod(temp.Path().c_str(), 0711), 0);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
                ASSERT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0);
            }
            // The iterator yields what is inside the folder and not the folder itself, so that
            // needs a chown of its own.
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        }
        const std::string target = *row.file != '\0' ? folder + "/" + row.file : folder;
        struct stat before {};
        // Remembers the mode to put back after the checks. The restriction comes last, as the
        // set-up above has to write to the same places.
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        ASSERT_EQ(::chmod(target.c_str(), row.mode), 0);

        // The job was created enabled and each of these changes is refused, so toggle means
        // "disable" every time and the rows do not depend on each other.
        const struct {
            std::vector<std::string> args;
            const char* password;
            std::string said;  // the whole line, or its beginning before the store's own words
        } changes[] = {
            {{"create", "--name", "New", "--profile", "Full scan", "--daily", "--time", "9:00"}, "s3cret\n",
             "Cannot create job"},
            {{"modify", "kept", "--name", "Renamed"}, "s3cret\n", "Cannot modify job"},
            {{"toggle", "kept"}, "s3cret\n", "Cannot disable job"},
            {{"delete", "kept", "--yes"}, "s3cret\n", "Cannot delete job"},
            // Refused for the password, the change was never tried.
            {{"toggle", "kept"}, "guess\n", "Wrong password"},
        };
        for (const auto& change : changes) {
            std::vector<std::string> args = change.args;
            args.push_back("--password-stdin");
            const HostResult result = run(args, change.password);
            SCOPED_TRACE(args[0] + " with " + change.password);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(SplitLines(result.err).size(), 1u) << result.err;
            // Here the whole output is compared: the password is checked before the store is
            // touched, so no reason from the store may follow.
            if (change.said == "Wrong password") {
                EXPECT_EQ(result.err, "scheduler-host: Wrong password\n");
            } else {
                EXPECT_THAT(result.err, StartsWith("scheduler-host: " + change.said +
                                                   ": cannot change the job database " + folder +
                                                   "/jobs.db: it cannot be written ("));
            }
            // Fragments of the JSON request that the client builds: the password, the key that
            // holds it, the payload and the beginning of a command name. Finding one would mean
            // that the request had leaked into the message.
            for (const char* request : {"s3cret", "\"auth\"", "payload", "scheduler."}) {
                EXPECT_THAT(result.err, Not(HasSubstr(request)));
            }
        }
        // Reading has to go on working without the right to write, and it shows the job as it was
        // first made.
        const HostResult listed = run({"list", "--json"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_THAT(listed.out, HasSubstr("\"name\": \"Kept\""));
        EXPECT_THAT(listed.out, HasSubstr("\"enabled\": true"));
        EXPECT_THAT(listed.out, Not(HasSubstr("New")));
        // Writable again, so that the folder can go.
        ::chmod(target.c_str(), before.st_mode & 07777);
    }
}

// While a spoilt row fails every list, delete cannot look a job up; it
// takes JOB as a full id, so that the row can still be deleted, and a
// prefix or a name deletes nothing.
TEST_F(Client, AJobThatDoesNotListCanStillBeDeletedByItsFullId)
{
    // With --quiet the output is the new id, so the first line is all that is needed. Returning
    // the id rules out ASSERT here.
    const auto create = [&](const std::string& name) {
        const HostResult created =
            Run({"create", "--name", name, "--profile", "Full scan", "--daily", "--time", "08:30", "--quiet"});
        EXPECT_EQ(created.exitCode, 0) << created.err;
        return created.out.substr(0, created.out.find('\n'));
    };
    const std::string kept = create("Kept");
    const std::string spoilt = create("Spoilt");
    sqlite3* db = nullptr;
    // The connection stays open until the last count. Each statement commits by itself, so no lock
    // is held while the host runs.
    ASSERT_EQ(sqlite3_open((data.Path() + "/jobs.db").c_str(), &db), SQLITE_OK);
    // The id is made of hex digits and dashes, so it can stand between the quotes as it is. The
    // WHERE leaves the other job readable.
    const std::string spoil = "UPDATE jobs SET name = CAST(X'41FF42' AS TEXT) WHERE id = '" + spoilt + "'";
    ASSERT_EQ(sqlite3_exec(db, spoil.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    const auto rows = [&] {
        // Starts at -1 so that a query that fails cannot pass for a count.
        int count = -1;
        sqlite3_exec(
            db, "SELECT count(*) FROM jobs",
            [](void* out, int, char** values, char**) {
                *static_cast<int*>(out) = std::stoi(values[0]);
                return 0;
            },
            &count, nullptr);
        return count;
    };
    ASSERT_EQ(Run({"set-password", "--password-stdin"}, "s3cret\n").exitCode, 0);

    // While the list fails, what follows delete is taken as an id in full: the prefix and the name
    // equal no id and so delete nothing. The password and --yes are still demanded. toggle has no
    // such way round and stops at the failed list.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        const char* said;
    } refused[] = {
        {"a prefix", {"delete", spoilt.substr(0, 8), "--yes", "--password-stdin"}, "s3cret\n",
         "was deleted: Cannot delete job"},
        {"a name", {"delete", "Kept", "--yes", "--password-stdin"}, "s3cret\n", "was deleted: Cannot delete job"},
        {"a wrong password", {"delete", spoilt, "--yes", "--password-stdin"}, "guess\n", "Wrong password"},
        {"no --yes off a terminal", {"delete", spoilt, "--password-stdin"}, "s3cret\n", "give --yes"},
        {"toggle, which needs the list", {"toggle", spoilt, "--password-stdin"}, "s3cret\n",
         "the jobs cannot be listed: "},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        const HostResult result = Run(row.args, row.input);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_THAT(result.err, HasSubstr("the jobs cannot be listed: "));
        EXPECT_THAT(result.err, HasSubstr(row.said));
        // Counted in the database itself, because list cannot answer while the spoilt row is
        // there.
        EXPECT_EQ(rows(), 2);
    }

    const HostResult deleted = Run({"delete", spoilt, "--yes", "--password-stdin"}, "s3cret\n");
    sqlite3_close(db);
    EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "Deleted scheduled scan " + spoilt + ".\n");
    // The client says that it took the argument as a full id, since it could not confirm that such
    // a job exists.
    EXPECT_THAT(deleted.err, HasSubstr("taking \"" + spoilt + "\" as a full id"));
    // With the spoilt row gone the list works again and holds the untouched job.
    const std::vector<Row> left = List();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, kept);
}

// A name that is empty or only blanks, as another program may store one,
// shows as (no name) wherever the client names the job to a person, and
// unquoted, so that a job really named "(no name)" is told apart. list
// --json gives the name as stored, and a JOB argument matches it as stored.
TEST_F(Client, AJobWithoutANameIsShownAsNoName)
{
    const struct {
        const char* json;
        const char* stored;
        const char* utcHour;
        const char* local;  // the start, which tells the jobs apart
    } jobs[] = {
        {"", "", "01", "01:00"},
        {"  ", "  ", "02", "02:00"},
        {"  ", "  ", "03", "03:00"},
        {"\\u3000\\t", "\xE3\x80\x80\t", "04", "04:00"},
        {"(no name)", "(no name)", "05", "05:00"},
    };
    std::string requests;
    for (const auto& job : jobs) {
        requests += std::string("{\"command\":\"scheduler.createjob\",\"payload\":{\"name\":\"") + job.json +
                    "\",\"scanprofile\":\"Full scan\",\"active\":\"true\",\"frequency\":{\"type\":\"daily\","
                    "\"time\":\"2024-01-01T" + job.utcHour + ":00:00.000Z\"}}}\n";
    }
    // Served in UTC, the stored start is the hour given.
    ASSERT_EQ(RunHost({"serve", "--data", data.Path()}, requests, {{"TZ", "UTC0"}}).exitCode, 0);
    std::map<std::string, Row> at;
    // Listed in the fixture's zone, the jobs still show 01:00 to 05:00, where 01:00 UTC as a
    // moment would read 06:30. What is kept is the time on the clock, so it does not move when the
    // zone does.
    for (const Row& row : List()) {
        at[row.time] = row;
    }
    // Five entries mean that all jobs were stored and that no two share a start, as equal keys
    // would have merged.
    ASSERT_EQ(at.size(), 5u);
    for (const auto& job : jobs) {
        EXPECT_EQ(at[job.local].name, job.stored) << job.local;
    }
    // The ids are noted now, because names and even jobs change below.
    const std::string empty = at["01:00"].id, blanks = at["02:00"].id, wide = at["04:00"].id,
                      literal = at["05:00"].id;

    const HostResult table = Run({"list"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    const auto rows = SplitLines(table.out);
    for (const auto& job : jobs) {
        // The table does not quote names, so the job really named "(no name)" looks like the rest
        // here and all five match. regex_match takes the whole line, hence the open end for the
        // columns after the time.
        const std::regex row(std::string("[0-9a-f]{6,}  \\(no name\\) +yes +Full scan +daily ") + job.local + " .*");
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                [&](const std::string& line) { return std::regex_match(line, row); }))
            << job.local << "\n" << table.out;
    }

    // Two blanks match the two jobs stored under exactly that name, and neither the empty one nor
    // the one with U+3000. That gives the refusal and two candidates, three lines.
    const HostResult ambiguous = Run({"toggle", "  "});
    EXPECT_EQ(ambiguous.exitCode, 2);
    const auto lines = SplitLines(ambiguous.err);
    ASSERT_EQ(lines.size(), 3u) << ambiguous.err;
    for (const std::string& id : {blanks, at["03:00"].id}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), "  " + id + "  (no name)"), lines.end()) << ambiguous.err;
    }

    // The rows run in order and build on each other: toggle disables the empty-named job, which is
    // why next adds its note, and the last row deletes it. modify heads its report with the new
    // name and gives the old one in the change.
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } said[] = {
        {{"toggle", empty}, "Scheduled scan " + empty + " (no name) is now disabled.\n", ""},
        {{"next", empty, "--count", "1", "--from", "2030-01-01T00:00"}, "2030-01-01T01:00:00+05:30\n",
         "scheduler-host: note: " + empty + " (no name) is disabled; these are its starts once enabled\n"},
        {{"modify", blanks, "--name", "Named"},
         "Modified scheduled scan " + blanks + " \"Named\":\n  name: (no name) \xE2\x86\x92 \"Named\"\n", ""},
        {{"modify", wide, "--disabled"},
         "Modified scheduled scan " + wide + " (no name):\n  enabled: yes \xE2\x86\x92 no\n", ""},
        {{"delete", literal, "--yes"}, "Deleted scheduled scan " + literal + " \"(no name)\".\n", ""},
        {{"delete", empty, "--yes"}, "Deleted scheduled scan " + empty + " (no name).\n", ""},
    };
    for (const auto& row : said) {
        const HostResult result = Run(row.args);
        EXPECT_EQ(result.exitCode, 0) << row.args[0] << ": " << result.err;
        EXPECT_EQ(result.out, row.out) << row.args[0];
        EXPECT_EQ(result.err, row.err) << row.args[0];
    }
    // Emptied first, or the deleted jobs would still be there from the earlier listing.
    at.clear();
    for (const Row& row : List()) {
        at[row.time] = row;
    }
    // count() does not add anything, whereas at[] would create an empty entry for a missing key.
    EXPECT_EQ(at.count("01:00") + at.count("05:00"), 0u) << "both deleted";
    EXPECT_EQ(at["02:00"].name, "Named");
    EXPECT_EQ(at["04:00"].name, "\xE3\x80\x80\t");
}

// --from as far back as the first time that can be held, 1601-01-01 00:00
// UTC (05:30 in the test's zone); a local time before it is bad usage.
TEST_F(Client, FromReachesBackToTheFirstTimeThatCanBeHeld)
{
    Create({"--name", "Early", "--profile", "Full scan", "--daily", "--time", "08:00"});
    const std::string before =
        "scheduler-host: --from \"1601-01-01T05:29\" lies before 1601-01-01 00:00 UTC, the earliest time to count "
        "from (see: scheduler-host next --help)\n";
    // From 05:30 the first 08:00 is still ahead on the same day; from 08:01 it has just passed and
    // the next is on 2 January. 05:29 is one minute too early and is refused, not moved up to the
    // limit.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;
    } cases[] = {
        {{"next", "Early", "--count", "1", "--from", "1601-01-01T05:30"}, 0, "1601-01-01T08:00:00+05:30\n", ""},
        {{"next", "Early", "--count", "1", "--from", "1601-01-01T08:01"}, 0, "1601-01-02T08:00:00+05:30\n", ""},
        {{"next", "Early", "--count", "1", "--from", "1601-01-01T05:29"}, 2, "", before},
        {{"next", "Early", "--from", "1601-01-01T00:00"}, 2, "", "lies before 1601-01-01 00:00 UTC"},
        {{"list", "--from", "1601-01-01T00:00"}, 2, "", "lies before 1601-01-01 00:00 UTC"},
    };
    for (const auto& row : cases) {
        const std::string from = row.args.back();
        const HostResult result = Run(row.args);
        EXPECT_EQ(result.exitCode, row.exitCode) << row.args[0] << " " << from << ": " << result.err;
        EXPECT_EQ(result.out, row.out) << row.args[0] << " " << from;
        // An empty expected text is found in any output, so the rows that succeed do not check the
        // error output.
        EXPECT_THAT(result.err, HasSubstr(row.err)) << row.args[0] << " " << from;
    }
    // list takes --from as well and works out the next start of each job from there instead of
    // from now.
    const HostResult listed = Run({"list", "--json", "--from", "1601-01-01T05:30"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("\"next\": \"1601-01-01T08:00:00+05:30\""));
}

TEST_F(Client, ControlAndBidirectionalCharactersInANameNeverReachTheTerminal)
{
    // The backslashes are doubled so that the JSON parser decodes the escapes and not the
    // compiler. The name holds an escape sequence that clears a terminal, DEL, a one-character
    // sequence opener (U+009B), a carriage return, a right-to-left override and an isolate.
    const std::string request = "{\"id\":\"c\",\"command\":\"scheduler.createjob\",\"payload\":{"
                                "\"name\":\"A\\u001b[2JB\\u007fC\\u009bD\\rE\\u202eF\\u2066G\",\"scanprofile\":\"Full scan\","
                                "\"active\":\"true\",\"frequency\":{\"type\":\"daily\","
                                "\"time\":\"2024-03-04T03:00:00.000Z\"}}}\n";
    ASSERT_EQ(RunHost({"serve", "--data", data.Path()}, request).exitCode, 0);
    // The table shows each as U+FFFD; the JSON, read on a terminal too,
    // writes each as an escape and so keeps the name exact.
    for (const std::vector<std::string>& form : {std::vector<std::string>{"list"}, {"list", "--json"}}) {
        const std::string shown = form.back();
        const HostResult result = Run(form);
        ASSERT_EQ(result.exitCode, 0) << shown << ": " << result.err;
        for (const char forbidden : {'\x1b', '\x7f', '\r'}) {
            EXPECT_EQ(result.out.find(forbidden), std::string::npos) << shown << ": " << static_cast<int>(forbidden);
        }
        // The same check for characters of more than one byte in UTF-8: U+009B, U+202E and U+2066.
        for (const char* forbidden : {"\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
            EXPECT_EQ(result.out.find(forbidden), std::string::npos) << shown << ": " << forbidden;
        }
        if (shown == "list") {
            // The literals are split because C, D, E and F are hex digits: written together,
            // "\xbdC" would be read as one escape. Each dangerous character is replaced by one
            // U+FFFD, so the rest of the name stays readable, "[2J" included.
            EXPECT_THAT(result.out, HasSubstr("A\xef\xbf\xbd[2JB\xef\xbf\xbd" "C\xef\xbf\xbd" "D\xef\xbf\xbd" "E"
                                              "\xef\xbf\xbd" "F\xef\xbf\xbd" "G"));
        }
    }
    // The stored name is unchanged; the replacement is a matter of display.
    EXPECT_EQ(Only().name, "A\x1b[2JB\x7f" "C\xc2\x9b" "D\rE\xe2\x80\xae" "F\xe2\x81\xa6" "G");
}

// An error line quotes what was typed; what it quotes cannot split the line,
// move the cursor or reorder what a person reads.
TEST_F(Client, ControlAndBidirectionalCharactersInArgumentsNeverReachTheLog)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string shown;
    };
    // Control characters come out as a blank, so a line break cannot start a second line, while
    // the bidirectional ones become U+FFFD. The "[2J" left behind is harmless text once the escape
    // in front of it is gone.
    const Case cases[] = {
        {"C1 control in a command", {"a\xc2\x85z"}, "unknown command \"a z\""},
        {"escape and line break in a command", {"a\x1b[2J\nz"}, "unknown command \"a [2J z\""},
        {"right-to-left override in a command", {"a\xe2\x80\xaez"}, "unknown command \"a\xef\xbf\xbdz\""},
        {"isolate in an option", {"list", "--a\xe2\x81\xa6z"}, "unknown option --a\xef\xbf\xbdz"},
    };
    for (const auto& row : cases) {
        const HostResult result = RunHost(row.args);
        EXPECT_EQ(result.exitCode, 2) << row.name;
        // This also stands in for a check on the line break, which is not among the bytes searched
        // for below.
        EXPECT_EQ(SplitLines(result.err).size(), 1u) << row.name << ": " << result.err;
        EXPECT_THAT(result.err, HasSubstr(row.shown)) << row.name << ": " << result.err;
        for (const char* forbidden : {"\xc2\x85", "\x1b", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
            EXPECT_EQ(result.err.find(forbidden), std::string::npos) << row.name;
        }
    }
}

TEST_F(Client, AProfileFileWithoutAReadableNameIsNamedByItsFile)
{
    // The first run puts the sample profiles in place, so that there is a file to spoil.
    ASSERT_EQ(Run({"profiles"}).exitCode, 0);
    // A single byte 0xE9 makes the whole file invalid as UTF-8, although it stands in a comment
    // line.
    std::ofstream(data.Path() + "/profiles/full-scan.ini", std::ios::binary | std::ios::app) << "; r\xe9glages\n";
    const HostResult result = Run({"profiles"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The note takes the place that "Full scan" would have had, so the reader sees which file is
    // at fault and the other profiles stay usable.
    EXPECT_EQ(result.out, "Custom scan\n(full-scan.ini: no profile name can be read from it)\nQuick scan\n");

    // Nor can an empty name choose it.
    const HostResult created = Run({"create", "--name", "N", "--profile", "", "--daily", "--time", "08:30"});
    // A profile that cannot be read has an empty name, so an empty --profile could otherwise pick
    // it by an exact match.
    EXPECT_EQ(created.exitCode, 2);
    EXPECT_THAT(created.err, HasSubstr("--profile must not be empty"));
    EXPECT_TRUE(List().empty());
}

TEST_F(Client, EveryCommandHasHelpWithinEightyColumnsAndAnExample)
{
    const HostResult program = RunHost({"--help"});
    EXPECT_EQ(program.exitCode, 0);
    EXPECT_THAT(program.out, StartsWith("usage: scheduler-host"));
    // The two spellings must give the same text, here for the program and in the loop for each
    // command.
    EXPECT_EQ(RunHost({"help"}).out, program.out);
    std::vector<std::string> texts = {program.out};
    // The list is written out by hand, so a new command needs an entry here to be covered.
    for (const char* command :
         {"list", "next", "create", "modify", "toggle", "delete", "profiles", "set-password", "serve", "help"}) {
        const HostResult result = Run({command, "--help"});
        EXPECT_EQ(result.exitCode, 0) << command;
        EXPECT_THAT(result.out, StartsWith(std::string("usage: scheduler-host ") + command)) << command;
        EXPECT_THAT(result.out, HasSubstr("\nexample")) << command;
        // The command must also have its line in the program's help; the line break and two blanks
        // before it keep a mention in running text from counting.
        EXPECT_THAT(program.out, HasSubstr(std::string("\n  ") + command + " ")) << command;
        EXPECT_EQ(RunHost({"help", command}).out, result.out) << command;
        texts.push_back(result.out);
    }
    for (const auto& text : texts) {
        for (const auto& line : SplitLines(text)) {
            // Screen columns: the few non-ASCII characters here take one each.
            std::size_t columns = 0;
            for (const char ch : line) {
                // Continuation bytes in UTF-8 have the form 10xxxxxx, so counting the others
                // counts characters: an arrow of three bytes adds 1. The cast avoids negative
                // values where char is signed.
                columns += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
            }
            EXPECT_LE(columns, 80u) << line;
        }
    }
    EXPECT_THAT(Run({"list", "--help"}).out, HasSubstr("02:30 runs at 03:30")) << "the clock-change rule";
}

// "--" ends the options, so a job whose name reads like one can still be
// named; before it, --help anywhere asks for the usage.
TEST_F(Client, AJobNamedLikeAnOptionIsNamedAfterTwoDashes)
{
    HostResult result = Run({"create", "--name=--help", "--profile", "Full scan", "--daily", "--time", "08:30"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Everything after "--" is a job, so this asks for the starts of the job named "--help" and
    // not for the usage.
    result = Run({"next", "--count", "1", "--", "--help"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, Not(HasSubstr("usage:")));
    // The first --help stands before the dashes and wins over the command, so the usage is printed
    // and the job is still there afterwards.
    result = Run({"delete", "--help", "--", "--help"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, StartsWith("usage: scheduler-host delete"));
    EXPECT_EQ(List().size(), 1u);
    result = Run({"delete", "--yes", "--", "--help"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, StartsWith("Deleted scheduled scan "));
    EXPECT_TRUE(List().empty());
}

TEST_F(Client, NoArgumentsPrintTheUsageAndExitTwo)
{
    const HostResult result = RunHost({});
    // The same usage text that --help prints with exit code 0 goes to the error output here, so a
    // script that forgot its arguments does not take it for a result.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("usage: scheduler-host"));
    EXPECT_THAT(result.err, HasSubstr("\ncommands:\n"));

    const HostResult version = RunHost({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_THAT(version.out, testing::MatchesRegex("scheduler-host [0-9]+\\.[0-9]+.*\n"));
}

// An option given empty is refused as empty, not as missing; a name of
// blanks alone is refused too, as on the page.
TEST_F(Client, AnEmptyValueIsRefusedAsEmpty)
{
    // The rows with modify name a job that does not exist and still exit 2: the value is refused
    // before the job is looked up. In the last two rows a valid --data already stands in front of
    // the command, and the empty one after it is refused all the same. U+3000 counts as a blank
    // just as the tab does.
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"create", "--name", "", "--profile", "Full scan", "--daily", "--time", "8:30"}, "--name must not be empty"},
        {{"create", "--name=", "--profile", "Full scan", "--daily", "--time", "8:30"}, "--name must not be empty"},
        {{"modify", "N", "--name", ""}, "--name must not be empty"},
        {{"create", "--name", "  \t", "--profile", "Full scan", "--daily", "--time", "8:30"},
         "--name must not be only blanks"},
        {{"create", "--name", "\u3000", "--profile", "Full scan", "--daily", "--time", "8:30"},
         "--name must not be only blanks"},
        {{"modify", "N", "--name", " "}, "--name must not be only blanks"},
        {{"create", "--name", "N", "--profile", "Full scan", "--daily", "--time", ""}, "not \"\""},
        {{"toggle", ""}, "the job given is empty"},
        {{"list", "--data", ""}, "--data must not be empty"},
        {{"serve", "--data="}, "--data must not be empty"},
    };
    for (const auto& row : cases) {
        const HostResult result = Run(row.args);
        EXPECT_EQ(result.exitCode, 2) << row.said;
        EXPECT_THAT(result.err, HasSubstr(row.said));
    }
    // Before the command, as well.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--data", "", "list"}, std::vector<std::string>{"--data=", "profiles"}}) {
        // Goes round the fixture's helper so that the empty --data is the first and sole one.
        const HostResult result = RunHost(args);
        EXPECT_EQ(result.exitCode, 2) << args[0] << " " << args[1];
        EXPECT_EQ(result.err, "scheduler-host: --data must not be empty (see: scheduler-host --help)\n");
    }
    // No refusal may have left a job behind, not even the create calls whose other options were
    // right.
    EXPECT_TRUE(List().empty());
}

// Every refusal of a misspelling is one line naming what was typed, with
// the likely meaning; nothing is stored.
TEST_F(Client, MisspellingsAreRefusedWithWhatWasMeant)
{
    // The suggestions reach commands, options, profiles, weekdays and the argument of help. The
    // time "8:30 XM" has no candidate to compare with, so it is quoted without a suggestion.
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"lst"}, "unknown command \"lst\" (did you mean \"list\"?)"},
        {{"list", "--jsno"}, "unknown option --jsno (did you mean \"--json\"?)"},
        {{"create", "--nmae", "N", "--profile", "Full scan", "--daily", "--time", "8:30"},
         "unknown option --nmae (did you mean \"--name\"?)"},
        {{"create", "--name", "N", "--profile", "Ful scan", "--daily", "--time", "8:30"},
         "no scan profile named \"Ful scan\" (did you mean \"Full scan\"?)"},
        {{"create", "--name", "N", "--profile", "Full scan", "--weekly", "mon,fridya", "--time", "8:30"},
         "\"fridya\" is not one (did you mean \"friday\"?)"},
        {{"create", "--name", "N", "--profile", "Full scan", "--daily", "--time", "8:30 XM"}, "not \"8:30 XM\""},
        {{"help", "craete"}, "there is no command \"craete\" (did you mean \"create\"?)"},
    };
    for (const auto& row : cases) {
        const HostResult result = Run(row.args);
        EXPECT_EQ(result.exitCode, 2) << row.said;
        EXPECT_EQ(SplitLines(result.err).size(), 1u) << result.err;
        EXPECT_THAT(result.err, HasSubstr(row.said));
    }
    EXPECT_TRUE(List().empty());
}

// The forgiving forms store the same job as their canonical spelling.
TEST_F(Client, EveryAcceptedFormStoresTheCanonicalJob)
{
    // Days come back in the order of the week from Sunday, whatever order they were typed in:
    // "sat,Sun,MON" gives sunday, monday, saturday. Times come back as 24-hour HH:MM, so 12am and
    // midnight are both 00:00.
    const struct {
        const char* profile;
        const char* weekly;  // nullptr: daily
        const char* time;
        const char* canonicalProfile;
        std::vector<std::string> days;
        const char* canonicalTime;
    } cases[] = {
        {"full scan", "mon-fri", "8:30", "Full scan", {"monday", "tuesday", "wednesday", "thursday", "friday"}, "08:30"},
        {"FULL SCAN", "mon..fri", "08:30", "Full scan", {"monday", "tuesday", "wednesday", "thursday", "friday"}, "08:30"},
        {"Quick scan", "weekdays", "8:30pm", "Quick scan", {"monday", "tuesday", "wednesday", "thursday", "friday"}, "20:30"},
        {"quick SCAN", "weekend", "8:30 PM", "Quick scan", {"sunday", "saturday"}, "20:30"},
        {"custom scan", "all", "noon", "Custom scan",
         {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"}, "12:00"},
        {"Custom Scan", "sat,Sun,MON", "midnight", "Custom scan", {"sunday", "monday", "saturday"}, "00:00"},
        {"full scan", nullptr, "12am", "Full scan", {}, "00:00"},
    };
    for (const auto& row : cases) {
        std::vector<std::string> args = {"create", "--name", "Job", "--profile", row.profile, "--time", row.time};
        if (row.weekly != nullptr) {
            args.insert(args.end(), {"--weekly", row.weekly});
        } else {
            args.push_back("--daily");
        }
        // Leaves out the first element, because Create puts the command name in front itself.
        Create(std::vector<std::string>(args.begin() + 1, args.end()));
        const Row job = Only();
        EXPECT_EQ(job.profile, row.canonicalProfile) << row.profile;
        EXPECT_EQ(job.type, row.weekly != nullptr ? "weekly" : "daily") << row.profile;
        EXPECT_EQ(job.days, row.days) << (row.weekly != nullptr ? row.weekly : "daily");
        EXPECT_EQ(job.time, row.canonicalTime) << row.time;
        // Keeps the folder down to one job, which Only relies on in the next round. It is fatal
        // because later rows would otherwise fail for a reason that is not theirs.
        ASSERT_EQ(Run({"delete", job.id, "--yes"}).exitCode, 0);
    }
}

TEST_F(Client, PasswordGuardsChangesAndWrongOnesAreRefused)
{
    // No password set: --password-stdin reads nothing, so input that ended
    // at once is no failure.
    HostResult result = Run({"create", "--name", "Open", "--profile", "Full scan", "--daily", "--time", "06:00",
                             "--password-stdin"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(Run({"delete", "Open", "--yes"}).exitCode, 0);

    // Each password once, one line each.
    result = Run({"set-password", "--password-stdin"}, "s3cret\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // The same arguments serve for both tries, so the password on the input is the one difference
    // between refusal and success.
    const std::vector<std::string> create = {"create", "--name", "Guarded", "--profile", "Full scan",
                                             "--daily", "--time", "06:00", "--password-stdin"};
    result = Run(create, "wrong\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "scheduler-host: Wrong password\n");
    EXPECT_TRUE(List().empty()) << "listing needs no password; the refused create stored nothing";

    result = Run(create, "s3cret\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string id = Only().id;
    // Differs from the password in the case of one letter, which has to count.
    result = Run({"toggle", id, "--password-stdin"}, "S3cret\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(Only().enabled);

    // The current password is needed to change it, first, then the new one.
    result = Run({"set-password", "--password-stdin"}, "guess\nnew\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("Wrong password"));
    // The first line is the current password and the second the new one. The try before had a
    // wrong first line, and had it taken effect "s3cret" would no longer be accepted here.
    result = Run({"set-password", "--password-stdin"}, "s3cret\nnew\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    result = Run({"toggle", id, "--password-stdin"}, "new\n");
    EXPECT_EQ(result.exitCode, 0) << "the new password holds; " << result.err;
    // An empty second line removes the password. The delete that follows gives none and passes,
    // which proves it.
    result = Run({"set-password", "--password-stdin"}, "new\n\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    result = Run({"delete", id, "--yes"});
    EXPECT_EQ(result.exitCode, 0) << "protection off: no password needed; " << result.err;
}

TEST_F(Client, ServeAppliesThePasswordToo)
{
    ASSERT_EQ(Run({"set-password", "--password-stdin"}, "s3cret\n").exitCode, 0);
    // No job has the id "x". The answer must be about the password even so, which shows that it is
    // checked before the job is looked for.
    const std::string request =
        "{\"id\":\"w\",\"command\":\"scheduler.deletejob\",\"auth\":{\"password\":\"nope\"},\"payload\":{\"id\":\"x\"}}\n";
    const HostResult result = RunHost({"serve", "--data", data.Path()}, request);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto reply = ParseJsonLine(SplitLines(result.out).at(0));
    EXPECT_EQ(reply.get("payload.errormsg", ""), "Wrong password");
    // A reply must not repeat the password it was sent, not even a wrong one.
    EXPECT_THAT(result.out, Not(HasSubstr("nope")));
}

TEST(ClientDataFolder, FirstUseMakesThePrivateFolderWithDatabaseAndSampleProfiles)
{
    // A variable set to std::nullopt is listed so that a value from the environment of whoever
    // runs the tests does not decide the outcome.
    struct Choice {
        const char* name;
        std::vector<std::string> extraArgs;
        HostProcess::Environment environment;
        std::string expectedFolder;  // relative to the test's temporary folder
    };
    TempFolder root;
    const std::string r = root.Path();
    // The rows go down the order of preference: --data, $SCHEDULER_DATA, $XDG_DATA_HOME, then
    // .local/share under the home folder. The first two name the data folder itself, while the
    // other two are shared by many programs and get a subfolder. Where a row sets two sources, the
    // one further down must lose.
    const Choice choices[] = {
        {"--data wins", {"--data", r + "/given"}, {{"SCHEDULER_DATA", r + "/env"}}, "given"},
        {"$SCHEDULER_DATA", {}, {{"SCHEDULER_DATA", r + "/env"}, {"XDG_DATA_HOME", r + "/xdg"}}, "env"},
        {"$XDG_DATA_HOME", {}, {{"SCHEDULER_DATA", std::nullopt}, {"XDG_DATA_HOME", r + "/xdg"}},
         "xdg/halvex-scheduler"},
        {"home", {}, {{"SCHEDULER_DATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", r + "/home"}},
         "home/.local/share/halvex-scheduler"},
    };
    for (const auto& row : choices) {
        // The order matters: list comes first and sets the folder up, then profiles finds it in
        // place and has nothing to announce.
        for (const char* command : {"list", "profiles"}) {
            std::vector<std::string> args = row.extraArgs;
            args.push_back(command);
            const HostResult result = RunHost(args, "", row.environment);
            ASSERT_EQ(result.exitCode, 0) << row.name << ": " << result.err;
            // The first use says so, naming the folder; later ones are quiet.
            if (std::string(command) == "list") {
                EXPECT_EQ(result.err, "scheduler-host: set up a new data folder " + r + "/" + row.expectedFolder +
                                          " (with three sample scan profiles)\n")
                    << row.name;
            } else {
                EXPECT_EQ(result.err, "") << row.name;
            }
            if (std::string(command) == "profiles") {
                EXPECT_EQ(result.out, "Custom scan\nFull scan\nQuick scan\n") << row.name;
            }
        }
        const std::string folder = r + "/" + row.expectedFolder;
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0) << row.name;
        // Only the owner may enter. The folder holds the job database and, once set, the password
        // settings.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << row.name;
        EXPECT_TRUE(std::filesystem::exists(folder + "/jobs.db")) << row.name;
        // A default-constructed iterator marks the end, so the distance is the number of entries,
        // one file for each sample profile.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder + "/profiles"),
                                std::filesystem::directory_iterator()),
                  3)
            << row.name;
    }
}

}  // namespace
