// The client's pure pieces: schedule input, next starts, screen cells,
// job names as shown, suggestions, JSON output and the documentation written from the
// command table.

#include "Arguments.h"
#include "Command.h"
#include "CommandDocs.h"
#include "JobLookup.h"
#include "JobName.h"
#include "ScheduleInput.h"
#include "JsonOutput.h"
#include "NextStart.h"
#include "ScreenText.h"
#include "StartOracle.h"
#include "StringUtilities.h"
#include "Suggestion.h"
#include "ScopedTimeZone.h"

#include <boost/property_tree/json_parser.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using Halvex::Utilities::HvTime;
using testing::HasSubstr;
using namespace Halvex::Host;

namespace {

// Turns wide text into UTF-8, because a narrow stream such as a failure message takes no
// std::wstring, and because the expected texts of these tests are narrow literals.
std::string Utf8(const std::wstring& text)
{
    return Halvex::Utilities::StringUtilities::ToUtf8(text);
}

TEST(ScheduleInput, WeekdayFormsGiveTheirDays)
{
    // One bit for each day, counted from Sunday: mon-fri is 2 + 4 + 8 + 16 + 32 = 62 (0x3E), and
    // all seven together give 0x7F. The masks in the later tests use the same order.
    constexpr unsigned sun = 1, mon = 2, tue = 4, wed = 8, thu = 16, fri = 32, sat = 64;
    // A range may run past the end of the week: fri-mon gives 32 + 64 + 1 + 2 = 99. Days are
    // joined as bits, so a day typed twice (mon,mon) still counts once, as 2. Blanks around commas
    // and dashes do not matter, nor does case.
    const struct {
        const wchar_t* text;
        unsigned days;
    } cases[] = {
        {L"mon", mon},
        {L"Monday", mon},
        {L"mon,FRIDAY", mon | fri},
        {L" mon , fri ", mon | fri},
        {L"mon-fri", mon | tue | wed | thu | fri},
        {L"mon..fri", mon | tue | wed | thu | fri},
        {L"Mon - Wed", mon | tue | wed},
        {L"fri-mon", fri | sat | sun | mon},
        {L"weekdays", mon | tue | wed | thu | fri},
        {L"weekend", sat | sun},
        {L"ALL", 0x7F},
        {L"sat,mon-tue,thu", sat | mon | tue | thu},
        {L"mon,mon", mon},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ParseWeekdays(row.text), row.days) << Utf8(row.text);
    }
}

TEST(ScheduleInput, BadWeekdaysAreRefusedNamingWhatWasTyped)
{
    // In a range the suggestion is for the faulty end alone, while the quotation takes the whole
    // entry: "mon-fru" is quoted and "fri" suggested. An empty entry has nothing of its own to
    // quote, so there the whole input is shown instead.
    const struct {
        const wchar_t* text;
        const char* named;
    } cases[] = {
        {L"", "at least one weekday"},
        {L"funday", "\"funday\" is not one"},
        {L"mondya", "did you mean \"monday\""},
        {L"mon-fru", "\"mon-fru\" is not one (did you mean \"fri\"?)"},
        {L"mon,,fri", "empty entry in \"mon,,fri\""},
        {L"mon-", "\"mon-\" is not one"},
        {L"mon...fri", "\"mon...fri\" is not one"},
        {L"1", "\"1\" is not one"},
    };
    for (const auto& row : cases) {
        try {
            // The result is dropped, as the exception is what counts. The next line is reached
            // when nothing was thrown; ADD_FAILURE does not end the test, so the remaining rows
            // still run.
            ParseWeekdays(row.text);
            ADD_FAILURE() << Utf8(row.text) << " was accepted";
        } catch (const UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(row.named)) << Utf8(row.text);
        }
    }
}

