#include "IniFileCache.h"

#include "StringUtilities.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace Halvex::Utilities {

namespace {

// Settings files are small; the cap keeps a wrong path (a huge log, a
// device) from eating the process's memory.
constexpr std::size_t maximumFileSize = std::size_t{16} << 20;

}  // namespace

IniFileCache::IniFileCache(Clock fileClock, Reader fileReader)
    : clock(std::move(fileClock)), reader(std::move(fileReader))
{
}

IniFileCache& IniFileCache::Shared()
{
    // Goes with the library: it may be unloaded and loaded again.
    static IniFileCache shared;
    return shared;
}

std::int64_t IniFileCache::SystemClockNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<const IniFileContent> IniFileCache::ReadIniFile(const std::wstring& path,
                                                                std::optional<FileVersion>& version)
{
    std::optional<std::string> bytes = ReadRegularFile(path, maximumFileSize, &version);
    if (!bytes) {
        return nullptr;
    }
    return ParseIniFile(*bytes);
}

std::shared_ptr<const IniFileContent> IniFileCache::Load(const std::wstring& path)
{
    // Known by its UTF-8, a quarter of the wide text to hash and keep.
    std::string key;
    try {
        key = StringUtilities::ToUtf8(path);
    } catch (const std::invalid_argument&) {
        std::optional<FileVersion> ignored;
        return reader(path, ignored);
    }
    const std::optional<FileVersion> now = RegularFileVersionNow(path);
    if (now) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto known = entries.find(key);
        if (known != entries.end() && known->second.version == *now) {
            return known->second.content;
        }
    }

    const std::int64_t readAt = clock();
    std::optional<FileVersion> version;
    std::shared_ptr<const IniFileContent> content = reader(path, version);
    const bool trusted = content && version &&
                         std::max(version->modifiedNanoseconds, version->changedNanoseconds) <
                             readAt - racyWindowNanoseconds;
    std::lock_guard<std::mutex> lock(mutex);
    // What was known of the path is no longer its content.
    const auto known = entries.find(key);
    if (known != entries.end()) {
        cachedBytes -= known->second.bytes;
        entries.erase(known);
    }
    if (trusted && entries.size() < maximumEntries) {
        const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(version->size, 0));
        if (bytes <= maximumCachedBytes - cachedBytes) {
            cachedBytes += bytes;
            entries.emplace(std::move(key), Entry{*version, content, bytes});
        }
    }
    return content;
}

}  // namespace Halvex::Utilities
