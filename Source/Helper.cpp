/*
 * Turns a library name into an absolute path with forward slashes. A relative name is joined to
 * the configured folder or, while none is set, to the folder of the module containing this code,
 * which is looked up anew each time. The configured folder is shared between threads under a
 * mutex.
 */
#include "Helper.h"

#include "Exception.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

using Halvex::Utilities::Exception;
using Halvex::Utilities::SourceLocation;

namespace {

const wchar_t* const helperModule = L"Source\\Helper";

std::mutex folderMutex;
std::wstring supportLibraryFolder;  // empty: the module's own folder

// The folder of the module holding this code, '/' or '\\' at its end.
std::wstring OwnFolder()
{
    HMODULE self = nullptr;
    // Looking up by an address inside this code finds its own module even when another program
    // hosts it; the reference count is left alone, so nothing has to be freed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ResolveModulePath), &self)) {
        throw Exception(L"Cannot convert from relative to absolute path", GetLastError(),
                        SourceLocation{helperModule, __LINE__});
    }
    // Grown until the whole path fits: a path cut short would name some
    // other folder.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            throw Exception(L"Cannot convert from relative to absolute path", GetLastError(),
                            SourceLocation{helperModule, __LINE__});
        }
        // A cut path returns the full buffer size, so 260 from a 260-character buffer means a
        // retry with 520.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

bool IsAbsolute(const std::wstring& name)
{
    return (name.size() >= 2 && name[1] == L':') || name[0] == L'/' || name[0] == L'\\';
}

}  // namespace

void ResolveModulePath(std::wstring& name)
{
    if (name.empty()) {
        throw Exception(L"Module name is empty", SourceLocation{helperModule, __LINE__});
    }
    if (!IsAbsolute(name)) {
        std::wstring folder;
        {
            std::lock_guard<std::mutex> lock(folderMutex);
            folder = supportLibraryFolder;
        }
        name = (folder.empty() ? OwnFolder() : folder) + name;
    }
    std::replace(name.begin(), name.end(), L'\\', L'/');
}

void SetSupportLibraryFolder(const std::wstring& folder)
{
    std::lock_guard<std::mutex> lock(folderMutex);
    supportLibraryFolder = folder;
    // Names are appended directly, so "lib" becomes "lib/"; an empty folder stays empty and
    // selects the module's own again.
    if (!supportLibraryFolder.empty() && supportLibraryFolder.back() != L'/' && supportLibraryFolder.back() != L'\\') {
        supportLibraryFolder += L'/';
    }
}
