/*
 * Keeps paths as UTF-8 in narrow strings and turns them wide just before a Windows call. WidePath
 * and NarrowPath are the two crossings, and the other functions go through them. ShownPath makes a
 * full path with backslashes for a person to read.
 */
#include "InstallLayout.h"

#include "SystemError.h"
#include "VerbatimPath.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace Halvex::Host {

std::string ExecutableFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // The return value equals the buffer size when the path was cut and is smaller when it
        // fitted, hence the strict comparison below.
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            throw WindowsError("cannot find this program's own path", GetLastError());
        }
        // A path cut short would name some other folder.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::string narrow = NarrowPath(path);
    return narrow.substr(0, narrow.find_last_of("/\\"));
}

std::string ShownPath(const std::string& path)
{
    const std::wstring wide = WidePath(path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        // The return value has two meanings: the length without the terminator when the path
        // fitted, or the room needed with it. A path of 300 characters first gives 301 against
        // 260, the buffer grows to 301, and the second call gives 300, which ends the loop.
        const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            // A path that Windows cannot complete is shown as it was given.
            full = wide;
            break;
        }
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    // The delayed imports' paths are '/'-separated; a person reads '\\'.
    std::replace(full.begin(), full.end(), L'/', L'\\');
    return NarrowPath(full);
}

bool PathExists(const std::string& path)
{
    return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring WidePath(const std::string& path)
{
    // MultiByteToWideChar treats a length of zero as an error, so an empty path is answered first.
    if (path.empty()) {
        return {};
    }
    // The first call only measures and the second fills. The length is passed explicitly, so no
    // terminator is counted or written.
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
    return ResolveVerbatimPath(wide);
}

std::string NarrowPath(const std::wstring& path)
{
    if (path.empty()) {
        return {};
    }
    // A lone surrogate has no UTF-8 form: refused rather than replaced, so
    // that no path turns into another.
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                           nullptr, 0, nullptr, nullptr);
    // Zero can only mean failure here, since an empty path has already returned.
    if (length == 0) {
        return "(unnamed path)";
    }
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), narrow.data(),
                        length, nullptr, nullptr);
    // The delayed imports' paths are '/'-separated; a person reads '\'.
    std::replace(narrow.begin(), narrow.end(), '/', '\\');
    return narrow;
}

}  // namespace Halvex::Host
