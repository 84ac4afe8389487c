#include "TextSafety.h"

#include "StringUtilities.h"

#include <cstdio>
#include <exception>

namespace Halvex::Host {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsC0OrDel(wchar_t ch)
{
    return ch < 0x20 || ch == 0x7F;
}

bool IsC1(wchar_t ch)
{
    return ch >= 0x80 && ch <= 0x9F;
}

bool IsLineOrParagraphSeparator(wchar_t ch)
{
    return ch == 0x2028 || ch == 0x2029;
}

// The characters that change the order text is shown in, or hide that it
// was changed: the Arabic letter mark, the left-to-right and right-to-left
// marks, the embeddings and overrides, and the isolates.
bool IsBidirectionalControl(wchar_t ch)
{
    return ch == 0x061C || ch == 0x200E || ch == 0x200F || (ch >= 0x202A && ch <= 0x202E) ||
           (ch >= 0x2066 && ch <= 0x2069);
}

bool CannotBeUtf8(wchar_t ch)
{
    const auto value = static_cast<unsigned long>(ch);
    return (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF;
}

// The rule of each destination, one character at a time. JSON lines add
// escapes, which SafeLine writes; here they keep the character.
wchar_t Neutralised(wchar_t ch, TextDestination destination)
{
    if (CannotBeUtf8(ch)) {
        return kReplacement;
    }
    switch (destination) {
    case TextDestination::JsonLine:
        return ch < 0x20 ? L' ' : ch;
    case TextDestination::LogLine:
        if (IsC0OrDel(ch) || IsC1(ch) || IsLineOrParagraphSeparator(ch)) {
            return L' ';
        }
        return IsBidirectionalControl(ch) ? kReplacement : ch;
    case TextDestination::Terminal:
        if (IsC0OrDel(ch) || IsC1(ch) || IsLineOrParagraphSeparator(ch) || IsBidirectionalControl(ch)) {
            return kReplacement;
        }
        return ch;
    }
    return kReplacement;
}

bool EscapedInJsonLines(wchar_t ch)
{
    return IsC1(ch) || IsLineOrParagraphSeparator(ch);
}

}  // namespace

std::wstring SafeText(const std::wstring& text, TextDestination destination)
{
    std::wstring safe;
    const bool cut = destination == TextDestination::LogLine && text.size() > kLongestLogLine;
    safe.reserve(cut ? kLongestLogLine : text.size());
    for (const wchar_t ch : text) {
        if (cut && safe.size() == kLongestLogLine - 1) {
            safe += L'\u2026';
            break;
        }
        safe += Neutralised(ch, destination);
    }
    return safe;
}

std::string SafeLine(const std::wstring& text, TextDestination destination)
{
    const std::wstring safe = SafeText(text, destination);
    if (destination != TextDestination::JsonLine) {
        return Utilities::StringUtilities::ToUtf8(safe);
    }
    std::string bytes;
    bytes.reserve(safe.size());
    std::wstring run;
    for (const wchar_t ch : safe) {
        if (!EscapedInJsonLines(ch)) {
            run += ch;
            continue;
        }
        bytes += Utilities::StringUtilities::ToUtf8(run);
        run.clear();
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(ch));
        bytes += escape;
    }
    return bytes + Utilities::StringUtilities::ToUtf8(run);
}

std::wstring WideFromSystem(const std::string& bytes)
{
    try {
        return Utilities::StringUtilities::FromUtf8(bytes);
    } catch (const std::exception&) {
        std::wstring result;
        for (char ch : bytes) {
            const auto byte = static_cast<unsigned char>(ch);
            result += byte < 0x80 ? static_cast<wchar_t>(byte) : kReplacement;
        }
        return result;
    }
}

}  // namespace Halvex::Host
