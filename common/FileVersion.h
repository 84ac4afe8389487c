#pragma once

#include <cstdint>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace Halvex {

// What tells one version of a file from another as the system records it:
// its identity (device and file number), size, and last modification and
// status-change times in nanoseconds since 1970. Both support libraries
// keep what they read of a file only while its version stays the same.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    friend bool operator==(const FileVersion& a, const FileVersion& b)
    {
        return a.device == b.device && a.file == b.file && a.size == b.size &&
               a.modifiedNanoseconds == b.modifiedNanoseconds && a.changedNanoseconds == b.changedNanoseconds;
    }
    friend bool operator!=(const FileVersion& a, const FileVersion& b) { return !(a == b); }
};

#if !defined(_WIN32)
// A time the system gave, in nanoseconds since 1970.
inline std::int64_t Nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + static_cast<std::int64_t>(time.tv_nsec);
}

// The version that stat or fstat gave.
inline FileVersion FileVersionOf(const struct stat& status)
{
    FileVersion version;
    version.device = static_cast<std::uint64_t>(status.st_dev);
    version.file = static_cast<std::uint64_t>(status.st_ino);
    version.size = static_cast<std::int64_t>(status.st_size);
    version.modifiedNanoseconds = Nanoseconds(status.st_mtim);
    version.changedNanoseconds = Nanoseconds(status.st_ctim);
    return version;
}
#endif

}  // namespace Halvex
