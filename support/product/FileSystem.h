#pragma once

#include <string>
#include <vector>

namespace Halvex::Utilities {

// The library's few file operations, on UTF-8 paths. Every failure throws
// std::runtime_error naming the operation, the path and the system's reason;
// a path with a NUL inside throws std::invalid_argument.

// Creates folder and its missing parents with mode 0700.
void CreateFolders(const std::string& folder);

// Replaces path with bytes so that a reader sees the old file or the new one,
// never a part: a temporary file in the same folder, written, flushed to disk
// with fsync, renamed over path, and the folder synced.
void ReplaceFileAtomically(const std::string& path, const std::string& bytes, unsigned mode);

// Writes bytes as the new file path, complete or not at all; throws
// std::runtime_error, leaving any existing file alone, when path exists.
void CreateFileAtomically(const std::string& path, const std::string& bytes, unsigned mode);

// The names of the regular files in folder (symbolic links followed), in no
// particular order; empty when the folder does not exist.
std::vector<std::string> ListRegularFiles(const std::string& folder);

// Whether anything is at path: false only when the system says there is
// nothing (no such file or folder); any other failure, such as a folder that
// may not be searched, counts as something there.
bool PathMayExist(const std::string& path);

// The folder part of path ("." when it has none).
std::string ParentFolder(const std::string& path);

}  // namespace Halvex::Utilities
