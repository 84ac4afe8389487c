#pragma once

// For tests of what reads a file again only when it may have changed: files
// written whole, and a wait for the file system's clock to move. POSIX.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Waits until the file system stamps a change with a later time than it
// gave path: changes made after this are told apart from path's last one
// by their times alone. Bounded; a file system whose clock stands still
// fails the test rather than hanging it.
inline void WaitForTheNextTick(const std::string& folder, const std::string& path)
{
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::string probe = folder + "/.tick";
    for (int i = 0; i < 3000; ++i) {
        WriteBytes(probe, std::to_string(i));
        struct stat now {};
        ASSERT_EQ(::stat(probe.c_str(), &now), 0);
        if (now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
            std::remove(probe.c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the file system's clock did not move";
}
