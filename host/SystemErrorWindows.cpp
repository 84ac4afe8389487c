/*
 * Builds the host's exceptions for failed Windows calls: both WindowsError forms put the
 * operation, and the path if there is one, before the text WindowsReason gets from the system for
 * the code.
 */
#include "SystemError.h"

#include <windows.h>

#include <string>

namespace Halvex::Host {

namespace {

std::string WindowsReason(unsigned long error)
{
    wchar_t* text = nullptr;
    // The system allocates the text, so the pointer's own address is passed as the buffer, and
    // LocalFree must release it. Inserts are ignored because no arguments are given for
    // placeholders such as %1.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) {
        LocalFree(text);
    }
    // The system's texts end in a full stop and a line break.
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.' ||
                               reason.back() == L' ')) {
        reason.pop_back();
    }
    // No text for this code, or nothing left after trimming: the number still identifies the
    // error.
    if (reason.empty()) {
        return "error " + std::to_string(error);
    }
    // The first call only measures; given an explicit length, it counts no terminating null.
    const int size = WideCharToMultiByte(CP_UTF8, 0, reason.data(), static_cast<int>(reason.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, reason.data(), static_cast<int>(reason.size()), narrow.data(), size, nullptr,
                        nullptr);
    return narrow;
}

}  // namespace

std::runtime_error WindowsError(const std::string& operation, const std::string& path, unsigned long error)
{
    return std::runtime_error(operation + " " + path + ": " + WindowsReason(error));
}

std::runtime_error WindowsError(const std::string& operation, unsigned long error)
{
    return std::runtime_error(operation + ": " + WindowsReason(error));
}

}  // namespace Halvex::Host
