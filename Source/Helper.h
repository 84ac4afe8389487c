#pragma once

#include <string>

// Makes a library name absolute against the folder of the module this code
// is linked into (the plug-in), or against the folder named with
// SetSupportLibraryFolder, and '/'-separated. A name that begins with a drive
// letter ("D:") or a path separator counts as absolute and only has its
// backslashes turned into slashes. Paths may be of any length. Throws
// Halvex::Utilities::Exception: "Module name is empty" for an empty name;
// "Cannot convert from relative to absolute path" with the last-error code
// when the module's own path cannot be read.
void ResolveModulePath(std::wstring& name);

// For a program that links this code itself but keeps its support libraries
// in another folder than its own (the host, whose libraries lie in the
// plug-in's folder): relative names resolve in folder from now on. Call it
// once, before the first call into a support library. Thread-safe.
void SetSupportLibraryFolder(const std::wstring& folder);
