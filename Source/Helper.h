#pragma once

#include <string>

// Makes a library name absolute against the folder of the module this code
// is linked into (the plug-in), and '/'-separated. A name that begins with a
// drive letter ("D:") or a path separator counts as absolute and only has
// its backslashes turned into slashes. Throws Halvex::Utilities::Exception:
// "Module name is empty" for an empty name; "Cannot convert from relative to
// absolute path" with the last-error code when the module's own path cannot
// be read (or is MAX_PATH characters or longer).
void ResolveModulePath(std::wstring& name);
