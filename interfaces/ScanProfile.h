#pragma once

#include <string>

namespace Halvex::Utilities {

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
