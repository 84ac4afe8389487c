/*
 * Runs a DatabaseWatcher on real temporary folders and checks that changes on disk lead to calls
 * of its callback. Calls is where the two threads meet: the callback raises a count under a lock,
 * and the test waits for that count to pass a number noted earlier. The first test walks a table
 * of cases, each with up to three steps: before the watch, after it began, and the change that
 * must be noticed. The count settles before the last step, so that a call is credited to the right
 * one. The second test checks the error for a folder that does not exist.
 */
#include "DatabaseWatcher.h"

#include "ProfileFiles.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using Halvex::Host::DatabaseWatcher;

namespace {

namespace fs = std::filesystem;

// The watcher's calls, counted as they come on its thread.
class Calls {
public:
    void Add()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        changed.notify_all();
    }

    // True once more than seen calls came; the watcher has a generous while.
    bool After(std::size_t seen)
    {
        // The condition is checked before any waiting, so a call that came before After was
        // entered counts too. The full 60 seconds pass only when no call comes.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return count > seen; });
    }

    // The count once no call came for a while, so that a late call for what
    // was done before does not count for what is done next.
    std::size_t Settled()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The lock is held here and given up only while waiting, so Add can get in. Each new
            // call starts the 500 ms again: with calls 100 and 400 ms after entry, this returns at
            // about 900 ms.
            const std::size_t seen = count;
            if (!changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return count != seen; })) {
                return count;
            }
        }
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t count = 0;
};

