/*
 * Checks that a byte stream is split into the same lines however it is cut into reads.
 * SplitInPieces feeds the stream to a LineSplitter piece by piece, ends it with Finish and returns
 * what the callbacks reported, in order. Each test compares that list with the expected one.
 */
#include "LineSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using Halvex::Host::LineSplitter;

namespace {

struct Split {
    std::vector<std::string> lines;
    int overlong = 0;
};

Split SplitInPieces(const std::string& stream, std::size_t max, std::size_t piece)
{
    Split result;
    LineSplitter splitter(
        max, [&](std::string_view line) { result.lines.emplace_back(line); }, [&] {
            // Kept in the same list as the lines, so that a comparison also checks where the
            // overlong line was reported.
            result.lines.emplace_back("<overlong>");
            ++result.overlong;
        });
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        splitter.Feed(std::string_view(stream).substr(at, piece));
    }
    // A last line without a break, such as "last" below, can only be known complete here.
    splitter.Finish();
    return result;
}

TEST(LineSplitter, SplitsLinesAlikeWhateverThePiecesReadAre)
{
    const std::string stream = "one\r\ntwo\n\n   \nabcdefghijklmnop\n12345678\nlast";
    // The empty line and the one of three spaces give nothing.
    const std::vector<std::string> expected = {"one", "two", "<overlong>", "12345678", "last"};
    for (std::size_t piece : {1, 2, 3, 7, 64}) {
        const Split split = SplitInPieces(stream, 8, piece);
        EXPECT_EQ(split.lines, expected) << "pieces of " << piece;
        EXPECT_EQ(split.overlong, 1) << "pieces of " << piece;
    }
}

TEST(LineSplitter, OverlongLastLineWithoutBreakIsReportedOnce)
{
    // The third piece brings the x's to 12, past the limit of 8; the eight pieces after it must
    // not report again.
    const Split split = SplitInPieces("ok\n" + std::string(50, 'x'), 8, 5);
    EXPECT_EQ(split.lines, (std::vector<std::string>{"ok", "<overlong>"}));
}

TEST(LineSplitter, LineOfExactlyTheLimitIsKeptWithOrWithoutCarriageReturn)
{
    const std::string eight = "12345678";
    EXPECT_EQ(SplitInPieces(eight + "\n" + eight + "\r\n", 8, 3).lines, (std::vector<std::string>{eight, eight}));
    EXPECT_EQ(SplitInPieces(eight + "9\r\n", 8, 3).lines, (std::vector<std::string>{"<overlong>"}));
}

TEST(LineSplitter, AByteOrderMarkOpeningTheStreamIsDroppedAndKeptAnywhereElse)
{
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        std::string stream;
        std::vector<std::string> lines;
    } cases[] = {
        {"opening the stream", mark + "{\"a\":1}\r\nnext", {"{\"a\":1}", "next"}},
        {"alone", mark, {}},
        {"opening the second line", "one\n" + mark + "two", {"one", mark + "two"}},
        {"twice", mark + mark + "x", {mark + "x"}},
        {"only begun, then a line", "\xEF\xBBx\ny", {"\xEF\xBBx", "y"}},
        {"only begun, then the end", "\xEF\xBB", {"\xEF\xBB"}},
        {"only begun, then a line break", "\xEF\n", {"\xEF"}},
    };
    for (const auto& row : cases) {
        // Pieces of 1 and 2 cut the three-byte mark, so it must be recognised across calls of
        // Feed.
        for (std::size_t piece : {1, 2, 64}) {
            EXPECT_EQ(SplitInPieces(row.stream, 64, piece).lines, row.lines) << row.name << ", pieces of " << piece;
        }
    }
}

}  // namespace
