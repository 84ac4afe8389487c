/*
 * Builds the profile list from a fresh folder listing, taking each display name from a kept entry
 * or, failing that, from the reader. Reused and new entries gather in a second map that replaces
 * the old one at the end, which forgets files that are gone. The mutex is held throughout, so
 * concurrent callers wait while files are read.
 */
#include "ScanProfileCache.h"

#include "IniFile.h"
#include "StringUtilities.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Halvex::Utilities {

namespace {

constexpr const char* iniEnding = ".ini";
constexpr std::size_t iniEndingSize = 4;

bool IsIniName(const std::string& name)
{
    // The name must be longer than the ending, so a file called just ".ini" is refused. Case
    // matters too: "a.ini" passes and "a.INI" does not.
    return name.size() > iniEndingSize && name.compare(name.size() - iniEndingSize, iniEndingSize, iniEnding) == 0;
}

}  // namespace

ScanProfileCache::ScanProfileCache(std::wstring profilesFolder, Clock fileClock, NameReader nameReader)
    : folder(std::move(profilesFolder)), clock(std::move(fileClock)), reader(std::move(nameReader))
{
}

std::optional<std::wstring> ScanProfileCache::ReadName(const std::wstring& path)
{
    IniFile settings;
    if (!settings.Load(path)) {
        return std::nullopt;
    }
    return ProfileNameAsRead(settings.ReadString(L"ControlCenter", L"ProfileName", L""));
}

std::vector<ScanProfile> ScanProfileCache::Profiles()
{
    const std::string narrowFolder = StringUtilities::ToUtf8(folder);
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::pair<std::string, FileVersion>> files = ListRegularFileVersions(narrowFolder);
    // UTF-8 byte order is code point order.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    // Only the files of this listing stay known; an entry lost to a failing
    // read costs a read next time, never a stale answer.
    std::map<std::string, Entry> listed;
    std::vector<ScanProfile> profiles;
    for (const auto& [name, version] : files) {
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

        auto known = entries.find(name);
        if (known != entries.end() && known->second.trusted && known->second.version == version) {
            profile.name = known->second.name;
            // The name is copied out first, as extract then moves the whole node into the new map.
            listed.insert(entries.extract(known));
        } else {
            Entry entry;
            entry.version = version;
            // Read before the file, so that a change made during the read counts as too recent to
            // trust.
            const std::int64_t readAt = clock();
            std::optional<std::wstring> read = reader(profile.filePath);
            // A file that cannot be read is still listed, with an empty name, and is tried again
            // on the next call.
            entry.name = read ? std::move(*read) : std::wstring();
            // With the window of 3 seconds, a file changed at second 10 and read at second 12 is
            // not trusted, as 10 is not below 9; read at second 14 it is, as 10 is below 11.
            entry.trusted = read.has_value() && std::max(version.modifiedNanoseconds, version.changedNanoseconds) <
                                                    readAt - racyWindowNanoseconds;
            profile.name = entry.name;
            listed.insert_or_assign(name, std::move(entry));
        }
        profiles.push_back(std::move(profile));
    }
    entries.swap(listed);
    return profiles;
}

}  // namespace Halvex::Utilities
