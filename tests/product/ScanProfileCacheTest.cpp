// The scan profile store reads a profile file again only when it may have
// changed. Each way a stale answer could arise is tried against the real
// file system: the answer after the change must be a fresh read's.

#include "ScanProfileCache.h"
#include "ScanProfiles.h"

#include "FileTicks.h"
#include "TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace Halvex::Utilities;

namespace {

std::string Profile(const std::string& name)
{
    return "[ControlCenter]\nProfileName=" + name + "\n";
}

class ScanProfileCacheTest : public testing::Test {
public:
    ScanProfileCacheTest() { std::filesystem::create_directory(Folder()); }
    std::string Folder() const { return folder.Path() + "/profiles"; }
    std::wstring WideFolder() const { return folder.WidePath() + L"/profiles"; }
    std::string File(const std::string& name) const { return Folder() + "/" + name; }

    // What a store that never read the folder before lists.
    std::vector<ScanProfile> FreshRead() const { return ScanProfileCache(WideFolder()).Profiles(); }

    TempFolder folder;
};

struct Change {
    const char* name;
    std::function<void(ScanProfileCacheTest&)> apply;
};

// Every change below leaves a profile file whose name differs from the one
// read before, or adds or removes one; none may go unseen.
std::vector<Change> Changes()
{
    return {
        {"edited in place, same size",
         [](ScanProfileCacheTest& t) { WriteBytes(t.File("a.ini"), Profile("Bravo")); }},
        {"edited in place, other size",
         [](ScanProfileCacheTest& t) { WriteBytes(t.File("a.ini"), Profile("Longer name")); }},
        {"edited in place, times put back",
         [](ScanProfileCacheTest& t) {
             struct stat old {};
             ASSERT_EQ(::stat(t.File("a.ini").c_str(), &old), 0);
             WriteBytes(t.File("a.ini"), Profile("Bravo"));
             const timespec times[2] = {old.st_atim, old.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, t.File("a.ini").c_str(), times, 0), 0);
         }},
        {"replaced by a renamed file, same size",
         [](ScanProfileCacheTest& t) {
             WriteBytes(t.File("new.tmp"), Profile("Bravo"));
             std::filesystem::rename(t.File("new.tmp"), t.File("a.ini"));
         }},
        {"removed", [](ScanProfileCacheTest& t) { std::filesystem::remove(t.File("a.ini")); }},
        {"renamed",
         [](ScanProfileCacheTest& t) { std::filesystem::rename(t.File("a.ini"), t.File("c.ini")); }},
        {"replaced by a folder",
         [](ScanProfileCacheTest& t) {
             std::filesystem::remove(t.File("a.ini"));
             std::filesystem::create_directory(t.File("a.ini"));
         }},
        {"added by another store",
         [](ScanProfileCacheTest& t) { ScanProfiles(t.WideFolder()).Create({L"Charlie", L"c", L""}); }},
        {"the folder replaced by another",
         [](ScanProfileCacheTest& t) {
             std::filesystem::rename(t.Folder(), t.Folder() + ".old");
             std::filesystem::create_directory(t.Folder());
             WriteBytes(t.File("a.ini"), Profile("Bravo"));
             WriteBytes(t.File("b.ini"), Profile("Other"));
         }},
    };
}

TEST_F(ScanProfileCacheTest, EveryChangeIsSeenOnTheNextCall)
{
    // Straight after the read, in the same tick of the file system's clock:
    // git's "racily clean" case. Then with the files read long after they
    // were written, so that the unchanged ones are not read again (a clock
    // an hour ahead), and the change made once the file system's clock has
    // moved.
    const std::function<std::int64_t()> clocks[] = {FileClockNow,
                                                    [] { return FileClockNow() + std::int64_t{3600} * 1000000000; }};
    for (const auto& clock : clocks) {
        for (const Change& change : Changes()) {
            SCOPED_TRACE(change.name);
            std::filesystem::remove_all(Folder());
            std::filesystem::remove_all(Folder() + ".old");
            std::filesystem::create_directory(Folder());
            WriteBytes(File("a.ini"), Profile("Alpha"));
            WriteBytes(File("b.ini"), Profile("Other"));
            ScanProfileCache cache(WideFolder(), clock);
            ASSERT_EQ(cache.Profiles(), FreshRead());
            ASSERT_EQ(cache.Profiles().front().name, L"Alpha");
            if (&clock != &clocks[0]) {
                WaitForTheNextTick(Folder(), File("a.ini"));
            }
            change.apply(*this);
            const std::vector<ScanProfile> fresh = FreshRead();
            ASSERT_NE(fresh, (std::vector<ScanProfile>{{L"Alpha", L"a", WideFolder() + L"/a.ini"},
                                                       {L"Other", L"b", WideFolder() + L"/b.ini"}}));
            EXPECT_EQ(cache.Profiles(), fresh);
        }
    }
}

TEST_F(ScanProfileCacheTest, AnUnchangedFileIsReadOnceAndARacyOneOnEveryCall)
{
    for (const char* name : {"a.ini", "b.ini", "c.ini"}) {
        WriteBytes(File(name), Profile(name));
    }
    std::vector<std::wstring> reads;
    const auto countingReader = [&reads](const std::wstring& path) {
        reads.push_back(path);
        return ScanProfileCache::ReadName(path);
    };

    // Read an hour after the files were written: nothing is read twice.
    ScanProfileCache settled(
        WideFolder(), [] { return FileClockNow() + std::int64_t{3600} * 1000000000; }, countingReader);
    const std::vector<ScanProfile> first = settled.Profiles();
    EXPECT_EQ(reads.size(), 3u);
    reads.clear();
    EXPECT_EQ(settled.Profiles(), first);
    EXPECT_TRUE(reads.empty());
    WaitForTheNextTick(Folder(), File("b.ini"));
    WriteBytes(File("b.ini"), Profile("Bravo"));
    EXPECT_EQ(settled.Profiles(), FreshRead());
    EXPECT_EQ(reads, std::vector<std::wstring>{WideFolder() + L"/b.ini"});

    // Read at once: each file may still change within its tick, so each is
    // read on every call until its times are old enough.
    reads.clear();
    ScanProfileCache racy(WideFolder(), FileClockNow, countingReader);
    racy.Profiles();
    racy.Profiles();
    EXPECT_EQ(reads.size(), 6u);
}

// A file that could not be read (no descriptor left, a read error, another
// program holding it without read sharing) names nothing this time: the
// failure is not kept as the file's answer while the file stays as it is.
TEST_F(ScanProfileCacheTest, AFailedReadIsReadAgainNextTime)
{
    WriteBytes(File("a.ini"), Profile("Alpha"));
    bool failing = true;
    const auto reader = [&failing](const std::wstring& path) -> std::optional<std::wstring> {
        if (failing) {
            return std::nullopt;
        }
        return ScanProfileCache::ReadName(path);
    };
    ScanProfileCache cache(
        WideFolder(), [] { return FileClockNow() + std::int64_t{3600} * 1000000000; }, reader);
    ASSERT_EQ(cache.Profiles().size(), 1u);
    EXPECT_EQ(cache.Profiles().front().name, L"");
    failing = false;
    EXPECT_EQ(cache.Profiles(), FreshRead());
}

}  // namespace
