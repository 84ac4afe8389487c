#include "SystemFolders.h"

#include "StringUtilities.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace Halvex::Utilities {

namespace {

std::wstring HomeFolder()
{
    if (auto home = EnvironmentText("HOME")) {
        return *home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0') {
        throw std::runtime_error("cannot find the data folder: HOME is not set and the user has no home folder");
    }
    return StringUtilities::FromUtf8(found->pw_dir);
}

}  // namespace

// An unset or empty variable counts as absent, as the XDG rules say.
std::optional<std::wstring> EnvironmentText(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return StringUtilities::FromUtf8(value);
}

std::wstring DefaultDataFolder()
{
    // A relative XDG_DATA_HOME is invalid by the XDG rules and ignored:
    // taken, it would choose another folder in every working folder.
    if (auto dataHome = EnvironmentText("XDG_DATA_HOME"); dataHome && dataHome->front() == L'/') {
        return *dataHome + L"/halvex-scheduler";
    }
    return HomeFolder() + L"/.local/share/halvex-scheduler";
}

}  // namespace Halvex::Utilities
