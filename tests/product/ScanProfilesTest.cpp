/*
 * Checks how ScanProfiles lists the INI files of a folder and how Create adds one. The fixture
 * gives a test its own temporary folder with an empty profiles folder inside. The listing tests
 * write raw bytes there and compare what GetAllProfiles makes of them; the Create tests let the
 * class write and then list the result. Refused input must throw and leave nothing on disk.
 */
#include "ScanProfiles.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

using namespace Halvex::Utilities;

namespace {

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a scan can read it.
    std::ofstream(path, std::ios::binary) << bytes;
}

class ScanProfilesTest : public testing::Test {
protected:
    ScanProfilesTest() { std::filesystem::create_directory(folder.Path() + "/profiles"); }
    std::string Profiles() const { return folder.Path() + "/profiles"; }
    std::wstring WideProfiles() const { return folder.WidePath() + L"/profiles"; }

    TempFolder folder;
};

}  // namespace

TEST_F(ScanProfilesTest, ListsTheIniFilesInFileNameOrderWithTheirNames)
{
    WriteBytes(Profiles() + "/b.ini", "[ControlCenter]\nProfileName=Weekly\n");
    // A UTF-8 byte order mark, lower-case section and key, and blanks around the equals sign must
    // not hide the name or end up in it.
    WriteBytes(Profiles() + "/a.ini", "\xEF\xBB\xBF[controlcenter]\nprofilename = Daily \xF0\x9F\x98\x80\n");
    // UTF-16LE with BOM: "[ControlCenter]\nProfileName=Wide\n"
    std::string wide = "\xFF\xFE";
    for (char ch : std::string("[ControlCenter]\nProfileName=Wide\n")) {
        wide += ch;
        wide += '\0';
    }
    WriteBytes(Profiles() + "/c.ini", wide);
    // Without the ControlCenter section the file still counts as a profile, but with an empty
    // name.
    WriteBytes(Profiles() + "/d.ini", "[Other]\nProfileName=Elsewhere\n");
    WriteBytes(Profiles() + "/notes.txt", "[ControlCenter]\nProfileName=Not a profile\n");
    // Neither this folder, in spite of its ending, nor notes.txt may be listed, so six entries
    // give four profiles.
    std::filesystem::create_directory(Profiles() + "/folder.ini");

    const auto profiles = ScanProfiles(WideProfiles()).GetAllProfiles();
    ASSERT_EQ(profiles.size(), 4u);
    const ScanProfile expected[] = {
        {L"Daily \U0001F600", L"a", WideProfiles() + L"/a.ini"},
        {L"Weekly", L"b", WideProfiles() + L"/b.ini"},
        {L"Wide", L"c", WideProfiles() + L"/c.ini"},
        {L"", L"d", WideProfiles() + L"/d.ini"},
    };
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        EXPECT_EQ(profiles[i], expected[i]) << i;
    }
}

// A name longer than a profile's may be, written by another program, lists
// as no name.
TEST_F(ScanProfilesTest, ANameLongerThanTheLimitListsAsNoName)
{
    WriteBytes(Profiles() + "/longest.ini", "[ControlCenter]\nProfileName=" + std::string(4096, 'n') + "\n");
    WriteBytes(Profiles() + "/longer.ini", "[ControlCenter]\nProfileName=" + std::string(4097, 'n') + "\n");
    const auto listed = ScanProfiles(WideProfiles()).GetAllProfiles();
    ASSERT_EQ(listed.size(), 2u);
    // "longer" sorts before "longest" because r comes before s, so the name that is one character
    // over the limit is first.
    EXPECT_EQ(listed[0].fileName, L"longer");
    EXPECT_EQ(listed[0].name, L"");
    EXPECT_EQ(listed[1].fileName, L"longest");
    EXPECT_EQ(listed[1].name, std::wstring(4096, L'n'));
}

TEST_F(ScanProfilesTest, AMissingFolderHoldsNoProfiles)
{
    EXPECT_TRUE(ScanProfiles(folder.WidePath() + L"/none").GetAllProfiles().empty());
}

TEST_F(ScanProfilesTest, CreateWritesAProfileThatListsBack)
{
    // The folder "new" does not exist yet, so Create has to make it.
    ScanProfiles profiles(WideProfiles() + L"/new");
    profiles.Create({L"Quick \U0001F680 \"scan\"", L"quick", L""});
    const auto all = profiles.GetAllProfiles();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], (ScanProfile{L"Quick \U0001F680 \"scan\"", L"quick", WideProfiles() + L"/new/quick.ini"}));
    EXPECT_THROW(profiles.Create({L"Other", L"quick", L""}), std::runtime_error) << "never overwrites";
    EXPECT_EQ(profiles.GetAllProfiles()[0].name, L"Quick \U0001F680 \"scan\"");
}

TEST_F(ScanProfilesTest, CreateRefusesNamesThatLeaveTheFolderOrBreakTheFile)
{
    ScanProfiles profiles(WideProfiles());
    // The first seven rows have a bad file name, the last four a bad profile name. The explicit
    // length 3 keeps the NUL and the b after it, which a plain literal would lose.
    const ScanProfile refused[] = {
        {L"x", L"", L""},
        {L"x", L".", L""},
        {L"x", L"..", L""},
        {L"x", L"../escape", L""},
        {L"x", L"sub/file", L""},
        {L"x", L"..\\escape", L""},
        {L"x", std::wstring(L"a\0b", 3), L""},
        {L"two\nlines", L"ok", L""},
        {L"[Section]\rProfileName=x", L"ok", L""},
        {L" padded ", L"ok", L""},
        {std::wstring(4097, L'n'), L"ok", L""},
    };
    for (const auto& profile : refused) {
        EXPECT_THROW(profiles.Create(profile), std::invalid_argument) << profile.fileName.size();
    }
    EXPECT_TRUE(profiles.GetAllProfiles().empty());
    // "../escape" would land beside the profiles folder, where the listing above cannot see it.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/escape.ini"));
}
