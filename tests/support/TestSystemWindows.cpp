/*
 * Serves the same requests on Windows, where the zone cannot be switched: UseTimeZone only
 * compares the wanted zone with the TZ value StartZone remembers. Environment changes go through
 * Wide, which turns UTF-8 into UTF-16.
 */
#include "TestSystem.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace TestSystem {

namespace {

// Wine reads TZ once, when the process starts.
const std::string& StartZone()
{
    // Read at the first call and kept, so later changes to TZ do not alter the answer.
    static const std::string zone = [] {
        const char* tz = std::getenv("TZ");
        return std::string(tz != nullptr ? tz : "");
    }();
    return zone;
}

}  // namespace

std::string MakeTemporaryFolder(const std::string& prefix)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 8; ++i) {
            name += letters[random() % (sizeof letters - 1)];
        }
        std::error_code error;
        // False for a name already taken as well as for an error, so a returned folder is one made
        // here; either way another name is tried.
        if (std::filesystem::create_directory(base / name, error)) {
            return (base / name).string();
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

namespace {

std::wstring Wide(const char* utf8)
{
    // The length -1 counts the terminating null: "TZ" gives 3, and the resize below cuts it to 2.
    // Malformed UTF-8 gives 0.
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (size <= 0) {
        throw std::invalid_argument("not UTF-8");
    }
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, text.data(), size);
    text.resize(static_cast<std::size_t>(size) - 1);
    return text;
}

}  // namespace

// Both the C runtime's copy of the environment and the process's own, which
// the Windows functions read; as UTF-16, which no code page limits.
void SetEnvironment(const char* name, const char* value)
{
    ::_wputenv_s(Wide(name).c_str(), Wide(value).c_str());
    ::SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

void UnsetEnvironment(const char* name)
{
    ::_wputenv_s(Wide(name).c_str(), L"");
    ::SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
}

bool UseTimeZone(const char* zone)
{
    // The texts must match exactly; null, the system's own zone, is refused.
    return zone != nullptr && StartZone() == zone;
}

}  // namespace TestSystem
