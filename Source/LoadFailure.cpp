/*
 * Words a failed library load for a reader by pairing the path cut from the exception's message
 * with a fixed reason chosen by its error code.
 */
#include "LoadFailure.h"

#include "Exception.h"
#include "SignedLibrary.h"

#include <windows.h>

std::wstring LoadRefusalReason(std::uint64_t code)
{
    switch (code) {
    case ERROR_MOD_NOT_FOUND:
        return L"it is missing, or the system loader could not load it";
    case ERROR_ACCESS_DENIED:
        return L"it or its folder is writable by others than its owner";
    case ERROR_BAD_EXE_FORMAT:
        return L"it is not a regular file";
    case ERROR_HANDLE_EOF:
        return L"it is cut short";
    case ERROR_INVALID_IMAGE_HASH:
        return L"its signature (.sig beside it) is missing or does not match it";
    case ERROR_ALREADY_EXISTS:
        return L"another library of that name, not this signed one, is already loaded";
    case ERROR_INVALID_NAME:
        return L"its path cannot be named to the system";
#if defined(_WIN32)
    case ERROR_SHARING_VIOLATION:
        return L"another process holds it open for writing";
#endif
    default:
        return L"error " + std::to_wstring(code);
    }
}

std::wstring DescribeLoadFailure(const Halvex::Utilities::Exception& error)
{
    // Must match the start of the message thrown in DelayHook.cpp, or load failures fall through
    // to the full message without a reason.
    const std::wstring prefix = L"Error loading the binary: ";
    // The plain message has no error-code suffix, which would otherwise end up inside the path.
    const std::wstring text = error.GetMessageText();
    if (text.compare(0, prefix.size(), prefix) == 0) {
        return L"cannot load the support library " + text.substr(prefix.size()) + L": " +
               LoadRefusalReason(error.GetErrorCode());
    }
    // A function that could not be found ends here.
    return error.GetFullMessage();
}