TEST(ScheduleInput, TimeFormsGiveTheirClock)
{
    // With am or pm the hour runs from 1 to 12, and 12 is the special case: 12:15am is 0:15 and
    // 12:45 pm stays 12:45, while any other pm hour gains 12, so 8:30pm is 20:30. Without am or pm
    // the clock is the 24-hour one.
    const struct {
        const wchar_t* text;
        unsigned hour, minute;
    } cases[] = {
        {L"8:30", 8, 30},       {L"08:30", 8, 30},   {L"8:30pm", 20, 30}, {L"8:30 PM", 20, 30},
        {L"8:30 p.m.", 20, 30}, {L"8pm", 20, 0},     {L"8 AM", 8, 0},     {L"12am", 0, 0},
        {L"12:15am", 0, 15},    {L"12pm", 12, 0},    {L"12:45 pm", 12, 45}, {L"noon", 12, 0},
        {L"Midnight", 0, 0},    {L"00:00", 0, 0},    {L"23:59", 23, 59},  {L" 7:05 ", 7, 5},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ParseTimeOfDay(row.text), (TimeOfDay{row.hour, row.minute})) << Utf8(row.text);
    }
    // A bare "8" is refused because neither minutes nor am/pm say what is meant, and "8:5" because
    // minutes need two digits. 0am and 13pm lie outside 1 to 12. The last entry starts with a
    // fullwidth digit, which must not pass for an ASCII 1.
    for (const wchar_t* bad : {L"", L"24:00", L"8:60", L"0830", L"8", L"13pm", L"0am", L"8:5", L"8:30xm", L"noonish",
                               L"-1:00", L"8:30:00", L"１:30"}) {
        try {
            ParseTimeOfDay(bad);
            ADD_FAILURE() << Utf8(bad) << " was accepted";
        } catch (const UsageError& e) {
            // The refusal has to quote the input exactly as typed. For the empty input that means
            // a pair of quotes with nothing between them.
            EXPECT_THAT(e.what(), HasSubstr("\"" + Utf8(bad) + "\"")) << Utf8(bad);
        }
    }
}

TEST(ScheduleInput, WeekdaysReadBackAsAPersonWritesThem)
{
    // The text starts the week on Monday although bit 0 is Sunday, so 0x41 (64 + 1) reads
    // "sat,sun" and 0x63 (64 + 32 + 2 + 1) reads "mon,fri-sun". Three days in a row become a
    // range; two neighbours stay a list.
    const struct {
        unsigned days;
        const char* text;
    } cases[] = {
        {0x3E, "mon-fri"}, {0x41, "sat,sun"},   {0x7F, "all days"},      {0x22, "mon,fri"},
        {0x0E, "mon-wed"}, {0x63, "mon,fri-sun"}, {0x01, "sun"},          {0, "no days"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(Utf8(WeekdaysText(row.days)), row.text) << row.days;
        // An empty mask has no way back: "no days" names no weekday that ParseWeekdays could
        // return.
        if (row.days != 0) {
            std::wstring typed = WeekdaysText(row.days);
            // "all days" is wording for the reader; the word that the parser takes for 0x7F is
            // "all", so it is swapped before the round trip.
            if (typed == L"all days") {
                typed = L"all";
            }
            EXPECT_EQ(ParseWeekdays(typed), row.days) << row.text << " reads back";
        }
    }
}

TEST(ProfileInput, ANameMatchesInAnyCaseWhenOnlyOneProfileHasIt)
{
    // The last, a profile whose name cannot be read.
    const std::vector<std::wstring> names = {L"Full scan", L"Quick scan", L"Ab", L"AB", L""};
    // What comes back is the entry of the list in its own spelling, not the typed one, so a job
    // stores the profile's real name whatever case was typed.
    EXPECT_EQ(ResolveProfile(L"Full scan", names), L"Full scan");
    EXPECT_EQ(ResolveProfile(L"full SCAN", names), L"Full scan");
    EXPECT_EQ(ResolveProfile(L"AB", names), L"AB") << "an exact match wins over one in another case";
    // "ab" equals both "Ab" and "AB" apart from case and neither exactly, so it is refused rather
    // than given to the first. "scan" starts a word in two names, so no single one can be
    // suggested and the message points to the command that lists them. The empty input must be
    // refused before the list is searched, or it would match the unreadable profile's empty name.
    const struct {
        const wchar_t* typed;
        const char* said;
    } refusals[] = {
        {L"ab", "\"ab\" is ambiguous"},
        {L"Ful scan", "no scan profile named \"Ful scan\" (did you mean \"Full scan\"?)"},
        {L"full", "no scan profile named \"full\" (did you mean \"Full scan\"?)"},
        {L"QUICK", "no scan profile named \"QUICK\" (did you mean \"Quick scan\"?)"},
        {L"scan", "no scan profile named \"scan\"; scheduler-host profiles lists them"},
        {L"Nothing like it", "no scan profile named \"Nothing like it\"; scheduler-host profiles lists them"},
        {L"", "--profile must not be empty"},
    };
    for (const auto& row : refusals) {
        try {
            ResolveProfile(row.typed, names);
            ADD_FAILURE() << Utf8(row.typed);
        } catch (const UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(row.said));
        }
    }
}

