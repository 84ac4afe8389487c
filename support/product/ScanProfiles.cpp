/*
 * Lists scan profiles through a ScanProfileCache and creates new ones as small INI files in the
 * same folder. Create checks both names before it touches the disk. It does not tell the cache,
 * whose next listing finds the new file by itself.
 */
#include "ScanProfiles.h"

#include "DataFolder.h"
#include "FileSystem.h"
#include "ScanProfileCache.h"
#include "StringUtilities.h"

#include <stdexcept>

namespace Halvex::Utilities {

namespace {

constexpr const char* iniEnding = ".ini";

// A file name that stays inside the profiles folder.
void CheckFileName(const std::wstring& fileName)
{
    if (fileName.empty()) {
        throw std::invalid_argument("a scan profile needs a file name");
    }
    // Both separators are refused whatever the platform, and a NUL could cut the path short where
    // it is used as a C string.
    if (fileName == L"." || fileName == L".." || fileName.find_first_of(L"/\\") != std::wstring::npos ||
        fileName.find(L'\0') != std::wstring::npos) {
        throw std::invalid_argument("a scan profile's file name must not leave the profiles folder");
    }
}

// The value is written on one INI line and read back trimmed, so a line
// break would end it early and outer blanks would be lost.
void CheckDisplayName(const std::wstring& name)
{
    if (name.size() > maxProfileNameCharacters) {
        throw std::invalid_argument("a scan profile's name must not be longer than " +
                                    std::to_string(maxProfileNameCharacters) + " characters");
    }
    for (wchar_t ch : name) {
        if (ch < 0x20 || ch == 0x7F) {
            throw std::invalid_argument("a scan profile's name must not contain control characters");
        }
    }
    // The test for emptiness guards front and back, which are undefined on an empty string; an
    // empty name is allowed.
    if (!name.empty() && (name.front() == L' ' || name.back() == L' ')) {
        throw std::invalid_argument("a scan profile's name must not begin or end with a blank");
    }
}

}  // namespace

ScanProfiles::ScanProfiles() : ScanProfiles(DataFolder::Get() + L"/profiles") {}

ScanProfiles::ScanProfiles(const std::wstring& profilesFolder)
    : folder(profilesFolder), cache(std::make_unique<ScanProfileCache>(profilesFolder))
{
}

// Defined here because unique_ptr needs the complete ScanProfileCache type to delete it.
ScanProfiles::~ScanProfiles() = default;

std::vector<ScanProfile> ScanProfiles::GetAllProfiles()
{
    return cache->Profiles();
}

void ScanProfiles::Create(const ScanProfile& profile)
{
    CheckFileName(profile.fileName);
    CheckDisplayName(profile.name);
    // A profile named "Full" gives the line "ProfileName=Full", under the section and key that
    // ScanProfileCache::ReadName looks up.
    const std::string content = "[ControlCenter]\nProfileName=" + StringUtilities::ToUtf8(profile.name) + "\n";
    const std::string narrowFolder = StringUtilities::ToUtf8(folder);
    CreateFolders(narrowFolder);
    // The ending is added whatever the name holds: "full" becomes "full.ini", and "full.ini"
    // becomes "full.ini.ini".
    CreateFileAtomically(narrowFolder + "/" + StringUtilities::ToUtf8(profile.fileName) + iniEnding, content, 0644);
}

}  // namespace Halvex::Utilities
