// What the client prints for people and for programs, through the real
// binary: next starts across clock changes against a minute walk of the C
// library, JSON with real types, tables that fit 80 cells, write errors.

#include "HostProcess.h"
#include "ScopedTimeZone.h"
#include "StartOracle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

// Each test has its own data folder, and the commands within a test share it, so a job made by one
// process is found by the next. Nothing is kept in memory between runs.
class ClientOutput : public testing::Test {
protected:
    // Starts one client process and puts the data folder ahead of the command. The zone goes into
    // the environment of that process, so the zone of the test itself stays as it was. The
    // arguments are taken by value because they are extended here.
    HostResult Run(std::vector<std::string> args, const std::string& zone = "UTC0", const std::string& input = "")
    {
        args.insert(args.begin(), {"--data", data.Path()});
        return RunHost(args, input, {{"TZ", zone}});
    }

    // Creates a job and gives its id.
    std::string Create(const std::vector<std::string>& flags, const std::string& zone = "UTC0")
    {
        std::vector<std::string> args = {"create", "--quiet"};
        args.insert(args.end(), flags.begin(), flags.end());
        const HostResult result = Run(args, zone);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The id is 32 hexadecimal digits and 4 hyphens, 36 characters, followed by a newline that
        // the return statement cuts off. A mismatch is recorded but does not stop the test, and
        // the caller then gets whatever the output began with.
        EXPECT_THAT(result.out, MatchesRegex("[0-9a-f-]{36}\n")) << "--quiet prints the id alone";
        return result.out.substr(0, 36);
    }

    TempFolder data;
};

struct Change {
    const char* zone;
    int year, month, day;  // the day of the change
};

// The spring and autumn changes of three zones, Lord Howe's by half an
// hour, all on a Sunday.
const Change kChanges[] = {
    {"America/New_York", 2027, 3, 14}, {"America/New_York", 2027, 11, 7}, {"Europe/Berlin", 2027, 3, 28},
    {"Europe/Berlin", 2027, 10, 31},   {"Australia/Lord_Howe", 2027, 10, 3}, {"Australia/Lord_Howe", 2027, 4, 4},
};

// The time stays as text because the oracle calls cut the hour from position 0 and the minute from
// position 3. It must therefore have two digits on each side of the colon.
struct Job {
    std::string time;  // HH:MM
    bool weekly;       // Sunday and Monday; else daily
    std::string id;
};

// Zero padding gives a text of fixed width: 2027, 3, 14, 1, 45 becomes 2027-03-14T01:45. It
// carries no offset, so it has to be read in the zone that the client is given.
std::string FromText(int year, int month, int day, int hour, int minute)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", year, month, day, hour, minute);
    return text;
}