TEST(Suggestion, TheNearestCandidateIsSuggestedWhenItIsNearEnough)
{
    const std::vector<std::wstring> commands = {L"list", L"next", L"create", L"modify", L"delete", L"toggle"};
    // A difference in case alone is worth a suggestion (LIST gives list), but a word that is
    // already a candidate gets none, since there is nothing to correct. Two swapped letters, as in
    // craete, count as near; frobnicate is near to nothing.
    const struct {
        const wchar_t* typed;
        std::optional<std::wstring> meant;
    } cases[] = {
        {L"lst", L"list"},       {L"LIST", L"list"},      {L"craete", L"create"}, {L"delte", L"delete"},
        {L"nxet", L"next"},      {L"xyz", std::nullopt},  {L"list", std::nullopt}, {L"", std::nullopt},
        {L"mdoify", L"modify"},  {L"frobnicate", std::nullopt},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ClosestMatch(row.typed, commands), row.meant) << Utf8(row.typed);
    }
    EXPECT_EQ(ClosestMatch(L"--nmae", {L"--name", L"--time", L"--data"}), std::wstring(L"--name"));
    // One changed letter turns "ab" into "aa" and one turns it into "bb". With two equally near
    // candidates any choice would be a guess.
    EXPECT_EQ(ClosestMatch(L"ab", {L"aa", L"bb"}), std::nullopt) << "a tie suggests nothing";
    // One character is no slip of another: a blank or a letter named no job
    // "X". The same letter in another case still is.
    const struct {
        const wchar_t* typed;
        std::optional<std::wstring> meant;
    } short_[] = {
        {L" ", std::nullopt}, {L"a", std::nullopt}, {L"x", L"X"}, {L"Xy", L"X"}, {L"ab", std::nullopt},
    };
    // "Xy" is one added letter away from "X" and still suggests it, while "ab" shares nothing with
    // "X" and must not. The second candidate is there to show that a long name does not draw short
    // input either.
    for (const auto& row : short_) {
        EXPECT_EQ(ClosestMatch(row.typed, {L"X", L"Nightly"}), row.meant) << Utf8(row.typed);
    }
}

TEST(Suggestion, ANamePartlyGivenSuggestsTheOneNameThatItBegins)
{
    // "Full scan" stands in the list twice on purpose: equal names count as one, so "full" still
    // has a single answer. The two blanks in the third name check that a word is found after a run
    // of blanks.
    const std::vector<std::wstring> names = {L"Full scan", L"Quick scan", L"Weekend  archive sweep", L"Full scan"};
    // The typed text may begin the name or a later word in it, in any case, and may run across a
    // blank as "FULL S" does. It has to be the beginning of what is there: "sweeping" is longer
    // than "sweep" and finds nothing.
    const struct {
        const wchar_t* typed;
        std::optional<std::wstring> meant;
    } cases[] = {
        {L"full", L"Full scan"},          {L"FULL S", L"Full scan"}, {L"qu", L"Quick scan"},
        {L"archive", L"Weekend  archive sweep"} /* after two blanks */, {L"scan", std::nullopt} /* two names */,
        {L"can", std::nullopt} /* inside a word */, {L"", std::nullopt},      {L" ", std::nullopt},
        {L"sweeping", std::nullopt},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(OnlyOneStartingWith(row.typed, names), row.meant) << Utf8(row.typed);
    }
}

