#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Halvex::Utilities {

// The bytes of the regular file at path, read whole. Empty when path cannot
// name a file (not a well-formed text, empty, a NUL inside), or the file is
// missing, unreadable, not a regular file or larger than maximumSize bytes.
// Never blocks on a pipe or a device.
// version, when given, receives the version of the file read, taken from
// the open file before reading, where the system records one (POSIX); it
// is left empty elsewhere and on failure.
struct RegularFileVersion;
std::optional<std::string> ReadRegularFile(const std::wstring& path, std::size_t maximumSize,
                                           std::optional<RegularFileVersion>* version = nullptr);

// What tells one version of a file from another as the system records it:
// its identity (device and file number), size, and last modification and
// status-change times in nanoseconds since 1970.
struct RegularFileVersion {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    friend bool operator==(const RegularFileVersion& a, const RegularFileVersion& b)
    {
        return a.device == b.device && a.file == b.file && a.size == b.size &&
               a.modifiedNanoseconds == b.modifiedNanoseconds && a.changedNanoseconds == b.changedNanoseconds;
    }
    friend bool operator!=(const RegularFileVersion& a, const RegularFileVersion& b) { return !(a == b); }
};

// The version of the regular file at path now (symbolic links followed),
// without opening it. Empty when path names no regular file, and where the
// system records no version without opening the file (Windows here).
std::optional<RegularFileVersion> RegularFileVersionNow(const std::wstring& path);

}  // namespace Halvex::Utilities
