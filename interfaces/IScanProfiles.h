#pragma once

#include "ScanProfile.h"

#include <vector>

namespace Halvex::Utilities {

// The store of scan profiles. Thread-safe.
class IScanProfiles {
public:
    IScanProfiles() = default;
    IScanProfiles(const IScanProfiles&) = delete;
    IScanProfiles& operator=(const IScanProfiles&) = delete;

    virtual ~IScanProfiles() = default;
    // Every profile, freshly read, in file-name order.
    virtual std::vector<ScanProfile> GetAllProfiles() = 0;
    // Writes a new profile file for profile.name (profile.fileName chooses
    // the file, inside the profiles folder). Throws std::invalid_argument for
    // a file name that is empty or leaves the folder, std::runtime_error when
    // the file exists or cannot be written.
    virtual void Create(const ScanProfile& profile) = 0;
};

}  // namespace Halvex::Utilities