TEST(JobLookup, AJobNamedInPartOrMisspeltIsSuggestedInTheRefusal)
{
    // Fills in just the id and the name, the two fields that a typed JOB is compared with here;
    // the others keep their defaults.
    const auto job = [](const wchar_t* id, const wchar_t* name) {
        ListedJob listed;
        listed.id = id;
        listed.name = name;
        return listed;
    };
    const std::vector<ListedJob> jobs = {job(L"1f7d65aa", L"Nightly full"), job(L"07f405dd", L"Lunch"),
                                         job(L"a1b2c3d4", L"Weekend archive")};
    // The first lookup goes by the whole name, the second by the beginning of an id, and both
    // ignore case.
    EXPECT_EQ(FindJob(jobs, L"lunch").id, L"07f405dd");
    EXPECT_EQ(FindJob(jobs, L"1F7D").id, L"1f7d65aa");
    const std::string refused = "no scheduled scan has an id starting with \"";
    const struct {
        const wchar_t* typed;
        std::string said;  // the whole refusal
    } refusals[] = {
        {L"nightly", refused + "nightly\" or the name \"nightly\" (did you mean \"Nightly full\"?)"},
        {L"Lnuch", refused + "Lnuch\" or the name \"Lnuch\" (did you mean \"Lunch\"?)"},
        {L"archive", refused + "archive\" or the name \"archive\" (did you mean \"Weekend archive\"?)"},
        {L"zzz", refused + "zzz\" or the name \"zzz\""},
    };
    for (const auto& row : refusals) {
        try {
            FindJob(jobs, row.typed);
            ADD_FAILURE() << Utf8(row.typed);
        } catch (const CommandFailed& e) {
            // The type of row.said makes this a comparison of texts, not of pointers. It is exact,
            // so the "zzz" row also proves that no suggestion is added when no name is near. A job
            // that cannot be found is a CommandFailed and not a UsageError, because the command
            // itself was well formed.
            EXPECT_EQ(e.what(), row.said) << Utf8(row.typed);
        }
    }
}

TEST(JobLookup, AnAmbiguousPrefixListsAScreenfulOfTheJobsItCouldMean)
{
    // Up to eleven jobs are listed in full. From twelve on, ten are listed and the last line
    // counts the rest: 12 gives 10 + 1 = 11 lines with "2 more", 300 gives 11 lines with "290
    // more". The count is therefore never "1 more", which would take the line that the job itself
    // could have had.
    const struct {
        int matching;
        std::size_t lines;  // candidate lines, the count of the rest included
        const wchar_t* last;
    } cases[] = {
        {2, 2, L"a00000001  Job 1"},
        {11, 11, L"a00000010  Job 10"},
        {12, 11, L"... and 2 more (scheduler-host list shows them all)"},
        {300, 11, L"... and 290 more (scheduler-host list shows them all)"},
    };
    for (const auto& row : cases) {
        std::vector<ListedJob> jobs;
        for (int i = 0; i < row.matching; ++i) {
            ListedJob listed;
            // Pads the number to eight digits, so i = 10 gives "a" + "000000" + "10". The
            // subtraction is unsigned and would wrap for a number of more than eight digits, so
            // the matching counts have to stay far below that.
            listed.id = L"a" + std::wstring(8 - std::to_wstring(i).size(), L'0') + std::to_wstring(i);
            listed.name = L"Job " + std::to_wstring(i);
            jobs.push_back(listed);
        }
        try {
            // Each id starts with "a" and no name does, so the number of matches is exactly
            // row.matching.
            FindJob(jobs, L"a");
            ADD_FAILURE() << row.matching;
        } catch (const AmbiguousJob& e) {
            EXPECT_EQ(std::string(e.what()), "\"a\" could mean " + std::to_string(row.matching) +
                                                 " scheduled scans; give more of the id:");
            // Fatal on a mismatch, because front() and back() below are undefined on an empty
            // list.
            ASSERT_EQ(e.Candidates().size(), row.lines) << row.matching;
            EXPECT_EQ(e.Candidates().front(), L"a00000000  Job 0");
            EXPECT_EQ(e.Candidates().back(), row.last) << row.matching;
        }
    }
}

TEST(ScreenText, WidthCountsScreenCells)
{
    // East Asian characters and the emoji take two cells each: 3 * 2 = 6 for the second text, 2 +
    // 1 = 3 for the third. The length of the string would be wrong for both.
    EXPECT_EQ(CellWidth(L"abc"), 3u);
    EXPECT_EQ(CellWidth(L"日本語"), 6u);
    EXPECT_EQ(CellWidth(L"\U0001F600x"), 3u);
    EXPECT_EQ(CellWidth(L"e\u0301"), 1u) << "a combining accent takes no cell";
}

