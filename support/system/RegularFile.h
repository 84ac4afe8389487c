#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace Halvex::Utilities {

// The bytes of the regular file at path, read whole. Empty when path cannot
// name a file (not a well-formed text, empty, a NUL inside), or the file is
// missing, unreadable, not a regular file or larger than maximumSize bytes.
// Never blocks on a pipe or a device.
std::optional<std::string> ReadRegularFile(const std::wstring& path, std::size_t maximumSize);

}  // namespace Halvex::Utilities
