#include "DataFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using Halvex::Utilities::DataFolder;

// One test, in order, because Set cannot be undone within a process.
TEST(DataFolder, TakesTheSetFolderThenTheEnvironmentThenTheHome)
{
    ::setenv("HOME", "/home/someone", 1);
    ::unsetenv("SCHEDULER_DATA");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DataFolder::Get(), L"/home/someone/.local/share/halvex-scheduler");

    ::setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(DataFolder::Get(), L"/home/someone/.local/share/halvex-scheduler") << "empty counts as unset";

    ::setenv("XDG_DATA_HOME", "/xdg/d\xC3\xA4ta", 1);
    EXPECT_EQ(DataFolder::Get(), L"/xdg/d\u00E4ta/halvex-scheduler");

    ::setenv("SCHEDULER_DATA", "/srv/scheduler", 1);
    EXPECT_EQ(DataFolder::Get(), L"/srv/scheduler");

    DataFolder::Set(L"/chosen");
    EXPECT_EQ(DataFolder::Get(), L"/chosen");
}