TEST(ScreenText, CutsFitTheCellsAndEndInAnEllipsis)
{
    // The ellipsis needs a cell of its own, so 5 cells leave 4 for letters. With 4 cells the
    // second wide character would end at cell 5 with the ellipsis, so the cut comes earlier and
    // one cell stays unused. An accent stays with its letter, and at 0 cells there is no room even
    // for the ellipsis.
    const struct {
        const wchar_t* text;
        std::size_t cells;
        const wchar_t* fitted;
    } cases[] = {
        {L"abcdef", 6, L"abcdef"},   {L"abcdef", 5, L"abcd…"},   {L"abcdef", 1, L"…"},
        {L"abcdef", 0, L""},          {L"日本語", 5, L"日本…"},     {L"日本語", 4, L"日…"},
        {L"e\u0301e\u0301e", 2, L"e\u0301…"}, {L"\U0001F600\U0001F600", 3, L"\U0001F600…"},
    };
    for (const auto& row : cases) {
        const std::wstring fitted = FitToCells(row.text, row.cells);
        EXPECT_EQ(fitted, row.fitted) << Utf8(row.text) << " in " << row.cells;
        // At most, not equal: a wide character that does not fit can leave the result one cell
        // short.
        EXPECT_LE(CellWidth(fitted), row.cells);
    }
}

TEST(ScreenText, ATableShrinksItsNamedColumnsToFitTheWidth)
{
    const std::vector<std::vector<std::wstring>> rows = {
        {L"ID", L"NAME", L"WHEN"},
        {L"ab12", std::wstring(5000, L'x'), L"Dec 24 08:30 EST"},
        {L"cd34", L"日本語のとても長い名前です日本語のとても長い名前です", L"Dec 25 08:30 EST"},
        {L"ef56", L"short", L"-"},
    };
    TableLayout layout;
    layout.width = 40;
    // Column 1 is NAME. ID and WHEN need 4 and 16 cells, which leaves at most 20 of the 40 for the
    // name and the gaps, against 5000 cells in the first job's name.
    layout.shrinkable = {1};
    const auto lines = LayOutTable(rows, layout);
    ASSERT_EQ(lines.size(), rows.size());
    for (const auto& line : lines) {
        EXPECT_LE(CellWidth(line), 40u) << Utf8(line);
    }
    // The columns still line up: WHEN starts at the same cell everywhere.
    EXPECT_EQ(CellWidth(lines[1].substr(0, lines[1].find(L"Dec"))), CellWidth(lines[2].substr(0, lines[2].find(L"Dec"))));
    EXPECT_THAT(Utf8(lines[1]), HasSubstr("…"));
    // Four characters of id, a gap of two and five letters make 11. A name that fits is not cut
    // because others in its column are.
    EXPECT_EQ(lines[3].substr(0, 11), L"ef56  short");

    // Ten cells are fewer than the 16 that WHEN takes by itself, so shrinking NAME cannot be
    // enough and whole lines have to be cut.
    layout.width = 10;
    for (const auto& line : LayOutTable(rows, layout)) {
        EXPECT_LE(CellWidth(line), 10u) << "too narrow for the columns: the lines are cut " << Utf8(line);
    }
}

// A name of blanks only shows as the page shows it; any other character,
// even one that takes no cell, keeps the name.
TEST(JobName, ANameOfBlanksOnlyShowsAsNoName)
{
    // The quotes are what tells a job really named "(no name)" from one without a name, as shown
    // alone is the same for both. U+FEFF counts as a blank here while U+0085 and U+200B do not,
    // which agrees with what trim removes in JavaScript. One other character is enough to keep the
    // whole name, blanks included.
    const struct {
        const wchar_t* name;
        const wchar_t* shown;
        const wchar_t* quoted;
    } cases[] = {
        {L"", L"(no name)", L"(no name)"},
        {L" ", L"(no name)", L"(no name)"},
        {L"\t\n\v\f\r ", L"(no name)", L"(no name)"},
        {L"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF", L"(no name)", L"(no name)"},
        {L"Weekly", L"Weekly", L"\"Weekly\""},
        {L" a ", L" a ", L"\" a \""},
        {L"(no name)", L"(no name)", L"\"(no name)\""},
        {L"\u200B", L"\u200B", L"\"\u200B\""},
        {L"\u0085", L"\u0085", L"\"\u0085\""},
        {L"\u2001x", L"\u2001x", L"\"\u2001x\""},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ShownName(row.name), row.shown) << Utf8(row.name);
        EXPECT_EQ(QuotedName(row.name), row.quoted) << Utf8(row.name);
    }
}

