#include "SystemFolders.h"

#include "StringUtilities.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>

namespace Halvex::Utilities {

namespace {

bool IsSeparator(wchar_t ch)
{
    return ch == L'\\' || ch == L'/';
}

// Whether path names the same folder whatever the current drive and folder
// are: "C:\..." or "\\server\share\..." (and the extended-length form),
// not "data", "C:data" nor "\data".
bool IsFullPath(const std::wstring& path)
{
    return (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) ||
           (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
}

}  // namespace

// The environment's own UTF-16 text, not the ANSI code page's rendering of
// it, which would lose what that code page cannot show.
std::optional<std::wstring> EnvironmentText(const char* name)
{
    const std::wstring wideName = StringUtilities::FromUtf8(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.resize(length);
    }
    // The same text rule as for every other outside text: a lone surrogate
    // is refused, not carried along.
    StringUtilities::ToUtf8(value);
    return value;
}

std::wstring DefaultDataFolder()
{
    // A LOCALAPPDATA that is not a full path is ignored as an unset one is:
    // taken, it would choose another folder in every working folder.
    if (auto localAppData = EnvironmentText("LOCALAPPDATA"); localAppData && IsFullPath(*localAppData)) {
        return *localAppData + L"\\Halvex Scheduler";
    }
    wchar_t* folder = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    std::wstring path = SUCCEEDED(found) && folder != nullptr ? std::wstring(folder) : std::wstring();
    ::CoTaskMemFree(folder);
    if (path.empty()) {
        throw std::runtime_error("cannot find the data folder: LOCALAPPDATA is not set (or not a full path) and "
                                 "the user has no local application data folder");
    }
    return path + L"\\Halvex Scheduler";
}

}  // namespace Halvex::Utilities
