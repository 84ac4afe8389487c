#pragma once

#include "IniFileContent.h"
#include "RegularFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace Halvex::Utilities {

// What IniFile::Load read of each file, used again only while the file can
// be shown unchanged since that read, by this process or another: a list of
// jobs names one profile file per job, and reading each costs four system
// calls where this check costs one.
//
// The rule, the one ScanProfileCache follows. Every call takes the file's
// version afresh (device, file number, size, modification and status-change
// times, symbolic links followed). A file read before is used as read only
// when its version is the one the read itself saw (from the open file) and
// that read was trustworthy: both times lie more than racyWindowNanoseconds
// before the clock reading taken just before the file was opened. Otherwise
// it is read again. This is git's rule for "racily clean" index entries: a
// change in the same timestamp tick as the read, after it, leaves every
// field as it was, so a file that recent proves nothing by looking
// unchanged; any later change moves the status-change time, which nobody
// can set back, and a file put in its place has another file number. Not
// covered: the system clock set back by more than the window between a read
// and a change; and a network file system (NFS, SMB, FUSE), whose client may
// answer the stat from its attribute cache for up to a minute, with times
// from the server's clock. Where the system gives no version without opening the file
// (Windows here), every call reads the file.
class IniFileCache {
public:
    static constexpr std::int64_t racyWindowNanoseconds = std::int64_t{3} * 1000 * 1000 * 1000;
    // Files known at most; once full, a file not yet known is read on every
    // call. Enough for a profile file per job of the largest store.
    static constexpr std::size_t maximumEntries = 131072;
    // The sizes of the files known add up to this at most; a file that does
    // not fit is read on every call. What a file parses into can be many
    // times its size (a file of empty sections), so without it a folder of
    // large files would keep the process's memory.
    static constexpr std::uint64_t maximumCachedBytes = std::uint64_t{16} << 20;

    // Nanoseconds since 1970 on the clock that stamps file times.
    using Clock = std::function<std::int64_t()>;
    // The content of the file at path (null when it cannot be read as
    // text), and the version that read saw (empty where none is known).
    using Reader =
        std::function<std::shared_ptr<const IniFileContent>(const std::wstring& path,
                                                            std::optional<FileVersion>& version)>;

    // clock and reader are seams for tests.
    explicit IniFileCache(Clock clock = SystemClockNanoseconds, Reader reader = ReadIniFile);
    IniFileCache(const IniFileCache&) = delete;
    IniFileCache& operator=(const IniFileCache&) = delete;

    // The content of the file at path as a fresh read would give it; null
    // when the file is missing, unreadable or not valid text. Thread-safe.
    std::shared_ptr<const IniFileContent> Load(const std::wstring& path);

    // The one every IniFile of the process uses.
    static IniFileCache& Shared();

    static std::int64_t SystemClockNanoseconds();
    static std::shared_ptr<const IniFileContent> ReadIniFile(const std::wstring& path,
                                                            std::optional<FileVersion>& version);

private:
    struct Entry {
        FileVersion version;
        std::shared_ptr<const IniFileContent> content;
        std::uint64_t bytes = 0;  // the file's size, counted in cachedBytes
    };

    const Clock clock;
    const Reader reader;
    std::mutex mutex;
    // Trustworthy reads only, by path (UTF-8).
    std::unordered_map<std::string, Entry> entries;
    std::uint64_t cachedBytes = 0;  // the sum of the entries' bytes
};

}  // namespace Halvex::Utilities