TEST(JsonOutput, ValuesKeepTheirTypesAndTextItsCharacters)
{
    JsonValue job = JsonValue::Object();
    // One string holds each kind of character that needs care: quote and backslash, text outside
    // ASCII, one character beyond U+FFFF, a line break, control characters from both ranges, a
    // line separator and bidirectional controls.
    job.Add("name", JsonValue::String(L"a \"b\" \\ 日本 \U0001F600 \n\x01\x85\u2028\u202e\u2066\u200f"));
    job.Add("enabled", JsonValue::Bool(false));
    job.Add("next", JsonValue::Null());
    job.Add("days", JsonValue::Array({JsonValue::String(L"monday")}));
    job.Add("none", JsonValue::Array());
    JsonValue list = JsonValue::Array();
    list.Push(job);
    const std::string text = list.Text();
    EXPECT_THAT(text, HasSubstr("\\u0001"));
    EXPECT_THAT(text, HasSubstr("\\u0085"));
    EXPECT_THAT(text, HasSubstr("\\u2028"));
    // The bidirectional controls too, which would reorder the text shown
    // where the document is read on a terminal.
    EXPECT_THAT(text, HasSubstr("\\u202E\\u2066\\u200F"));
    EXPECT_THAT(text, HasSubstr("\"enabled\": false"));
    EXPECT_THAT(text, HasSubstr("\"next\": null"));
    EXPECT_THAT(text, HasSubstr("\"none\": []"));

    boost::property_tree::ptree tree;
    std::istringstream in(text);
    // Reading the text back with another library's parser shows that it is valid JSON, which the
    // substring checks cannot. It is fatal on failure because the tree is used next.
    ASSERT_NO_THROW(boost::property_tree::read_json(in, tree)) << text;
    // Boost stores the elements of an array as children with empty keys, so the one job is reached
    // as the first child and not by a path. Its name must equal the original, which proves that
    // the escapes lose nothing.
    EXPECT_EQ(tree.begin()->second.get<std::string>("name"),
              Utf8(L"a \"b\" \\ 日本 \U0001F600 \n\x01\x85\u2028\u202e\u2066\u200f"));
    EXPECT_EQ(JsonValue::Array().Text(), "[]");
}

TEST(NextStart, LocalDateTimesReadOnlyInTheirOneForm)
{
    // The parser is given no zone, so it checks the form and the calendar alone: 02:30 on this day
    // is accepted although clocks in New York skip it.
    const auto read = ParseLocalDateTime(L"2027-03-14T02:30");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->year, 2027u);
    EXPECT_EQ(read->day, 14u);
    EXPECT_EQ(read->time, (TimeOfDay{2, 30}));
    // Seconds may be given but are not required.
    EXPECT_TRUE(ParseLocalDateTime(L"2027-03-14T02:30:59"));
    // Among the refused are a 29 February in a year that is no leap year, a month of one digit,
    // hour 24, a trailing Z, since the time is always local, and a year before 1601.
    for (const wchar_t* bad : {L"2027-02-29T00:00", L"2027-03-14 02:30", L"2027-3-14T02:30", L"2027-03-14T24:00",
                               L"2027-03-14T02:30Z", L"1600-01-01T00:00", L"", L"2027-13-01T00:00"}) {
        EXPECT_FALSE(ParseLocalDateTime(bad)) << Utf8(bad);
    }
}

