// IniFile reads a file again only when it may have changed. Each way a stale
// answer could arise is tried against the real file system: the answer
// after the change must be a fresh read's.

#include "IniFile.h"
#include "IniFileCache.h"

#include "FileTicks.h"
#include "TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace Halvex::Utilities;
using Halvex::FileVersion;

namespace {

constexpr std::int64_t anHour = std::int64_t{3600} * 1000000000;

std::string Profile(const std::string& name)
{
    return "[ControlCenter]\nProfileName=" + name + "\n";
}

// The name a cache gives, and a fresh read without any cache.
std::wstring NameFrom(const std::shared_ptr<const IniFileContent>& content)
{
    if (!content) {
        return L"(unreadable)";
    }
    const auto section = content->sections.find(L"controlcenter");
    if (section == content->sections.end()) {
        return L"(no section)";
    }
    const auto key = section->second.find(L"profilename");
    return key == section->second.end() ? L"(no key)" : key->second;
}

std::wstring FreshName(const std::wstring& path)
{
    std::optional<FileVersion> ignored;
    return NameFrom(IniFileCache::ReadIniFile(path, ignored));
}

class IniFileCacheTest : public testing::Test {
public:
    std::string File(const std::string& name) const { return folder.Path() + "/" + name; }
    std::wstring WideFile(const std::string& name) const { return folder.WidePath() + L"/" + std::wstring(name.begin(), name.end()); }

    TempFolder folder;
};

struct Change {
    const char* name;
    std::function<void(IniFileCacheTest&)> apply;
};

// Every change leaves at the path read ("a.ini", through the link "l.ini"
// to it) a file whose name differs from the one read before, or none.
std::vector<Change> Changes()
{
    return {
        {"edited in place, same size", [](IniFileCacheTest& t) { WriteBytes(t.File("a.ini"), Profile("Bravo")); }},
        {"edited in place, other size",
         [](IniFileCacheTest& t) { WriteBytes(t.File("a.ini"), Profile("Longer name")); }},
        {"edited in place, times put back",
         [](IniFileCacheTest& t) {
             struct stat old {};
             ASSERT_EQ(::stat(t.File("a.ini").c_str(), &old), 0);
             WriteBytes(t.File("a.ini"), Profile("Bravo"));
             const timespec times[2] = {old.st_atim, old.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, t.File("a.ini").c_str(), times, 0), 0);
         }},
        {"replaced by a renamed file, same size",
         [](IniFileCacheTest& t) {
             WriteBytes(t.File("new.tmp"), Profile("Bravo"));
             std::filesystem::rename(t.File("new.tmp"), t.File("a.ini"));
         }},
        {"removed", [](IniFileCacheTest& t) { std::filesystem::remove(t.File("a.ini")); }},
        {"replaced by a folder",
         [](IniFileCacheTest& t) {
             std::filesystem::remove(t.File("a.ini"));
             std::filesystem::create_directory(t.File("a.ini"));
         }},
        {"made unreadable text",
         [](IniFileCacheTest& t) { WriteBytes(t.File("a.ini"), "[ControlCenter]\nProfileName=\xff\xfe\n"); }},
    };
}

TEST_F(IniFileCacheTest, EveryChangeIsSeenOnTheNextLoad)
{
    // Straight after the read, in the same tick of the file system's clock:
    // git's "racily clean" case. Then with the file read long after it was
    // written (a clock an hour ahead), so that it is kept, and the change
    // made once the file system's clock has moved.
    const IniFileCache::Clock clocks[] = {IniFileCache::SystemClockNanoseconds,
                                          [] { return IniFileCache::SystemClockNanoseconds() + anHour; }};
    for (const auto& clock : clocks) {
        for (const bool throughLink : {false, true}) {
            for (const Change& change : Changes()) {
                SCOPED_TRACE(std::string(change.name) + (throughLink ? ", read through a link" : ""));
                std::filesystem::remove_all(File("a.ini"));
                std::filesystem::remove(File("l.ini"));
                WriteBytes(File("a.ini"), Profile("Alpha"));
                std::filesystem::create_symlink(File("a.ini"), File("l.ini"));
                const std::wstring path = WideFile(throughLink ? "l.ini" : "a.ini");
                IniFileCache cache(clock);
                ASSERT_EQ(NameFrom(cache.Load(path)), L"Alpha");
                ASSERT_EQ(NameFrom(cache.Load(path)), L"Alpha");
                if (&clock != &clocks[0]) {
                    WaitForTheNextTick(folder.Path(), File("a.ini"));
                }
                change.apply(*this);
                const std::wstring fresh = FreshName(path);
                ASSERT_NE(fresh, L"Alpha");
                EXPECT_EQ(NameFrom(cache.Load(path)), fresh);
            }
        }
    }
}

