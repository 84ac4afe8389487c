#pragma once

#include "DataFolder.h"
#include "TempFolder.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace SchedulerTest {

// A temporary folder made the process's data folder (DataFolder::Set), so
// that the support libraries keep their files in it, with scan profile
// files written on request.
class TempDataFolder {
public:
    TempDataFolder() { Halvex::Utilities::DataFolder::Set(Wide()); }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    std::wstring Wide() const { return folder.WidePath(); }

    // Writes <data>/profiles/<fileName> with content and returns its path
    // as the profile store names it.
    std::wstring WriteProfileFile(const std::string& fileName, const std::string& content) const
    {
        std::filesystem::create_directories(path / "profiles");
        std::ofstream(path / "profiles" / fileName, std::ios::binary) << content;
        return Wide() + L"/profiles/" + std::filesystem::path(fileName).wstring();
    }

    // A profile file whose display name is displayName (UTF-8).
    std::wstring WriteProfile(const std::string& fileName, const std::string& displayName) const
    {
        return WriteProfileFile(fileName, "[ControlCenter]\nProfileName=" + displayName + "\n");
    }

    const TempFolder folder;
    const std::filesystem::path path{folder.Path()};
};

}  // namespace SchedulerTest
