#include "Helper.h"

#include "Exception.h"

#include <windows.h>

#include <algorithm>

using Halvex::Utilities::Exception;
using Halvex::Utilities::SourceLocation;

namespace {

const wchar_t* const helperModule = L"Source\\Helper";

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
        HMODULE self = nullptr;
        wchar_t own[MAX_PATH] = {};
        DWORD length = 0;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(&ResolveModulePath), &self)) {
            length = GetModuleFileNameW(self, own, MAX_PATH);
        }
        // A path that filled the buffer was cut short: a folder made from it
        // would be some other folder.
        if (length == 0 || length >= MAX_PATH) {
            throw Exception(L"Cannot convert from relative to absolute path", GetLastError(),
                            SourceLocation{helperModule, __LINE__});
        }
        const std::wstring path(own, length);
        const auto separator = path.find_last_of(L"\\/");
        const std::wstring folder = separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
        name = folder + name;
    }
    std::replace(name.begin(), name.end(), L'\\', L'/');
}
