#pragma once

#include "FileSystem.h"
#include "ScanProfile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Halvex::Utilities {

// The scan profiles of one folder, each profile file read again only when
// it may have changed since it was last read, by this process or another.
//
// The rule. Every call lists the folder afresh, so a profile file added,
// removed or renamed is seen at once, and takes each file's version (device,
// file number, size, modification and status-change times) from that
// listing. A file read before is used as read only when its version is the
// one recorded when it was read and that read was trustworthy: it succeeded,
// and both of the
// recorded times lie more than racyWindow before the clock reading taken
// just before the file was read. Otherwise the file is read again. This is
// git's rule for "racily clean" index entries: a change made in the same
// timestamp tick as the read, after it, leaves every recorded field as it
// was, so a file whose times are that close to its read proves nothing by
// being unchanged. Any later change moves the status-change time, which
// nobody can set back, to the clock of that moment; a different file put in
// place has another file number. The window covers file systems whose
// times step in whole seconds (two on FAT) and the kernel's coarse clock,
// which lags the real one by a few milliseconds. Not covered: a system
// clock set back by more than the window between a read and a change; and
// a network file system (NFS, SMB, FUSE), whose client may answer the
// listing's stat from its attribute cache for up to a minute, with times
// from the server's clock, so a file changed from another machine can show
// its earlier name that long.
class ScanProfileCache {
public:
    static constexpr std::int64_t racyWindowNanoseconds = std::int64_t{3} * 1000 * 1000 * 1000;

    // Nanoseconds since 1970 on the clock that stamps file times.
    using Clock = std::function<std::int64_t()>;
    // The display name in the profile file at path, empty when it names
    // none; nothing when the file could not be read, which is never kept.
    using NameReader = std::function<std::optional<std::wstring>(const std::wstring& path)>;

    // The profiles in folder; clock and reader are seams for tests.
    explicit ScanProfileCache(std::wstring folder, Clock clock = FileClockNow, NameReader reader = ReadName);
    ScanProfileCache(const ScanProfileCache&) = delete;
    ScanProfileCache& operator=(const ScanProfileCache&) = delete;

    // Every profile in file-name order, as a fresh read of every file would
    // give it. Thread-safe. Throws std::runtime_error when the folder cannot
    // be listed.
    std::vector<ScanProfile> Profiles();

    // The "ProfileName" of section "ControlCenter" in the file at path;
    // nothing when the file cannot be read.
    static std::optional<std::wstring> ReadName(const std::wstring& path);

private:
    struct Entry {
        FileVersion version;
        bool trusted = false;
        std::wstring name;
    };

    const std::wstring folder;
    const Clock clock;
    const NameReader reader;
    std::mutex mutex;
    // By file name (UTF-8), for the files of the last listing only.
    std::map<std::string, Entry> entries;
};

}  // namespace Halvex::Utilities