bool RunsUnderWine()
{
#ifdef _WIN32
    // Wine's own ntdll exports wine_get_version and that of Windows does not. GetModuleHandleW
    // adds no reference, so there is nothing to free.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// The parent folder must exist, as create_directory makes one level only. The steps below rely on
// the name full-scan.ini.
void MakeProfiles(const fs::path& profiles)
{
    fs::create_directory(profiles);
    WriteWhole(profiles / "full-scan.ini", ProfileText("Full scan"));
}

TEST(DatabaseWatcher, CallsAfterAWriteOfTheJobDatabaseOrOfTheProfilesWhereverTheProfilesFolderCameFrom)
{
    using Step = std::function<void(const fs::path& data)>;
    // A row may leave out missedByWine, and a null Step is skipped by the loop below.
    struct Case {
        const char* name;
        // Before the watch begins; none: an empty data folder.
        Step before;
        // After the watch began, with a call of its own that is let pass;
        // none: nothing.
        Step meanwhile;
        // What must cause a call.
        Step change;
        // Wine's notification of a subtree misses it (see the Windows
        // watcher); real Windows does not.
        bool missedByWine = false;
    };
    const auto profiles = [](const fs::path& data) { MakeProfiles(data / "profiles"); };
    const auto editProfile = [](const fs::path& data) {
        // The file must be there already, so every row with this step makes it first. "Deep scan"
        // is as long as "Full scan": the name alone does not change the file's length.
        OverwriteInPlace(data / "profiles" / "full-scan.ini", ProfileText("Deep scan"));
    };
    // Beside the data folder, in the same temporary folder.
    const auto elsewhere = [](const fs::path& data, const char* name) { return data.parent_path() / name; };
    std::vector<Case> cases = {
        {"the database's log written", nullptr, nullptr, [](const fs::path& data) { WriteWhole(data / "jobs.db-wal", "x"); }},
        {"a profile edited in place", profiles, nullptr, editProfile},
        {"a profile added", profiles, nullptr,
         [](const fs::path& data) { WriteWhole(data / "profiles" / "quick-scan.ini", ProfileText("Q")); }},
        {"a profile removed", profiles, nullptr, [](const fs::path& data) { fs::remove(data / "profiles" / "full-scan.ini"); }},
        {"a profile replaced by a rename", profiles, nullptr,
         [](const fs::path& data) {
             WriteWhole(data / "profiles" / "full-scan.new", ProfileText("New scan"));
             // The rename puts the new contents in place at once; full-scan.ini itself is never
             // opened for writing.
             fs::rename(data / "profiles" / "full-scan.new", data / "profiles" / "full-scan.ini");
         }},
        {"a profile moved out of the folder", profiles, nullptr,
         [](const fs::path& data) { fs::rename(data / "profiles" / "full-scan.ini", data / "full-scan.ini"); }},
        // Made unreadable (POSIX) or read-only (Windows), and back.
        {"a profile's permissions changed", profiles, nullptr,
         [](const fs::path& data) {
             const fs::path file = data / "profiles" / "full-scan.ini";
             // Read first, so that the file ends with the permissions it began with. Its contents
             // stay the same, so only the change of permissions itself can be noticed.
             const fs::perms was = fs::status(file).permissions();
             fs::permissions(file, fs::perms::none);
             fs::permissions(file, was);
         }},
        {"the profiles folder made after the watch began, then a profile written in it", nullptr,
         [](const fs::path& data) { fs::create_directory(data / "profiles"); },
         [](const fs::path& data) { WriteWhole(data / "profiles" / "full-scan.ini", ProfileText("F")); }},
        {"the profiles folder moved into place after the watch began, then a profile edited in it", nullptr,
         [](const fs::path& data) {
             MakeProfiles(data / "staged");
             fs::rename(data / "staged", data / "profiles");
         },
         editProfile},
        {"the profiles folder moved in from outside the data folder, then a profile edited in it", nullptr,
         [elsewhere](const fs::path& data) {
             // Made beside the data folder, so the rename stays within the temporary folder and
             // the profile arrives without a write inside the data folder.
             MakeProfiles(elsewhere(data, "profiles"));
             fs::rename(elsewhere(data, "profiles"), data / "profiles");
         },
         editProfile, true},
        {"the profiles folder removed and made again, then a profile written in it", profiles,
         [](const fs::path& data) {
             // The new folder has the old one's name but is another folder; a watch still tied to
             // the removed one would miss the write that follows.
             fs::remove_all(data / "profiles");
             fs::create_directory(data / "profiles");
         },
         [](const fs::path& data) { WriteWhole(data / "profiles" / "full-scan.ini", ProfileText("F")); }},
        {"the profiles folder moved away and another moved in, then a profile edited in that", profiles,
         [](const fs::path& data) {
             MakeProfiles(data / "staged");
             // The first folder lives on as "old". A watch that followed the folder rather than
             // its name would look there and miss the edit.
             fs::rename(data / "profiles", data / "old");
             fs::rename(data / "staged", data / "profiles");
         },
         editProfile},
        {"a file where the profiles folder belongs, replaced by the folder",
         [](const fs::path& data) { WriteWhole(data / "profiles", ""); },
         [](const fs::path& data) {
             // The file must go first, since create_directory fails where a regular file has the
             // name.
             fs::remove(data / "profiles");
             MakeProfiles(data / "profiles");
         },
         editProfile},
    };
#ifndef _WIN32
    // Links need privileges on Windows.
    const std::vector<Case> links = {
        {"the profiles folder a link to a folder elsewhere, a profile edited there",
         [elsewhere](const fs::path& data) {
             MakeProfiles(elsewhere(data, "a"));
             fs::create_directory_symlink(elsewhere(data, "a"), data / "profiles");
         },
         nullptr, editProfile},
        {"the link turned to another folder by a rename over it, then a profile edited there",
         [elsewhere](const fs::path& data) {
             MakeProfiles(elsewhere(data, "a"));
             fs::create_directory_symlink(elsewhere(data, "a"), data / "profiles");
         },
         [elsewhere](const fs::path& data) {
             MakeProfiles(elsewhere(data, "b"));
             // A link cannot be made over an existing name, so it is made as link.new and renamed.
             // The rename replaces the link itself and leaves folder "a" as it was.
             fs::create_directory_symlink(elsewhere(data, "b"), data / "link.new");
             fs::rename(data / "link.new", data / "profiles");
         },
         editProfile},
        // Its watch is the data folder's.
        {"the profiles folder a link to the data folder itself, a profile edited there",
         [](const fs::path& data) {
             // A relative target is resolved from the folder that holds the link, so "." is the
             // data folder, and profiles/full-scan.ini is the full-scan.ini written next.
             fs::create_directory_symlink(".", data / "profiles");
             WriteWhole(data / "full-scan.ini", ProfileText("Full scan"));
         },
         nullptr, editProfile},
    };
    cases.insert(cases.end(), links.begin(), links.end());
#endif
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.missedByWine && RunsUnderWine()) {
            std::cout << "skipped under Wine: " << row.name << "\n";
            continue;
        }
        // Each row has a folder of its own, so nothing that one row leaves behind reaches the
        // next.
        const TempFolder folder;
        const fs::path data = fs::u8path(folder.Path()) / "data";
        fs::create_directory(data);
        if (row.before) {
            row.before(data);
        }
        // Declared before the watcher and so destroyed after it, because the callback holds a
        // reference to calls.
        Calls calls;
        DatabaseWatcher watcher(data.u8string(), [&calls] { calls.Add(); });
        if (row.meanwhile) {
            row.meanwhile(data);
            // Any call since the watch began will do here. Without one the row ends, but the loop
            // goes on with the other rows.
            if (!calls.After(0)) {
                ADD_FAILURE() << "no call after what was done meanwhile";
                continue;
            }
        }
        // If the step before made three calls, seen is 3 and the change must bring the count to 4.
        const std::size_t seen = calls.Settled();
        row.change(data);
        EXPECT_TRUE(calls.After(seen)) << "no call after the change";
    }
}

TEST(DatabaseWatcher, ADataFolderThatCannotBeWatchedIsRefusedWithItsPath)
{
    const TempFolder folder;
    const std::string missing = folder.Path() + "/missing";
    // The constructor itself must throw. The message must hold the path as it was given; the
    // reason after the last colon is left open.
    try {
        DatabaseWatcher watcher(missing, [] {});
        ADD_FAILURE() << "a missing folder was watched";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot watch " + missing + " for changes: "), std::string::npos)
            << e.what();
    }
}

}  // namespace
