#include "ScanProfiles.h"

#include "DataFolder.h"
#include "FileSystem.h"
#include "IniFile.h"
#include "StringUtilities.h"

#include <algorithm>
#include <stdexcept>

namespace Halvex::Utilities {

namespace {

constexpr const char* iniEnding = ".ini";
constexpr std::size_t iniEndingSize = 4;

bool IsIniName(const std::string& name)
{
    return name.size() > iniEndingSize && name.compare(name.size() - iniEndingSize, iniEndingSize, iniEnding) == 0;
}

// A file name that stays inside the profiles folder.
void CheckFileName(const std::wstring& fileName)
{
    if (fileName.empty()) {
        throw std::invalid_argument("a scan profile needs a file name");
    }
    if (fileName == L"." || fileName == L".." || fileName.find_first_of(L"/\\") != std::wstring::npos ||
        fileName.find(L'\0') != std::wstring::npos) {
        throw std::invalid_argument("a scan profile's file name must not leave the profiles folder");
    }
}

// The value is written on one INI line and read back trimmed, so a line
// break would end it early and outer blanks would be lost.
void CheckDisplayName(const std::wstring& name)
{
    for (wchar_t ch : name) {
        if (ch < 0x20 || ch == 0x7F) {
            throw std::invalid_argument("a scan profile's name must not contain control characters");
        }
    }
    if (!name.empty() && (name.front() == L' ' || name.back() == L' ')) {
        throw std::invalid_argument("a scan profile's name must not begin or end with a blank");
    }
}

}  // namespace

ScanProfiles::ScanProfiles() : folder(DataFolder::Get() + L"/profiles") {}

ScanProfiles::ScanProfiles(const std::wstring& profilesFolder) : folder(profilesFolder) {}

ScanProfiles::~ScanProfiles() = default;

std::vector<ScanProfile> ScanProfiles::GetAllProfiles()
{
    const std::string narrowFolder = StringUtilities::ToUtf8(folder);
    std::vector<std::string> names = ListRegularFiles(narrowFolder);
    // UTF-8 byte order is code point order.
    std::sort(names.begin(), names.end());

    std::vector<ScanProfile> profiles;
    for (const auto& name : names) {
        if (!IsIniName(name)) {
            continue;
        }
        std::wstring stem;
        try {
            stem = StringUtilities::FromUtf8(name.substr(0, name.size() - iniEndingSize));
        } catch (const std::invalid_argument&) {
            // A name that is not UTF-8 cannot be named in the product's text.
            continue;
        }
        ScanProfile profile;
        profile.fileName = stem;
        profile.filePath = folder + L"/" + stem + L".ini";
        IniFile settings;
        if (settings.Load(profile.filePath)) {
            profile.name = settings.ReadString(L"ControlCenter", L"ProfileName", L"");
        }
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

void ScanProfiles::Create(const ScanProfile& profile)
{
    CheckFileName(profile.fileName);
    CheckDisplayName(profile.name);
    const std::string content = "[ControlCenter]\nProfileName=" + StringUtilities::ToUtf8(profile.name) + "\n";
    const std::string narrowFolder = StringUtilities::ToUtf8(folder);
    CreateFolders(narrowFolder);
    CreateFileAtomically(narrowFolder + "/" + StringUtilities::ToUtf8(profile.fileName) + iniEnding, content, 0644);
}

}  // namespace Halvex::Utilities
