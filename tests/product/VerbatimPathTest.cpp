/*
 * Runs one table of paths through ResolveVerbatimPath and VerbatimRootLength, as narrow and as
 * wide strings, and compares the results with the row's expected path and root length. Each
 * resolved path is then fed back in, so a second pass must change nothing. To cover a new case,
 * add a row: the one test walks the whole table.
 */
#include "VerbatimPath.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

using Halvex::ResolveVerbatimPath;
using Halvex::VerbatimRootLength;

namespace {

struct VerbatimCase {
    const char* name;
    const char* path;
    const char* resolved;
    // Characters up to and including the separator after the root, 0 for an ordinary path.
    // "\\?\C:\" counts 4 for the prefix and 3 for the drive, so 7; "\\?\UNC\server\share\" counts
    // 4 + 4 + 7 + 6 = 21. Where the path ends before that separator, the count is one less:
    // "\\?\C:" gives 6.
    std::size_t rootLength;
};

const VerbatimCase verbatimCases[] = {
    // The ordinary forms are the system's to resolve.
    {"an ordinary path", "C:\\a/b\\..\\c", "C:\\a/b\\..\\c", 0},
    {"an ordinary UNC path", "\\\\server\\share/./a", "\\\\server\\share/./a", 0},
    {"'/' in the prefix makes an ordinary path", "//?/C:/a/../b", "//?/C:/a/../b", 0},
    {"too short for the prefix", "\\\\?", "\\\\?", 0},
    // The extended-length form, with a drive.
    {"'/' joined on", "\\\\?\\C:\\data/jobs.db", "\\\\?\\C:\\data\\jobs.db", 7},
    {"runs of separators", "\\\\?\\C:\\data//profiles\\\\/a.ini", "\\\\?\\C:\\data\\profiles\\a.ini", 7},
    {"'.' and '..'", "\\\\?\\C:\\a\\.\\b\\..\\c", "\\\\?\\C:\\a\\c", 7},
    {"'..' never above the root", "\\\\?\\C:\\a\\..\\..\\..\\b", "\\\\?\\C:\\b", 7},
    {"'..' back to the root", "\\\\?\\C:\\data\\..", "\\\\?\\C:\\", 7},
    {"a separator at the end stays", "\\\\?\\C:\\data/", "\\\\?\\C:\\data\\", 7},
    {"names of dots are names", "\\\\?\\C:\\a..\\...\\b.", "\\\\?\\C:\\a..\\...\\b.", 7},
    {"the drive's root", "\\\\?\\C:\\", "\\\\?\\C:\\", 7},
    {"a drive without its separator", "\\\\?\\C:", "\\\\?\\C:", 6},
    // UNC: the server and the share are the root.
    {"UNC", "\\\\?\\UNC\\server\\share\\data/x", "\\\\?\\UNC\\server\\share\\data\\x", 21},
    {"UNC, '..' never above the share", "\\\\?\\UNC\\server\\share\\..\\..\\x", "\\\\?\\UNC\\server\\share\\x", 21},
    {"UNC in small letters, with '/'", "\\\\?\\unc/server/share/x", "\\\\?\\unc\\server\\share\\x", 21},
    {"UNC with no share", "\\\\?\\UNC\\server", "\\\\?\\UNC\\server", 14},
    {"a volume's name", "\\\\?\\Volume{1b3b}\\data/./x", "\\\\?\\Volume{1b3b}\\data\\x", 17},
};

// Converts char by char without decoding, so it suits only ASCII text, which is all the table
// holds.
std::wstring Widened(const char* text)
{
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

}  // namespace

TEST(VerbatimPath, ResolvesWhatTheSystemDoesNotInTheExtendedLengthFormOnly)
{
    for (const VerbatimCase& row : verbatimCases) {
        // The checks below don't stop at a failure; the trace names the row that each message
        // belongs to.
        SCOPED_TRACE(std::string(row.name) + ": " + row.path);
        EXPECT_EQ(ResolveVerbatimPath(std::string(row.path)), row.resolved);
        EXPECT_EQ(ResolveVerbatimPath(Widened(row.path)), Widened(row.resolved));
        EXPECT_EQ(VerbatimRootLength(std::string(row.path)), row.rootLength);
        EXPECT_EQ(VerbatimRootLength(Widened(row.path)), row.rootLength);
        EXPECT_EQ(ResolveVerbatimPath(std::string(row.resolved)), row.resolved) << "resolved once is resolved";
    }
}
