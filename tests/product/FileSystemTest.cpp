/*
 * Runs the file system helpers against real folders and compares what is on disk afterwards with
 * what was asked for. Each test that touches the disk makes a TempFolder of its own, so the tests
 * share no state and can run in any order. Results are read back through the standard library by
 * Bytes and Names rather than through the helpers under test, and Names also shows entries that
 * should not be there. The path rules are tested as plain text from a table chosen by platform,
 * and two further tests cover Windows path forms.
 */
#include "FileSystem.h"

#include "TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Halvex::Utilities;
using Halvex::FileVersion;
using testing::HasSubstr;

namespace {

// Binary mode keeps Windows from translating line ends, so the result is byte for byte what is
// stored. A file that cannot be opened gives an empty string, the same as an empty file.
std::string Bytes(const std::string& path)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every name in folder: no temporary file may be left behind.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder))) {
        names.push_back(entry.path().filename().u8string());
    }
    // A directory iterator gives entries in no specified order; sorting lets callers compare with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The flag belongs to path, not to parent: "jobs.db" is relative and its parent is ".".
struct PathCase {
    const char* path;
    const char* parent;
    bool absolute;
};

#if defined(_WIN32)
// A drive letter alone does not make a path absolute: "C:data" is relative to the current folder
// of drive C, so its parent is "C:" with no separator added. "C:\data" keeps the separator, since
// "C:\" is the root. Separators come back as they were given, '/' included.
const PathCase pathCases[] = {
    {"C:\\Users\\me\\data", "C:\\Users\\me", true},
    {"C:\\Users\\me/profiles/a.ini", "C:\\Users\\me/profiles", true},
    {"C:\\data", "C:\\", true},
    {"C:/data", "C:/", true},
    {"\\\\server\\share\\data", "\\\\server\\share", true},
    {"\\data", "\\", true},
    {"C:data", "C:", false},
    {"data\\jobs.db", "data", false},
    {"jobs.db", ".", false},
    // The extended-length form: its root keeps its separator as "C:\" does.
    {"\\\\?\\C:\\data", "\\\\?\\C:\\", true},
    {"\\\\?\\C:\\", "\\\\?\\C:\\", true},
    {"\\\\?\\C:\\data/profiles", "\\\\?\\C:\\data", true},
    {"\\\\?\\UNC\\server\\share\\data", "\\\\?\\UNC\\server\\share\\", true},
    {"\\\\?\\UNC\\server\\share\\data\\x", "\\\\?\\UNC\\server\\share\\data", true},
};
#else
// The root keeps its slash as a parent, and a bare name has the current folder "." as its parent.
const PathCase pathCases[] = {
    {"/home/me/data", "/home/me", true},
    {"/data", "/", true},
    {"data/jobs.db", "data", false},
    {"jobs.db", ".", false},
};
#endif

}  // namespace

TEST(FileSystem, ParentFolderAndAbsolutePathsFollowThePlatformsRules)
{
    for (const PathCase& row : pathCases) {
        EXPECT_EQ(ParentFolder(row.path), row.parent) << row.path;
        EXPECT_EQ(IsAbsolutePath(row.path), row.absolute) << row.path;
    }
}

TEST(FileSystem, ReplacingAFileLeavesTheNewBytesAndNothingElse)
{
    TempFolder folder;
    // The name holds a two-byte and a four-byte UTF-8 character; the second lies beyond the BMP
    // and takes a surrogate pair in a Windows file name.
    const std::string path = folder.Path() + "/n\xC3\xA4me \xF0\x9F\x98\x80.ini";
    ReplaceFileAtomically(path, "first", 0600);
    EXPECT_EQ(Bytes(path), "first");
    // The length is given because a string built from the literal alone would end at the NUL: 6 +
    // 1 + 10 = 17 bytes.
    ReplaceFileAtomically(path, std::string("second\0with a NUL", 17), 0600);
    EXPECT_EQ(Bytes(path), std::string("second\0with a NUL", 17));
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"n\xC3\xA4me \xF0\x9F\x98\x80.ini"});
    EXPECT_EQ(FileSize(path), 17u);
    // A missing file has size 0 and does not throw.
    EXPECT_EQ(FileSize(folder.Path() + "/missing"), 0u);
}

TEST(FileSystem, CreatingAFileThatExistsFailsAndLeavesItAlone)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/profile.ini";
    CreateFileAtomically(path, "original", 0644);
    try {
        CreateFileAtomically(path, "intruder", 0644);
        // This records a failure without throwing, so the handler below does not swallow it.
        ADD_FAILURE() << "a second create succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("the file exists"));
    }
    EXPECT_EQ(Bytes(path), "original");
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"profile.ini"});
}

TEST(FileSystem, FoldersAreMadeWithTheirParentsAndAFileIsNoFolder)
{
    TempFolder folder;
    const std::string nested = folder.Path() + "/a/b\xC3\xA9/c";
    CreateFolders(nested);
    // Making folders that are already there must succeed quietly.
    CreateFolders(nested);
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(nested)));
    EXPECT_TRUE(PathMayExist(nested));
    EXPECT_FALSE(PathMayExist(folder.Path() + "/a/missing"));
    ReplaceFileAtomically(folder.Path() + "/file", "x", 0600);
    EXPECT_THROW(CreateFolders(folder.Path() + "/file"), std::runtime_error);
    // A NUL would cut the path to "bad" in a system call that takes a C string. It is refused as a
    // bad argument, a type that is not a runtime_error, unlike the file in the way above.
    EXPECT_THROW(CreateFolders(std::string("bad\0path", 8)), std::invalid_argument);
}