// Creates a daily and a weekly job for each time in each zone, then asks the client for the next
// starts from two moments around each clock change. The expected values come from StartOracle, so
// the client is not checked against its own calculation.
TEST_F(ClientOutput, NextStartsAcrossClockChangesMatchTheMinuteWalk)
{
    // Times in the repeated hour, in the gap, at its edge and after it.
    const char* times[] = {"01:30", "02:15", "02:30", "03:00"};
    for (const char* zone : {"America/New_York", "Europe/Berlin", "Australia/Lord_Howe"}) {
        SCOPED_TRACE(zone);
        // A folder for each zone keeps the jobs of the other zones out of the list output, where
        // every entry is compared with the oracle for the current zone.
        TempFolder folder;
        std::vector<Job> jobs;
        for (const char* time : times) {
            for (const bool weekly : {false, true}) {
                std::vector<std::string> flags = {"--data", folder.Path(), "create", "--quiet", "--name",
                                                  std::string(time) + (weekly ? " weekly" : " daily"),
                                                  "--profile", "Full scan", "--time", time};
                if (weekly) {
                    flags.insert(flags.end(), {"--weekly", "sun,mon"});
                } else {
                    flags.push_back("--daily");
                }
                const HostResult created = RunHost(flags, "", {{"TZ", zone}});
                ASSERT_EQ(created.exitCode, 0) << created.err;
                jobs.push_back({time, weekly, created.out.substr(0, 36)});
            }
        }
        // The TZ value passed to RunHost reaches the child process alone. The oracle runs inside
        // the test and needs the zone set here before its first call.
        ScopedTimeZone oracleZone(zone);
        for (const Change& change : kChanges) {
            // Converting to std::string compares the characters; comparing two const char pointers
            // would compare addresses.
            if (std::string(change.zone) != zone) {
                continue;
            }
            // The day before at noon, and the day itself just before the change.
            const int froms[][5] = {{change.year, change.month, change.day - 1, 12, 0},
                                    {change.year, change.month, change.day, 1, 45}};
            // Taking one from the day needs no step back into the previous month, since the
            // smallest day in the table is 3. A change on the 1st would need more care here.
            for (const auto& from : froms) {
                const std::string fromText = FromText(from[0], from[1], from[2], from[3], from[4]);
                SCOPED_TRACE(fromText);
                const std::int64_t fromUnix = StartOracle::UnixOfShownLocal(from[0], from[1], from[2], from[3], from[4]);
                ASSERT_GE(fromUnix, 0);
                for (const Job& job : jobs) {
                    SCOPED_TRACE(job.time + (job.weekly ? " weekly" : " daily"));
                    // The masks count from Sunday at bit 0: 0x03 is Sunday and Monday, matching
                    // the sun,mon flag, and 0x7F is all seven days. Four starts carry a daily job
                    // past the change day, and a weekly one into the following week.
                    const auto expected = StartOracle::Starts(job.weekly ? 0x03 : 0x7F, std::stoi(job.time.substr(0, 2)),
                                                              std::stoi(job.time.substr(3, 2)), fromUnix, 4);
                    std::string want;
                    for (const auto start : expected) {
                        want += StartOracle::Text(start) + "\n";
                    }
                    const HostResult next = RunHost(
                        {"--data", folder.Path(), "next", job.id, "--count", "4", "--from", fromText}, "", {{"TZ", zone}});
                    ASSERT_EQ(next.exitCode, 0) << next.err;
                    // The whole output is compared, so an extra line or a wrong offset fails as
                    // well as a wrong time.
                    EXPECT_EQ(next.out, want);
                }
                // The NEXT column: the first of those, in list --json, soonest first.
                const HostResult list =
                    RunHost({"--data", folder.Path(), "list", "--json", "--from", fromText}, "", {{"TZ", zone}});
                ASSERT_EQ(list.exitCode, 0) << list.err;
                const auto listed = ParseJsonLine(list.out);
                std::string previous;
                // The list is sorted by next start and not by creation, so the expected value is
                // worked out from the time and type in each entry instead of from its position in
                // jobs.
                for (const auto& [key, entry] : listed) {
                    const std::string time = entry.get("schedule.time", "");
                    const bool weekly = entry.get("schedule.type", "") == "weekly";
                    const auto expected = StartOracle::Starts(weekly ? 0x03 : 0x7F, std::stoi(time.substr(0, 2)),
                                                              std::stoi(time.substr(3, 2)), fromUnix, 1);
                    ASSERT_EQ(expected.size(), 1u);
                    EXPECT_EQ(entry.get("next", ""), StartOracle::Text(expected[0])) << time;
                    // Comparing text works as the year comes first and the fields are padded. The
                    // first pass compares with an empty string, which sorts before any other, and
                    // equal starts are allowed since a daily and a weekly job may coincide.
                    EXPECT_LE(previous, StartOracle::Text(expected[0])) << "sorted by next start";
                    previous = StartOracle::Text(expected[0]);
                }
            }
        }
    }
}