TEST(NextStart, TimeLeftReadsInItsTwoLargestUnits)
{
    const HvTime from(2027, 1, 1, 0, 0, 0);
    // One second still to go reads "1m", so a start that lies ahead does not look as if it were
    // due. A time already past reads "0m" and not as a negative one. The fifth row is 52 hours,
    // which is 2 days and 4 hours.
    const struct {
        HvTime to;
        const char* text;
    } cases[] = {
        {HvTime(2027, 1, 1, 0, 0, 0), "0m"},   {HvTime(2027, 1, 1, 0, 0, 1), "1m"},
        {HvTime(2027, 1, 1, 0, 45, 0), "45m"}, {HvTime(2027, 1, 1, 5, 30, 0), "5h 30m"},
        {HvTime(2027, 1, 3, 4, 0, 0), "2d 4h"}, {HvTime(2026, 12, 31, 0, 0, 0), "0m"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(Utf8(TimeLeftText(from, row.to)), row.text);
    }
}

// The starts across clock changes, against the minute walk of the C
// library. The binary's test does the same through `next`; this one shows
// which piece is at fault.
TEST(NextStart, StartsAcrossClockChangesMatchTheMinuteWalk)
{
    // The spring rows skip local times and the autumn rows repeat them. Lord Howe moves by half an
    // hour, not a whole one: in October 02:00 to 02:30 is missing there, so 02:15 does not exist
    // but 02:30 does. Code that assumes a shift of an hour fails on those rows.
    const struct {
        const char* zone;
        int year, month, day;  // a day or two before the change
    } changes[] = {
        {"America/New_York", 2027, 3, 13}, {"America/New_York", 2027, 11, 6},
        {"Europe/Berlin", 2027, 3, 27},    {"Europe/Berlin", 2027, 10, 30},
        {"Australia/Lord_Howe", 2027, 10, 2}, {"Australia/Lord_Howe", 2027, 4, 3},
    };
    // The times from 01:30 to 03:00 lie in or at the edges of the skipped and repeated stretches;
    // 00:00 and 23:30 lie clear of them, close to midnight.
    const TimeOfDay times[] = {{0, 0}, {1, 30}, {2, 0}, {2, 15}, {2, 30}, {2, 59}, {3, 0}, {23, 30}};
    // Daily, Sundays, and Saturdays with Sundays. The clock changes listed all fall on a Sunday,
    // so each of the masks includes the day of the change.
    const unsigned dayMasks[] = {0x7F, 0x01, 0x41};
    for (const auto& change : changes) {
        // Has to be in place before the conversions below: neither UtcOfLocal nor the oracle is
        // passed a zone, they work in the one in force.
        ScopedTimeZone zone(change.zone);
        for (const auto& time : times) {
            for (const unsigned days : dayMasks) {
                // Noon is well away from the changes, which come at night, so the starting point
                // itself is not in doubt. It is worked out once by UtcOfLocal and once by the
                // oracle, which keeps the expected side apart from the code under test.
                const HvTime from = UtcOfLocal(static_cast<unsigned>(change.year), static_cast<unsigned>(change.month),
                                               static_cast<unsigned>(change.day), TimeOfDay{12, 0});
                const std::int64_t fromUnix =
                    StartOracle::UnixOfShownLocal(change.year, change.month, change.day, 12, 0);
                const auto expected = StartOracle::Starts(days, static_cast<int>(time.hour),
                                                          static_cast<int>(time.minute), fromUnix, 4);
                // The first member says whether the schedule is weekly. The full mask is passed as
                // a daily schedule, so both kinds are compared with the same oracle.
                const auto starts = NextStarts(Schedule{days != 0x7F, days, time}, from, 4);
                ASSERT_EQ(starts.size(), expected.size());
                for (std::size_t i = 0; i < starts.size(); ++i) {
                    EXPECT_EQ(Utf8(StartText(starts[i])), StartOracle::Text(expected[i]))
                        << change.zone << " " << time.hour << ":" << time.minute << " days " << days;
                }
            }
        }
    }
}

TEST(NextStart, AWeeklyJobWithoutDaysNeverStarts)
{
    // With no day in the mask no date can match, so the search has to give up with an empty list
    // instead of going on without end.
    EXPECT_TRUE(NextStarts(Schedule{true, 0, {8, 30}}, HvTime(2027, 1, 1, 0, 0, 0), 5).empty());
}

// From the first day a time can hold, 1601-01-01: the walk cannot begin on
// the day before, and east of UTC a start early on that day lies before
// 1601-01-01 00:00 UTC, so before from, and is passed over.
TEST(NextStart, StartsFromTheFirstDayATimeCanHold)
{
    // In these POSIX zone strings the sign is reversed: XST-05:30 is ahead of UTC and YST+08
    // behind it. In the third row 02:30 on 1 January is 21:00 UTC on 31 December 1600, before
    // from, so the first start is on the 2nd; in the fourth, 08:00 is 02:30 UTC and still counts.
    // In the fifth, 18:00 UTC is already 23:30 local, so 00:30 falls on the next day.
    const struct {
        const char* zone;
        HvTime fromUtc;
        TimeOfDay time;
        const char* first;
    } cases[] = {
        {"UTC0", HvTime(1601, 1, 1, 0, 0, 0), {0, 0}, "1601-01-01T00:00:00+00:00"},
        {"UTC0", HvTime(1601, 1, 1, 0, 0, 0), {2, 30}, "1601-01-01T02:30:00+00:00"},
        {"XST-05:30", HvTime(1601, 1, 1, 0, 0, 0), {2, 30}, "1601-01-02T02:30:00+05:30"},
        {"XST-05:30", HvTime(1601, 1, 1, 0, 0, 0), {8, 0}, "1601-01-01T08:00:00+05:30"},
        {"XST-05:30", HvTime(1601, 1, 1, 18, 0, 0), {0, 30}, "1601-01-02T00:30:00+05:30"},
        {"YST+08", HvTime(1601, 1, 1, 8, 0, 0), {2, 30}, "1601-01-01T02:30:00-08:00"},
    };
    for (const auto& row : cases) {
        ScopedTimeZone zone(row.zone);
        SCOPED_TRACE(std::string(row.zone) + " " + Utf8(row.fromUtc.ToString()) + " " + Utf8(ClockText(row.time)));
        std::vector<Start> starts;
        // The vector is declared outside because the macro puts its statement in a block of its
        // own. The schedule is daily, so its day mask of 0 plays no part, unlike in the weekly
        // test above.
        ASSERT_NO_THROW(starts = NextStarts(Schedule{false, 0, row.time}, row.fromUtc, 2));
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(Utf8(StartText(starts[0])), row.first);
    }
}

// Built on first use and kept until the program ends, so the tests may hold references into it.
// The members are filled by position. The odd entries have a purpose: a sentence that must wrap, a
// text line that starts with a dot, and an option too long to share a line with its help.
const ProgramHelp& SampleProgram()
{
    static const ProgramHelp program = {
        "scheduler-host",
        "1.2.3",
        "Manages scheduled scans.",
        "The data folder is --data DIR.\n\nExit codes: 0 success.",
        {{"--data", "DIR", "the data folder"}},
        {{"list", "show the scheduled scans", "[--json]", "Shows the scans.", {{"--json", "", "print JSON"}},
          {"scheduler-host list --json"}},
         {"create", "add a scheduled scan",
          "--name NAME --profile PROFILE (--weekly DAYS | --daily) --time TIME [--disabled] [--password-stdin] "
          "[--quiet]",
          "Adds a scan. A very long sentence that goes on and on so that it must be wrapped before the eightieth "
          "column of the terminal.\n\n.A line that starts with a dot.",
          {{"--name", "NAME", "the job's name"},
           {"--profile", "PROFILE", "a scan profile's name"},
           {"--weekly", "DAYS", "the days"},
           {"--a-very-long-option-name", "VALUE", "help that stands on a line of its own"}},
          {"scheduler-host create --name Nightly --profile 'Full scan' --daily --time 2am"}},
         {"help", "show help", "[COMMAND]", "Shows help.", {}, {"scheduler-host help list"}}}};
    return program;
}

TEST(CommandDocs, HelpFitsEightyColumnsAndHasAnExample)
{
    const ProgramHelp& program = SampleProgram();
    // The program's own help comes first and the commands follow in table order, so texts[2] below
    // is the help of create.
    std::vector<std::string> texts = {ProgramHelpText(program)};
    for (const auto& command : program.commands) {
        const std::string text = CommandHelpText(program, command);
        EXPECT_THAT(text, HasSubstr("example")) << command.name;
        EXPECT_THAT(text, HasSubstr("usage: scheduler-host " + command.name)) << command.name;
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // Counts bytes, which equals columns here because the sample table is plain ASCII.
            EXPECT_LE(line.size(), 80u) << line;
        }
    }
    EXPECT_THAT(texts[2], HasSubstr("  --name NAME         the job's name\n"));
}

