#pragma once

#include <cstddef>
#include <string>

namespace Halvex::Utilities {

// The longest name a scan profile may have. Creating a longer one is
// refused, and a longer one read from a file (made elsewhere) reads as no
// name: a job list repeats the name for every job that names the profile,
// so a name of a file's size would grow the list by that much per job.
constexpr std::size_t maxProfileNameCharacters = 4096;

// The name read from a profile's file as it is taken.
inline std::wstring ProfileNameAsRead(std::wstring name)
{
    return name.size() <= maxProfileNameCharacters ? name : std::wstring();
}

// One scan profile: its display name, the stem of its settings file, and
// the path of that file.
struct ScanProfile {
    std::wstring name;
    std::wstring fileName;
    std::wstring filePath;

    friend bool operator==(const ScanProfile& a, const ScanProfile& b)
    {
        return a.name == b.name && a.fileName == b.fileName && a.filePath == b.filePath;
    }
};

}  // namespace Halvex::Utilities
