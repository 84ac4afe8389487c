/*
 * Checks how a stream of bytes is cut into lines, how a line becomes a request, and what reply a
 * refused line gets. ParseRequestLine runs over tables of refused and accepted lines, and
 * FailureReplyJson gets a ParsedLine filled in by hand. LineSplitter is driven through
 * SplitInPieces, which feeds it one stream in reads of a chosen size and gathers what its two
 * callbacks report, so that results can be compared across read sizes.
 */
#include "LineReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using Halvex::Host::FailureReplyJson;
using Halvex::Host::kMaxLineBytes;
using Halvex::Host::LineSplitter;
using Halvex::Host::ParseRequestLine;
using testing::HasSubstr;

namespace {

// One refused line: reason is a part of the expected error text, and replyTo the request id that
// must survive the refusal, empty when none is to be given.
struct RefusedCase {
    const char* name;
    std::string line;
    const char* reason;
    const wchar_t* replyTo;
};

TEST(ParseRequestLine, RefusesWhatIsNotARequestWithAClearReason)
{
    // Some rows also fix the order of the checks. The 5,000 open brackets are an unclosed array
    // too, yet the nesting must be named; the blanks before {} are plain JSON white space, so only
    // a length check made first gives "longer than".
    const RefusedCase cases[] = {
        {"plain text", "hello", "not a JSON object", L""},
        {"a JSON string", "\"scheduler.getjoblist\"", "not a JSON object", L""},
        {"a number", "42", "not a JSON object", L""},
        {"an array", "[{\"command\":\"scheduler.getjoblist\"}]", "JSON array", L""},
        {"cut off", "{\"command\": ", "not valid JSON", L""},
        {"trailing garbage", "{\"command\":\"x\"} x", "not valid JSON", L""},
        {"no command", "{\"id\":\"r1\",\"payload\":{}}", "no \"command\"", L"r1"},
        {"empty object", "{}", "no \"command\"", L""},
        {"command is an object", "{\"id\":\"r2\",\"command\":{\"a\":\"b\"}}", "not a text", L"r2"},
        {"empty command", "{\"id\":\"r3\",\"command\":\"\"}", "empty", L"r3"},
        {"invalid UTF-8", "{\"command\":\"x\",\"payload\":{\"name\":\"\xC3\x28\"}}", "not valid UTF-8", L""},
        {"encoded surrogate", "{\"command\":\"x\",\"n\":\"\xED\xA0\x80\"}", "not valid UTF-8", L""},
        {"deep arrays", std::string(5000, '['), "nested deeper", L""},
        {"deep objects inside a request",
         "{\"command\":\"x\",\"p\":" + [] {
             std::string deep;
             for (int i = 0; i < 100; ++i) {
                 deep += "{\"a\":";
             }
             return deep + "1" + std::string(100, '}');
         }() + "}",
         "nested deeper", L""},
        {"too long", std::string(kMaxLineBytes + 1, ' ') + "{}", "longer than", L""},
    };
    for (const auto& row : cases) {
        const auto parsed = ParseRequestLine(row.line);
        EXPECT_EQ(parsed.request, nullptr) << row.name;
        // The error is narrowed one character at a time, which keeps the text only while it is
        // ASCII.
        EXPECT_THAT(std::string(parsed.error.begin(), parsed.error.end()), HasSubstr(row.reason)) << row.name;
        EXPECT_EQ(parsed.replyTo, row.replyTo) << row.name;
    }
}

TEST(ParseRequestLine, AcceptsRequestsAndBracketsInsideStrings)
{
    // Brackets inside a string are not nesting: 200 of them pass, though 100 nested objects are
    // refused above. The escaped quote between the two runs must not end the string, or the second
    // run would count.
    const std::string brackets(200, '[');
    const std::string lines[] = {
        "{\"command\":\"scheduler.getjoblist\"}",
        "  {\"id\":\"7\",\"command\":\"scheduler.deletejob\",\"payload\":{\"id\":\"abc\"}}  ",
        "{\"command\":\"scheduler.createjob\",\"payload\":{\"name\":\"" + brackets + "\\\"" + brackets + "\"}}",
        "{\"command\":\"scheduler.createjob\",\"payload\":{\"name\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80\"}}",
    };
    for (const auto& line : lines) {
        const auto parsed = ParseRequestLine(line);
        ASSERT_NE(parsed.request, nullptr) << line.substr(0, 80);
        EXPECT_TRUE(parsed.error.empty()) << line.substr(0, 80);
        EXPECT_FALSE(parsed.command.empty());
    }
    EXPECT_EQ(ParseRequestLine(lines[3]).request->GetValue(L"payload.name"), L"Caf\u00E9 \U0001F600");
}

TEST(FailureReplyJson, NamesCommandAndRequestOnlyWhenKnown)
{
    Halvex::Host::ParsedLine refused;
    refused.error = L"request is empty";
    EXPECT_EQ(FailureReplyJson(refused), L"{\"success\":\"false\",\"payload\":{\"errormsg\":\"request is empty\"}}");
    refused.command = L"scheduler.x";
    refused.replyTo = L"9";
    EXPECT_EQ(FailureReplyJson(refused), L"{\"command\":\"scheduler.x\",\"replyto\":\"9\",\"success\":\"false\","
                                         L"\"payload\":{\"errormsg\":\"request is empty\"}}");
}

struct Split {
    std::vector<std::string> lines;
    int overlong = 0;
};

// An overlong line leaves a placeholder among the lines, so that its place in the order is checked
// as well as the count.
Split SplitInPieces(const std::string& stream, std::size_t max, std::size_t piece)
{
    Split result;
    LineSplitter splitter(
        max, [&](std::string_view line) { result.lines.emplace_back(line); }, [&] {
            result.lines.emplace_back("<overlong>");
            ++result.overlong;
        });
    // piece must be above 0, or the loop would not advance; substr shortens the last piece to what
    // is left.
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        splitter.Feed(std::string_view(stream).substr(at, piece));
    }
    splitter.Finish();
    return result;
}

TEST(LineSplitter, SplitsLinesAlikeWhateverThePiecesReadAre)
{
    // With a limit of 8, the empty and the blank line vanish, the 16 letters are overlong, and
    // "last" comes out without a break. Pieces of 1 and 2 part the first \r from its \n; 64 takes
    // all 44 bytes at once.
    const std::string stream = "one\r\ntwo\n\n   \nabcdefghijklmnop\n12345678\nlast";
    const std::vector<std::string> expected = {"one", "two", "<overlong>", "12345678", "last"};
    for (std::size_t piece : {1, 2, 3, 7, 64}) {
        const Split split = SplitInPieces(stream, 8, piece);
        EXPECT_EQ(split.lines, expected) << "pieces of " << piece;
        EXPECT_EQ(split.overlong, 1) << "pieces of " << piece;
    }
}

TEST(LineSplitter, OverlongLastLineWithoutBreakIsReportedOnce)
{
    const Split split = SplitInPieces("ok\n" + std::string(50, 'x'), 8, 5);
    EXPECT_EQ(split.lines, (std::vector<std::string>{"ok", "<overlong>"}));
}

TEST(LineSplitter, LineOfExactlyTheLimitIsKeptWithOrWithoutCarriageReturn)
{
    const std::string eight = "12345678";
    EXPECT_EQ(SplitInPieces(eight + "\n" + eight + "\r\n", 8, 3).lines, (std::vector<std::string>{eight, eight}));
    EXPECT_EQ(SplitInPieces(eight + "9\r\n", 8, 3).lines, (std::vector<std::string>{"<overlong>"}));
}

}  // namespace
