#pragma once

#include <optional>
#include <string>

namespace Halvex::Utilities {

// The value of the environment variable name as text; empty when it is
// unset or empty. Throws std::invalid_argument when the value is no
// well-formed text.
std::optional<std::wstring> EnvironmentText(const char* name);

// The data folder of a user who chose none: on Linux
// $XDG_DATA_HOME/halvex-scheduler when that is an absolute path, else
// ~/.local/share/halvex-scheduler; on Windows %LOCALAPPDATA%\Halvex
// Scheduler when that is a full path ("C:\...", "\\server\share\..."), else
// the same below the user's local application data folder as Windows keeps
// it. Throws std::runtime_error when the user has no such folder.
std::wstring DefaultDataFolder();

}  // namespace Halvex::Utilities
