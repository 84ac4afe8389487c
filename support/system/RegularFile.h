#pragma once

#include "FileVersion.h"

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
std::optional<std::string> ReadRegularFile(const std::wstring& path, std::size_t maximumSize,
                                           std::optional<FileVersion>* version = nullptr);

// The version of the regular file at path now (symbolic links followed),
// without opening it. Empty when path names no regular file, and where the
// system records no version without opening the file (Windows here).
std::optional<FileVersion> RegularFileVersionNow(const std::wstring& path);

}  // namespace Halvex::Utilities