TEST_F(IniFileCacheTest, ALinkMovedToAnotherFileIsSeen)
{
    WriteBytes(File("a.ini"), Profile("Alpha"));
    WriteBytes(File("b.ini"), Profile("Bravo"));
    std::filesystem::create_symlink(File("a.ini"), File("l.ini"));
    IniFileCache cache([] { return IniFileCache::SystemClockNanoseconds() + anHour; });
    ASSERT_EQ(NameFrom(cache.Load(WideFile("l.ini"))), L"Alpha");
    std::filesystem::remove(File("l.ini"));
    std::filesystem::create_symlink(File("b.ini"), File("l.ini"));
    EXPECT_EQ(NameFrom(cache.Load(WideFile("l.ini"))), L"Bravo");
}

TEST_F(IniFileCacheTest, AnUnchangedFileIsReadOnceAndARacyOneOnEveryLoad)
{
    WriteBytes(File("a.ini"), Profile("Alpha"));
    int reads = 0;
    const auto countingReader = [&reads](const std::wstring& path, std::optional<FileVersion>& version) {
        ++reads;
        return IniFileCache::ReadIniFile(path, version);
    };

    IniFileCache settled([] { return IniFileCache::SystemClockNanoseconds() + anHour; }, countingReader);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(NameFrom(settled.Load(WideFile("a.ini"))), L"Alpha");
    }
    EXPECT_EQ(reads, 1);
    WaitForTheNextTick(folder.Path(), File("a.ini"));
    WriteBytes(File("a.ini"), Profile("Bravo"));
    EXPECT_EQ(NameFrom(settled.Load(WideFile("a.ini"))), L"Bravo");
    EXPECT_EQ(reads, 2);

    // Read at once: the file may still change within its tick, so it is
    // read on every load until its times are old enough.
    reads = 0;
    IniFileCache racy(IniFileCache::SystemClockNanoseconds, countingReader);
    racy.Load(WideFile("a.ini"));
    racy.Load(WideFile("a.ini"));
    EXPECT_EQ(reads, 2);
}

// What a file parses into can be many times its size, so the files kept
// add up to a bound: one that does not fit is read on every load.
TEST_F(IniFileCacheTest, TheFilesKeptAddUpToABoundAndOneBeyondIsReadEachTime)
{
    const std::string padding(IniFileCache::maximumCachedBytes / 2, ';');
    WriteBytes(File("a.ini"), Profile("Alpha") + padding);
    WriteBytes(File("b.ini"), Profile("Bravo") + padding);
    std::vector<std::string> reads;
    const auto countingReader = [&reads](const std::wstring& path, std::optional<FileVersion>& version) {
        reads.push_back(std::filesystem::path(path).filename().string());
        return IniFileCache::ReadIniFile(path, version);
    };
    IniFileCache settled([] { return IniFileCache::SystemClockNanoseconds() + anHour; }, countingReader);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(NameFrom(settled.Load(WideFile("a.ini"))), L"Alpha");
        EXPECT_EQ(NameFrom(settled.Load(WideFile("b.ini"))), L"Bravo");
    }
    EXPECT_EQ(reads, (std::vector<std::string>{"a.ini", "b.ini", "b.ini", "b.ini"}));

    // Read again small, a.ini leaves b.ini room.
    WaitForTheNextTick(folder.Path(), File("a.ini"));
    WriteBytes(File("a.ini"), Profile("Alpha"));
    reads.clear();
    EXPECT_EQ(NameFrom(settled.Load(WideFile("a.ini"))), L"Alpha");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(NameFrom(settled.Load(WideFile("b.ini"))), L"Bravo");
    }
    EXPECT_EQ(reads, (std::vector<std::string>{"a.ini", "b.ini"}));
}

TEST_F(IniFileCacheTest, IniFileLoadsThroughTheCacheAsAFreshRead)
{
    WriteBytes(File("a.ini"), Profile("Alpha"));
    IniFile first;
    ASSERT_TRUE(first.Load(WideFile("a.ini")));
    WriteBytes(File("a.ini"), Profile("Bravo"));
    IniFile second;
    ASSERT_TRUE(second.Load(WideFile("a.ini")));
    EXPECT_EQ(second.ReadString(L"ControlCenter", L"ProfileName", L""), L"Bravo");
    // What one IniFile loaded stays as it was read.
    EXPECT_EQ(first.ReadString(L"ControlCenter", L"ProfileName", L""), L"Alpha");
    std::filesystem::remove(File("a.ini"));
    EXPECT_FALSE(second.Load(WideFile("a.ini")));
    EXPECT_EQ(second.ReadString(L"ControlCenter", L"ProfileName", L"none"), L"none");
}

}  // namespace