TEST(CommandDocs, ManPageAndCompletionComeFromTheSameTable)
{
    const ProgramHelp& program = SampleProgram();
    const std::string man = ManPage(program);
    EXPECT_THAT(man, HasSubstr(".TH SCHEDULER-HOST 1"));
    EXPECT_THAT(man, HasSubstr(".SS create"));
    // In roff a bare "-" may be set as a hyphen; "\-" gives the minus sign that a reader can copy
    // into a shell.
    EXPECT_THAT(man, HasSubstr("\\-\\-profile PROFILE"));
    // A line that starts with a dot is a request to roff and would vanish from the page. The
    // zero-width \& in front makes it ordinary text.
    EXPECT_THAT(man, HasSubstr("\n\\&.A line that starts with a dot."));

    const std::string completion = BashCompletion(program);
    // The function's name is the program's with the dash turned into an underscore.
    EXPECT_THAT(completion, HasSubstr("complete -F _scheduler_host scheduler-host"));
    EXPECT_THAT(completion, HasSubstr("list create help --data"));
    EXPECT_THAT(completion, HasSubstr("create) COMPREPLY=($(compgen -W \"--name --profile --weekly"));
    // help takes a command as its argument, so it completes the commands' names where create
    // completes its options.
    EXPECT_THAT(completion, HasSubstr("help) COMPREPLY=($(compgen -W \"list create help\""));
}

}  // namespace
