/*
 * Holds a failure's text, code and source position as wide strings, composed in the constructors
 * so that a handler can read them after the failing code has unwound. The full message is fixed
 * then; SetLocation later replaces the position alone.
 */
#include "Exception.h"

#include <windows.h>

namespace Halvex::Utilities {

Exception::Exception(const std::wstring& text, const SourceLocation& location)
    : errorCode(noErrorCode), message(text), fullMessage(text)
{
    Exception::SetLocation(location);
}

Exception::Exception(const std::wstring& text, std::uint64_t code, const SourceLocation& location)
    : errorCode(code), message(text), fullMessage(text)
{
    Exception::SetLocation(location);
    // Needs errorCode, already set in the initialiser list; code 126 appends " (ErrorCode: 126)".
    fullMessage += L" (ErrorCode: " + Exception::GetErrorCodeText() + L")";
}

Exception::~Exception() = default;

std::wstring Exception::GetFullMessage() const
{
    return fullMessage;
}

std::wstring Exception::GetMessageText() const
{
    return message;
}

std::wstring Exception::GetLocation() const
{
    return locationText;
}

std::uint64_t Exception::GetErrorCode() const
{
    return errorCode;
}

std::wstring Exception::GetErrorCodeText() const
{
    // The largest 64-bit value has 20 digits, so 32 characters hold it with its terminator.
    wchar_t text[32] = {};
    // %llu rather than the Windows runtime's %I64u, which glibc reads as a
    // flag and a field width.
    swprintf_s(text, 32, L"%llu", static_cast<unsigned long long>(errorCode));
    return text;
}

void Exception::SetLocation(const SourceLocation& location)
{
    wchar_t line[16] = {};
    swprintf_s(line, 16, L"%u", static_cast<unsigned>(location.line));
    locationText = location.file + L" Line:" + line;
}

}  // namespace Halvex::Utilities
