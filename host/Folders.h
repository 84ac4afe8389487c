#pragma once

#include <string>

namespace Halvex::Host {

// What the host does with folders, one file per platform. Paths are UTF-8
// (on POSIX the system's bytes); each failure throws std::runtime_error
// naming the operation, the path and the system's reason.

// path made absolute against the current folder; an absolute path is left
// as it is.
std::string AbsolutePath(const std::string& path);

// Whether nothing at all lies at path, not even a link (so that a folder
// made there is new).
bool IsMissing(const std::string& path);

// Makes path and every folder above it that is missing, each readable and
// writable by its owner alone; folders that exist keep their permissions.
// Throws when one cannot be made or path is not a folder in the end.
void MakeFolders(const std::string& path);

// Makes a new empty folder of a fresh name inside parent, readable and
// writable by its owner alone, and gives its path. A failure reads
// "<operation> <parent>: <reason>".
std::string MakeFreshFolder(const std::string& parent, const std::string& namePrefix, const std::string& operation);

// Removes folder and the files in it, as far as it can; never throws.
void RemoveFlatFolder(const std::string& folder);

// Renames the folder from to to in one step. False when something lies at
// to already (from is then left as it was). A failure reads
// "<operation> <to>: <reason>".
bool RenameFolder(const std::string& from, const std::string& to, const std::string& operation);

}  // namespace Halvex::Host