TEST_F(ClientOutput, JsonHasRealTypesAndAnEmptyListIsAnEmptyArray)
{
    // This must run before any job is created.
    EXPECT_EQ(Run({"list", "--json"}).out, "[]\n");
    // The hour is given without its leading zero, and the pattern below expects 08:30. The quotes
    // in the name check escaping on the way out.
    const std::string id = Create({"--name", "Off \"quoted\"", "--profile", "Full scan", "--weekly", "mon,fri",
                                   "--time", "8:30", "--disabled"});
    const std::string onId = Create({"--name", "On", "--profile", "Quick scan", "--daily", "--time", "23:59"});

    const HostResult list = Run({"list", "--json"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // Parsing shows that the output is valid JSON and gives the number of entries. A value read
    // back as text no longer shows whether it was quoted, so the types are checked with patterns
    // on the raw output.
    const auto parsed = ParseJsonLine(list.out);
    ASSERT_EQ(parsed.size(), 2u) << list.out;
    // The enabled job first (the disabled one never starts), each with the
    // members in the types promised: strings, true and false, arrays, null.
    const std::regex on("\\{\\s*\"id\": \"" + onId +
                        "\",\\s*\"name\": \"On\",\\s*\"profile\": \"Quick scan\",\\s*\"enabled\": true,\\s*"
                        "\"schedule\": \\{\\s*\"type\": \"daily\",\\s*\"days\": \\[\\],\\s*\"time\": \"23:59\"\\s*\\},"
                        "\\s*\"next\": \"[0-9]{4}-[0-9]{2}-[0-9]{2}T23:59:00\\+00:00\"\\s*\\}");
    // The backslashes pass through two readers: the C++ literal leaves two of them and a quote,
    // and the regex takes that as one backslash and a quote, which is how JSON writes the quotes
    // in the name.
    const std::regex off("\\{\\s*\"id\": \"" + id +
                         "\",\\s*\"name\": \"Off \\\\\"quoted\\\\\"\",\\s*\"profile\": \"Full scan\",\\s*\"enabled\": "
                         "false,\\s*\"schedule\": \\{\\s*\"type\": \"weekly\",\\s*\"days\": \\[\\s*\"monday\",\\s*"
                         "\"friday\"\\s*\\],\\s*\"time\": \"08:30\"\\s*\\},\\s*\"next\": null\\s*\\}");
    EXPECT_TRUE(std::regex_search(list.out, on)) << list.out;
    EXPECT_TRUE(std::regex_search(list.out, off)) << list.out;
    EXPECT_LT(list.out.find(onId), list.out.find(id));

    // The job is named On and asked for as on, so names are matched without regard to case.
    // Counting from midnight, its 23:59 start falls on the same day, and the second start is one
    // day later.
    const HostResult next = Run({"next", "on", "--json", "--count", "2", "--from", "2027-01-01T00:00"});
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.out, "[\n  \"2027-01-01T23:59:00+00:00\",\n  \"2027-01-02T23:59:00+00:00\"\n]\n");

    const HostResult profiles = Run({"profiles", "--json"});
    EXPECT_EQ(profiles.out, "[\n  \"Custom scan\",\n  \"Full scan\",\n  \"Quick scan\"\n]\n");
    // Removes the files but leaves the folder. The next run must report an empty list and not an
    // error, and must not put the profiles back.
    for (const auto& file : std::filesystem::directory_iterator(data.Path() + "/profiles")) {
        std::filesystem::remove(file.path());
    }
    EXPECT_EQ(Run({"profiles", "--json"}).out, "[]\n");

    // A weekly job without days, as a program may create it, never starts.
    const std::string request = "{\"command\":\"scheduler.createjob\",\"payload\":{\"name\":\"Never\","
                                "\"scanprofile\":\"\",\"active\":\"true\",\"frequency\":{\"type\":\"weekly\","
                                "\"days\":[],\"time\":\"2027-01-01T06:00:00.000Z\"}}}\n";
    ASSERT_EQ(RunHost({"serve", "--data", data.Path()}, request).exitCode, 0);
    const HostResult never = Run({"next", "never", "--json"});
    EXPECT_EQ(never.exitCode, 0) << never.err;
    // Standard output stays a valid JSON array for a program to read, while the explanation for
    // people goes to standard error. A job that never starts is not a failure, hence exit code 0.
    EXPECT_EQ(never.out, "[]\n");
    EXPECT_THAT(never.err, HasSubstr("never starts"));
}

// Screen cells of UTF-8 text, by the C library.
std::size_t Cells(const std::string& line)
{
    // mbrtowc and wcwidth follow the LC_CTYPE locale, and a program starts in the C locale, where
    // multibyte text is not decoded as UTF-8. The setting stays in force for the process after
    // this call.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::mbstate_t state{};
    std::size_t cells = 0;
    const char* at = line.c_str();
    const char* end = at + line.size();
    while (at < end) {
        wchar_t ch = 0;
        const std::size_t length = std::mbrtowc(&ch, at, static_cast<std::size_t>(end - at), &state);
        // mbrtowc reports an invalid or cut-off sequence as a huge unsigned value, which the
        // second comparison catches. It returns 0 for a null character, and without that check the
        // loop would never advance.
        if (length == 0 || length > static_cast<std::size_t>(end - at)) {
            ADD_FAILURE() << "not UTF-8: " << line;
            return 0;
        }
        const int width = ::wcwidth(ch);
        // Wide characters count 2, combining marks 0, and characters for which wcwidth gives -1
        // count 1. An e with a separate accent, then t, then a precomposed é is 6 bytes but 3
        // cells.
        cells += width < 0 ? 1 : static_cast<std::size_t>(width);
        at += length;
    }
    return cells;
}

TEST_F(ClientOutput, ATableOfLongWideAndEmojiNamesStaysWithinEightyCells)
{
    const std::string names[] = {std::string(1024, 'x'), "日本語のスキャンの名前がとても長い日本語のスキャンの名前",
                                 "\xF0\x9F\x98\x80\xF0\x9F\x9A\x80 rocket scan \xF0\x9F\x98\x80\xF0\x9F\x98\x80",
                                 "e\xCC\x81t\xC3\xA9 short"};
    // The full name must be accepted when the job is created, 1024 characters included; shortening
    // belongs to the table.
    for (const auto& name : names) {
        Create({"--name", name, "--profile", "Full scan", "--weekly", "mon,wed,fri", "--time", "noon"});
    }
    const HostResult list = Run({"list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const auto lines = SplitLines(list.out);
    // One header line and one line for each of the four jobs, so a long name must not wrap onto a
    // second line.
    ASSERT_EQ(lines.size(), 5u) << list.out;
    // The columns line up by cells: NEXT starts in the same cell on every line.
    const std::size_t nextColumn = Cells(lines[0].substr(0, lines[0].find("NEXT")));
    // The time given as noon is printed as 12:00. This pattern finds where the NEXT text begins in
    // a row, whatever the date.
    const std::regex nextStart("[A-Z][a-z]{2} [0-9]{2} 12:00 ");
    for (const auto& line : lines) {
        EXPECT_LE(Cells(line), 80u) << line;
        if (line != lines[0]) {
            std::smatch found;
            ASSERT_TRUE(std::regex_search(line, found, nextStart)) << line;
            // The match position counts bytes, which differ from cells once a name has accents,
            // wide characters or emoji. The text before the match is therefore measured with
            // Cells.
            EXPECT_EQ(Cells(line.substr(0, static_cast<std::size_t>(found.position(0)))), nextColumn) << line;
        }
    }
    EXPECT_THAT(list.out, HasSubstr("\xE2\x80\xA6")) << "long names are cut with an ellipsis";
    EXPECT_THAT(list.out, HasSubstr("e\xCC\x81t\xC3\xA9 short")) << "a short name stays whole";
}

TEST_F(ClientOutput, AWriteErrorOnStandardOutputFailsTheCommand)
{
    Create({"--name", "Job", "--profile", "Full scan", "--daily", "--time", "08:30"});
    // On Linux a write to /dev/full fails with this error, which makes the failure repeatable
    // without filling a disk.
    const std::string refused = "scheduler-host: cannot write to standard output: No space left on device";
    // A change whose report cannot be written is still made, and says so.
    const std::string made = refused + "; the change was made";
    // The rows run in order on one data folder. The last three change it, and the checks after the
    // loop rely on each of them having run once.
    const struct {
        std::string command;
        std::string said;
    } cases[] = {
        {"list", refused},
        {"list --json", refused},
        {"profiles", refused},
        {"next job", refused},
        {"--help", refused},
        {"--version", refused},
        {"list --help", refused},
        {"help next", refused},
        {"toggle job", made},
        {"modify job --time 09:15", made},
        {"create --name Second --profile \"Full scan\" --daily --time 07:00", made},
    };
    for (const auto& row : cases) {
        // The shell receives the binary as $0 and the data path as $1, so neither is parsed as
        // script text. The command is pasted into the script, which lets the shell handle the
        // quotes around Full scan. With exec the host replaces the shell, so the exit code and
        // error text are its own.
        HostProcess host({"-c", "exec \"$0\" --data \"$1\" " + row.command + " >/dev/full", HOST_BINARY, data.Path()},
                         {}, "/bin/sh");
        host.CloseInput();
        EXPECT_EQ(host.Wait(), 1) << row.command;
        EXPECT_EQ(host.Errors(), row.said + "\n") << row.command;
    }
    // A normal run shows that the three changes were kept although their reports failed. The
    // disabled state must come from the toggle, since neither create command asked for it.
    const HostResult list = RunHost({"--data", data.Path(), "list", "--json"});
    EXPECT_THAT(list.out, HasSubstr("\"Second\""));
    EXPECT_THAT(list.out, HasSubstr("09:15"));
    EXPECT_THAT(list.out, HasSubstr("\"enabled\": false"));
}

}  // namespace
