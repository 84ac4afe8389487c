#pragma once

#include <string>

namespace Halvex::Host {

// Where this program finds the plug-in and its support libraries. Nothing
// here uses a support library: it serves before they are loaded, and when
// one of them is refused.

// The path of the plug-in library this program loads: in the installed
// layout beside this program's folder, or in a build tree's library folder.
// Throws std::runtime_error when this program's own path cannot be read.
std::string PluginLibraryPath();

// The folder part of path, with its separator at the end.
std::string FolderOf(const std::string& path);

// The folder this program's file lies in, with no separator at its end.
// Throws std::runtime_error when the system does not say.
std::string ExecutableFolder();

// path as the system shows it to a person: on Windows made full, with
// ".." resolved and backslashes; on POSIX as it is (the loader is given
// the path it is shown).
std::string ShownPath(const std::string& path);

// Whether anything (a file, a folder, a link) has the path.
bool PathExists(const std::string& path);

// A path between the system's narrow form (UTF-8 on Windows; bytes on
// POSIX, which may not all be UTF-8) and the wide form the loader takes.
// Every path survives the trip both ways; NarrowPath gives "(unnamed path)"
// for wide text that no narrow path can hold. On Windows WidePath gives a
// path in the extended-length form ("\\?\C:\...") as the system is to be
// given it: '/' made '\', "." and ".." resolved (see VerbatimPath.h).
std::wstring WidePath(const std::string& path);
std::string NarrowPath(const std::wstring& path);

}  // namespace Halvex::Host
