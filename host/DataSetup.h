#pragma once

#include <optional>
#include <string>

namespace Halvex::Host {

// Chooses the data folder (option, else $SCHEDULER_DATA, else
// $XDG_DATA_HOME/halvex-scheduler, else ~/.local/share/halvex-scheduler),
// makes it absolute, makes it the process's data folder (DataFolder::Set)
// and, on first use, creates it (mode 0700) with three sample scan
// profiles. Returns the folder. Throws std::runtime_error with the path and
// the system's reason when the folder cannot be made.
std::wstring PrepareDataFolder(const std::optional<std::wstring>& option);

// As PrepareDataFolder, and says whether the folder was made by this call
// (it did not exist before), so that a person can be told of a new folder
// where a typo in its name may have made it.
struct PreparedDataFolder {
    std::wstring folder;
    bool isNew = false;
};
PreparedDataFolder SetUpDataFolder(const std::optional<std::wstring>& option);

}  // namespace Halvex::Host
