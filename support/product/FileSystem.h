#pragma once

#include "FileVersion.h"

#include <cstdint>
#include <string>
#include <utility>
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

// The names of the regular files in folder (symbolic links followed) with
// their versions, in no particular order; empty when the folder does not
// exist.
std::vector<std::pair<std::string, FileVersion>> ListRegularFileVersions(const std::string& folder);

// The clock that stamps file times, in nanoseconds since 1970.
std::int64_t FileClockNow();

// Whether anything is at path: false only when the system says there is
// nothing (no such file or folder); any other failure, such as a folder that
// may not be searched, counts as something there.
bool PathMayExist(const std::string& path);

// Throws std::runtime_error naming folder (as what, "data folder" say) when
// it is no folder, or is owned by another user or may be written by its group or by others:
// whoever can write a folder can replace or remove what it holds. The same
// rule the loader applies to the folder it loads libraries from.
void RequirePrivateFolder(const std::string& folder, const char* what);

// Throws std::runtime_error naming path (as what, "job database" say) when
// something that is not a regular file (a folder, a FIFO, a device) is there,
// symbolic links followed: opening it would fail obscurely or wait forever.
// Nothing there is fine.
void RequireRegularFileIfPresent(const std::string& path, const char* what);

// The size of the file at path, 0 when there is none.
std::uint64_t FileSize(const std::string& path);

// path as the system is to be given it: on Windows a path in the
// extended-length form ("\\?\C:\...") with its '/' made '\' and its "."
// and ".." parts resolved (see VerbatimPath.h); otherwise path itself.
std::string SystemPath(const std::string& path);

// The folder part of path ("." when it has none; on Windows a root keeps
// its separator: "C:\", "\\?\C:\").
std::string ParentFolder(const std::string& path);

// Whether path names its file without reference to a current folder: it
// begins with '/' on Linux; with a drive and a separator ("C:\") or with a
// separator on Windows.
bool IsAbsolutePath(const std::string& path);

}  // namespace Halvex::Utilities
