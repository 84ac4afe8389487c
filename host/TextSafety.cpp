#include "TextSafety.h"

#include <cstdint>
#include <memory>

namespace Halvex::Host {

bool IsBidirectionalControl(wchar_t ch)
{
    return ch == 0x061C || ch == 0x200E || ch == 0x200F || (ch >= 0x202A && ch <= 0x202E) ||
           (ch >= 0x2066 && ch <= 0x2069);
}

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

// Where wchar_t is 16 bits wide (Windows), a character beyond the Basic
// Multilingual Plane is two of them: a high and a low surrogate. Its value
// when text[at] begins such a pair, else 0. No rule of any destination
// concerns these characters: they are kept as they are.
std::uint32_t PairAt(const std::wstring& text, std::size_t at, std::size_t end)
{
    if constexpr (sizeof(wchar_t) == 2) {
        if (at + 1 < end) {
            const auto high = static_cast<std::uint32_t>(text[at]);
            const auto low = static_cast<std::uint32_t>(text[at + 1]);
            if (high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
                return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
            }
        }
    }
    return 0;
}

void AppendScalar(std::wstring& text, std::uint32_t value)
{
    if (sizeof(wchar_t) == 2 && value >= 0x10000) {
        value -= 0x10000;
        text += static_cast<wchar_t>(0xD800 + (value >> 10));
        text += static_cast<wchar_t>(0xDC00 + (value & 0x3FF));
        return;
    }
    text += static_cast<wchar_t>(value);
}

// The most bytes one character can become: a JSON escape.
constexpr std::size_t kMostBytesPerCharacter = 6;

// Writes a Unicode scalar value as UTF-8 at out; returns the end.
char* PutUtf8(char* out, std::uint32_t value)
{
    if (value < 0x80) {
        *out++ = static_cast<char>(value);
    } else if (value < 0x800) {
        *out++ = static_cast<char>(0xC0 | (value >> 6));
        *out++ = static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (value >> 12));
        *out++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (value & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (value >> 18));
        *out++ = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (value & 0x3F));
    }
    return out;
}

// Writes "\u0085" for U+0085 at out; returns the end.
char* PutJsonEscape(char* out, wchar_t ch)
{
    constexpr char kHex[] = "0123456789abcdef";
    const auto value = static_cast<std::uint32_t>(ch);
    *out++ = '\\';
    *out++ = 'u';
    for (int shift = 12; shift >= 0; shift -= 4) {
        *out++ = kHex[(value >> shift) & 0xF];
    }
    return out;
}

// The character whose UTF-8 begins at bytes[at] into value; its length, or
// 0 where no valid sequence (shortest form, no surrogate, at most U+10FFFF)
// begins there.
std::size_t DecodeUtf8(const std::string& bytes, std::size_t at, std::uint32_t& value)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    std::uint32_t smallest = 0;
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        smallest = 0x10000;
    } else {
        return 0;
    }
    std::size_t taken = 1;
    for (; taken < length && at + taken < bytes.size(); ++taken) {
        const auto next = static_cast<unsigned char>(bytes[at + taken]);
        if ((next & 0xC0) != 0x80) {
            break;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    if (taken < length || value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Whether a log line of text is cut, and where: the last character kept is
// replaced by the ellipsis.
bool IsCut(const std::wstring& text, TextDestination destination)
{
    return destination == TextDestination::LogLine && text.size() > kLongestLogLine;
}

}  // namespace

std::wstring SafeText(const std::wstring& text, TextDestination destination)
{
    const bool cut = IsCut(text, destination);
    std::wstring safe;
    safe.reserve(cut ? kLongestLogLine : text.size());
    const std::size_t end = cut ? kLongestLogLine - 1 : text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (cut && safe.size() >= end) {
            safe += L'\u2026';
            break;
        }
        if (PairAt(text, i, end) != 0) {
            safe += text[i];
            safe += text[++i];
            continue;
        }
        safe += Neutralised(text[i], destination);
    }
    return safe;
}

std::string SafeLine(const std::wstring& text, TextDestination destination)
{
    // One pass from text to bytes, into room for the worst case: event lines
    // can be megabytes long.
    const bool cut = IsCut(text, destination);
    const bool json = destination == TextDestination::JsonLine;
    const std::size_t characters = cut ? kLongestLogLine : text.size();
    // Not zeroed first, unlike a string's own room.
    const std::unique_ptr<char[]> room(new char[characters * kMostBytesPerCharacter]);
    char* out = room.get();
    for (std::size_t i = 0; i < characters; ++i) {
        const wchar_t raw = text[i];
        if (cut && i == characters - 1) {
            out = PutUtf8(out, L'\u2026');
            break;
        }
        // Printable ASCII is safe everywhere.
        if (raw >= 0x20 && raw < 0x7F) {
            *out++ = static_cast<char>(raw);
            continue;
        }
        if (const std::uint32_t pair = PairAt(text, i, cut ? characters - 1 : characters); pair != 0) {
            out = PutUtf8(out, pair);
            ++i;
            continue;
        }
        const wchar_t ch = Neutralised(raw, destination);
        out = json && EscapedInJsonLines(ch) ? PutJsonEscape(out, ch) : PutUtf8(out, static_cast<std::uint32_t>(ch));
    }
    return std::string(room.get(), static_cast<std::size_t>(out - room.get()));
}

std::string SafeJsonLine(std::string utf8)
{
    // Printable ASCII and DEL are safe in a JSON line.
    std::size_t first = 0;
    while (first < utf8.size() && static_cast<unsigned char>(utf8[first]) >= 0x20 &&
           static_cast<unsigned char>(utf8[first]) < 0x80) {
        ++first;
    }
    if (first == utf8.size()) {
        return utf8;
    }
    std::string safe;
    safe.reserve(utf8.size() + utf8.size() / 8 + 16);
    safe.append(utf8, 0, first);
    std::size_t at = first;
    while (at < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        if (lead >= 0x20 && lead < 0x80) {
            safe += static_cast<char>(lead);
            ++at;
            continue;
        }
        std::uint32_t value = 0;
        const std::size_t length = DecodeUtf8(utf8, at, value);
        if (length == 4) {
            // Beyond U+FFFF: no rule touches it, and a 16-bit wchar_t
            // could not hold it whole.
            safe.append(utf8, at, length);
            at += length;
            continue;
        }
        char room[kMostBytesPerCharacter];
        const wchar_t ch = Neutralised(length == 0 ? kReplacement : static_cast<wchar_t>(value), TextDestination::JsonLine);
        char* end = EscapedInJsonLines(ch) ? PutJsonEscape(room, ch) : PutUtf8(room, ch);
        safe.append(room, static_cast<std::size_t>(end - room));
        // One replacement for a first byte that begins no character; what
        // follows is read anew.
        at += length == 0 ? 1 : length;
    }
    return safe;
}

std::wstring WideFromSystem(const std::string& bytes)
{
    std::wstring text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::uint32_t value = 0;
        const std::size_t length = DecodeUtf8(bytes, at, value);
        if (length == 0) {
            // One replacement for the first byte; what follows is read anew.
            text += kReplacement;
            ++at;
            continue;
        }
        AppendScalar(text, value);
        at += length;
    }
    return text;
}

}  // namespace Halvex::Host
