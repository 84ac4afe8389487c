#pragma once

#include "IScanProfiles.h"
#include "ProductExport.h"

#include <memory>
#include <string>
#include <vector>

namespace Halvex::Utilities {

class ScanProfileCache;

// Scan profiles as one INI file per profile in <data>/profiles/ (files
// ending in ".ini"), the display name under section "ControlCenter", key
// "ProfileName". A missing folder holds no profiles. A profile file is read
// again only when it may have changed since this object last read it, by
// this process or another; every answer is what a fresh read would give.
class ScanProfiles : public IScanProfiles {
public:
    // The profiles of the current data folder (DataFolder.h).
    HALVEX_PRODUCT_API ScanProfiles();
    // The profiles in profilesFolder.
    HALVEX_PRODUCT_API explicit ScanProfiles(const std::wstring& profilesFolder);
    HALVEX_PRODUCT_API ~ScanProfiles() override;

    HALVEX_PRODUCT_API std::vector<ScanProfile> GetAllProfiles() override;
    HALVEX_PRODUCT_API void Create(const ScanProfile& profile) override;

private:
    std::wstring folder;
    std::unique_ptr<ScanProfileCache> cache;
};

}  // namespace Halvex::Utilities
