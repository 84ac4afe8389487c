/*
 * Picks the data folder anew on each Get: the folder last given to Set, else the SCHEDULER_DATA
 * environment variable, else the default.
 */
#include "DataFolder.h"

#include "SystemFolders.h"

#include <mutex>
#include <optional>

namespace Halvex::Utilities {

namespace {

std::mutex& FolderMutex()
{
    static std::mutex mutex;
    return mutex;
}

// No value until the first Set; from then on even an empty string counts as chosen.
std::optional<std::wstring>& ChosenFolder()
{
    static std::optional<std::wstring> folder;
    return folder;
}

}  // namespace

std::wstring DataFolder::Get()
{
    {
        std::lock_guard<std::mutex> lock(FolderMutex());
        if (ChosenFolder()) {
            return *ChosenFolder();
        }
    }
    if (auto folder = EnvironmentText("SCHEDULER_DATA")) {
        return *folder;
    }
    return DefaultDataFolder();
}

void DataFolder::Set(const std::wstring& folder)
{
    std::lock_guard<std::mutex> lock(FolderMutex());
    ChosenFolder() = folder;
}

}  // namespace Halvex::Utilities