TEST(FileSystem, ListsRegularFilesWithAVersionThatChangesWithTheFile)
{
    TempFolder folder;
    EXPECT_TRUE(ListRegularFileVersions(folder.Path() + "/missing").empty());
    // The folder bears a profile-like ending, so it can be left out of the list only for being a
    // folder.
    CreateFolders(folder.Path() + "/sub.ini");
    ReplaceFileAtomically(folder.Path() + "/a.ini", "one", 0600);
    ReplaceFileAtomically(folder.Path() + "/\xF0\x9F\x98\x80.ini", "two", 0600);
    auto files = ListRegularFileVersions(folder.Path());
    // std::string compares bytes as unsigned, so "a.ini" (0x61) sorts before the name starting
    // with 0xF0.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_EQ(files.size(), 2u) << "the folder is not listed";
    EXPECT_EQ(files[0].first, "a.ini");
    EXPECT_EQ(files[1].first, "\xF0\x9F\x98\x80.ini");
    EXPECT_EQ(files[0].second.size, 3);
    // Both files are 3 bytes long, so the size cannot tell them apart; the file field must.
    EXPECT_NE(files[0].second.file, files[1].second.file);

    // A copy, taken before the file is replaced; the new content also moves the size from 3 to 5.
    const FileVersion before = files[0].second;
    ReplaceFileAtomically(folder.Path() + "/a.ini", "three", 0600);
    for (const auto& [name, version] : ListRegularFileVersions(folder.Path())) {
        if (name == "a.ini") {
            EXPECT_NE(version, before) << "a replaced file is another version";
        }
    }
}

#if defined(_WIN32)
// The system reads no '/', "." or ".." in a path of the extended-length form
// ("\\?\C:\..."), with which a real Windows path runs past 260 characters;
// the library joins paths with '/'. Every operation takes such a path as meant.
TEST(FileSystem, APathInTheExtendedLengthFormJoinedWithSlashesWorksAsMeant)
{
    TempFolder folder;
    const std::string verbatim = "\\\\?\\" + folder.Path();
    // Read as meant, this is a\b\c: "." drops out and ".." cancels x, which must not be made on
    // the way.
    const std::string nested = verbatim + "/a/./x/../b/c";
    CreateFolders(nested);
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(folder.Path() + "\\a\\b\\c")));
    EXPECT_EQ(Names(folder.Path() + "\\a"), std::vector<std::string>{"b"}) << "a folder the path does not name";
    EXPECT_TRUE(PathMayExist(nested));
    EXPECT_FALSE(PathMayExist(nested + "/missing"));
    EXPECT_NO_THROW(RequirePrivateFolder(nested, "data folder"));

    ReplaceFileAtomically(nested + "/a.ini", "one", 0600);
    CreateFileAtomically(nested + "/b.ini", "two", 0600);
    // Reading through the ordinary form shows that both spellings reach the same file.
    EXPECT_EQ(Bytes(folder.Path() + "\\a\\b\\c\\a.ini"), "one");
    EXPECT_EQ(FileSize(nested + "/b.ini"), 3u);
    EXPECT_NO_THROW(RequireRegularFileIfPresent(nested + "/a.ini", "job database"));
    try {
        RequireRegularFileIfPresent(verbatim + "/a", "job database");
        ADD_FAILURE() << "a folder was taken for a file";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("it is a folder"));
    }
    // The trailing slash is deliberate: a listing must accept it too.
    auto files = ListRegularFileVersions(nested + "/");
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_EQ(files.size(), 2u) << "the folder is not listed";
    EXPECT_EQ(files[0].first, "a.ini");
    EXPECT_EQ(files[0].second.size, 3);
    EXPECT_EQ(Names(folder.Path() + "\\a\\b\\c"), (std::vector<std::string>{"a.ini", "b.ini"}));
    // The doubled slash becomes one separator, and the prefix stays.
    EXPECT_EQ(SystemPath(nested + "//jobs.db"), "\\\\?\\" + folder.Path() + "\\a\\b\\c\\jobs.db");
}

// In the ordinary form the system resolves "." and ".." as text, so
// "C:\a\x\..\b" names C:\a\b whether C:\a\x is there or not: making the
// folders of such a path makes none that it does not name.
TEST(FileSystem, FoldersOfAnOrdinaryPathWithDotsAreTheOnesItNames)
{
    struct DotsCase {
        const char* name;
        const char* given;   // below the test's folder
        const char* made;    // the one folder the test's folder then holds
        const char* inside;  // what that folder holds, '\' separated
    };
    const DotsCase cases[] = {
        {"'..' after a missing folder", "\\a\\x\\..\\b", "a", "a\\b"},
        {"'..' twice", "\\a\\x\\y\\..\\..\\b", "a", "a\\b"},
        {"'/' and '.'", "/a/./x/../b", "a", "a\\b"},
        {"'..' at once below the folder, '\\' at the end", "\\x\\..\\b\\", "b", "b"},
    };
    for (const DotsCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so that what an earlier row made cannot count for this one.
        TempFolder folder;
        CreateFolders(folder.Path() + row.given);
        EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{row.made});
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(folder.Path() + "\\" + row.inside)));
        // The first component of inside: "a\b" gives "a". For "b" there is no separator, find
        // returns npos and substr keeps the whole text, so the check below is skipped, there being
        // no inner folder to list.
        const std::string inner = std::string(row.inside).substr(0, std::string(row.inside).find('\\'));
        if (inner != row.inside) {
            EXPECT_EQ(Names(folder.Path() + "\\" + inner), std::vector<std::string>{"b"})
                << "a folder the path does not name";
        }
    }
}
#endif
