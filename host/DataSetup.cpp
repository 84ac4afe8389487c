#include "DataSetup.h"

#include "DataFolder.h"
#include "Folders.h"
#include "ScanProfiles.h"
#include "StringUtilities.h"

#include <stdexcept>
#include <string>

namespace Halvex::Host {

namespace {

using Utilities::StringUtilities;

// The profiles are written into a folder of their own and renamed into
// place, so a crash or a second host starting at the same moment leaves
// either no profiles folder or one with all three.
void CreateSampleProfiles(const std::string& folder)
{
    const std::string profiles = folder + "/profiles";
    if (!IsMissing(profiles)) {
        return;
    }
    const std::string staging = MakeFreshFolder(folder, ".profiles-", "cannot create the sample scan profiles in");
    try {
        Utilities::ScanProfiles store(StringUtilities::FromUtf8(staging));
        store.Create({L"Quick scan", L"quick-scan", L""});
        store.Create({L"Full scan", L"full-scan", L""});
        store.Create({L"Custom scan", L"custom-scan", L""});
    } catch (const std::exception& e) {
        RemoveFlatFolder(staging);
        throw std::runtime_error("cannot create the sample scan profiles in " + folder + ": " + e.what());
    }
    bool renamed = false;
    try {
        renamed = RenameFolder(staging, profiles, "cannot create the sample scan profiles in");
    } catch (const std::exception&) {
        RemoveFlatFolder(staging);
        throw;
    }
    // Another host put its profiles in place first.
    if (!renamed) {
        RemoveFlatFolder(staging);
    }
}

}  // namespace

std::wstring PrepareDataFolder(const std::optional<std::wstring>& option)
{
    return SetUpDataFolder(option).folder;
}

PreparedDataFolder SetUpDataFolder(const std::optional<std::wstring>& option)
{
    if (option) {
        if (option->empty()) {
            throw std::runtime_error("the data folder given is empty");
        }
        Utilities::DataFolder::Set(*option);
    }
    const std::wstring chosen = Utilities::DataFolder::Get();
    if (chosen.empty()) {
        throw std::runtime_error("the data folder is empty");
    }
    const std::string folder = AbsolutePath(StringUtilities::ToUtf8(chosen));
    const bool isNew = IsMissing(folder);
    MakeFolders(folder);
    CreateSampleProfiles(folder);
    const std::wstring result = StringUtilities::FromUtf8(folder);
    Utilities::DataFolder::Set(result);
    return PreparedDataFolder{result, isNew};
}

}  // namespace Halvex::Host
