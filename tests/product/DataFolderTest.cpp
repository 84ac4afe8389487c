/*
 * Checks the order in which DataFolder::Get picks its source: a folder given to Set, then
 * SCHEDULER_DATA, then the user's own location on the platform. The single test climbs from the
 * weakest source to the strongest and leaves the weaker ones set, so a later step also shows which
 * one wins. Each expectation depends on the variables left by the steps before it.
 */
#include "DataFolder.h"
#include "TestSystem.h"

#include <gtest/gtest.h>

#include <string>

using Halvex::Utilities::DataFolder;

// One test, in order, because Set cannot be undone within a process.
TEST(DataFolder, TakesTheSetFolderThenTheEnvironmentThenTheUsersOwn)
{
    TestSystem::UnsetEnvironment("SCHEDULER_DATA");
#if defined(_WIN32)
    TestSystem::SetEnvironment("LOCALAPPDATA", "C:\\Users\\someone\\AppData\\Local");
    EXPECT_EQ(DataFolder::Get(), L"C:\\Users\\someone\\AppData\\Local\\Halvex Scheduler");

    // The variable is set as UTF-8 and expected back as wide text: bytes C3 A4 become U+00E4, and
    // F0 9F 98 80 become U+1F600, which takes two units of Windows' 16-bit wchar_t.
    TestSystem::SetEnvironment("LOCALAPPDATA", "C:\\Users\\d\xC3\xA4ta \xF0\x9F\x98\x80");
    EXPECT_EQ(DataFolder::Get(), L"C:\\Users\\d\u00E4ta \U0001F600\\Halvex Scheduler");

    TestSystem::SetEnvironment("LOCALAPPDATA", "\\\\server\\share\\someone");
    EXPECT_EQ(DataFolder::Get(), L"\\\\server\\share\\someone\\Halvex Scheduler");

    // Without the variable, the folder Windows keeps for it.
    TestSystem::UnsetEnvironment("LOCALAPPDATA");
    const std::wstring known = DataFolder::Get();
    EXPECT_GT(known.size(), std::wstring(L"\\Halvex Scheduler").size());
    // The suffix is 17 characters long, backslash included. On a shorter string the subtraction
    // would wrap around and substr would throw.
    EXPECT_EQ(known.substr(known.size() - 17), L"\\Halvex Scheduler");

    // A path that depends on the current folder or drive counts as unset.
    for (const char* relative : {"AppData\\Local", "C:AppData\\Local", "\\Users\\someone\\AppData\\Local"}) {
        TestSystem::SetEnvironment("LOCALAPPDATA", relative);
        EXPECT_EQ(DataFolder::Get(), known) << relative;
    }
#else
    TestSystem::SetEnvironment("HOME", "/home/someone");
    TestSystem::UnsetEnvironment("XDG_DATA_HOME");
    EXPECT_EQ(DataFolder::Get(), L"/home/someone/.local/share/halvex-scheduler");

    TestSystem::SetEnvironment("XDG_DATA_HOME", "");
    EXPECT_EQ(DataFolder::Get(), L"/home/someone/.local/share/halvex-scheduler") << "empty counts as unset";

    TestSystem::SetEnvironment("XDG_DATA_HOME", "xdg/data");
    EXPECT_EQ(DataFolder::Get(), L"/home/someone/.local/share/halvex-scheduler") << "a relative path is ignored";

    TestSystem::SetEnvironment("XDG_DATA_HOME", "/xdg/d\xC3\xA4ta");
    EXPECT_EQ(DataFolder::Get(), L"/xdg/d\u00E4ta/halvex-scheduler");
#endif

    // Unlike the locations above, this value is the folder itself: no product name is added to it.
    TestSystem::SetEnvironment("SCHEDULER_DATA", "/srv/scheduler");
    EXPECT_EQ(DataFolder::Get(), L"/srv/scheduler");

    DataFolder::Set(L"/chosen");
    EXPECT_EQ(DataFolder::Get(), L"/chosen");
}
