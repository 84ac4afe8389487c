#include "StringUtilities.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>

namespace Halvex::Utilities {

namespace {

struct LowerCaseRange {
    std::uint32_t first;
    std::uint32_t last;
    std::int32_t delta;
    std::uint32_t stride;
};

constexpr LowerCaseRange lowerCaseRanges[] = {
#include "LowerCaseTable.inc"
};

std::uint32_t LowerCodePoint(std::uint32_t c)
{
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    }
    const auto* end = std::end(lowerCaseRanges);
    const auto* after =
        std::upper_bound(std::begin(lowerCaseRanges), end, c,
                         [](std::uint32_t value, const LowerCaseRange& range) { return value < range.first; });
    if (after == std::begin(lowerCaseRanges)) {
        return c;
    }
    const LowerCaseRange& range = *(after - 1);
    if (c > range.last || (c - range.first) % range.stride != 0) {
        return c;
    }
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(c) + range.delta);
}

// Where wchar_t is 16 bits wide (Windows), text is UTF-16: a character
// beyond the Basic Multilingual Plane takes a surrogate pair. The helpers
// below serve only that case, so elsewhere they go unused.
constexpr bool wideTextIsUtf16 = sizeof(wchar_t) == 2;

[[maybe_unused]] bool IsHighSurrogate(std::uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

[[maybe_unused]] bool IsLowSurrogate(std::uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

[[maybe_unused]] std::uint32_t CombineSurrogates(std::uint32_t high, std::uint32_t low)
{
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The character at text[i], and the units it takes (2 for a surrogate pair
// in UTF-16 text, else 1; a lone surrogate stands for itself).
std::uint32_t CharacterAt(const std::wstring& text, std::size_t i, std::size_t& units)
{
    const auto c = static_cast<std::uint32_t>(text[i]);
    units = 1;
    if constexpr (wideTextIsUtf16) {
        if (IsHighSurrogate(c) && i + 1 < text.size()) {
            const auto next = static_cast<std::uint32_t>(text[i + 1]);
            if (IsLowSurrogate(next)) {
                units = 2;
                return CombineSurrogates(c, next);
            }
        }
    }
    return c;
}

// What was decoded before the error may be a secret (a password typed in
// another encoding): it is overwritten before the text is freed.
[[noreturn]] void ThrowBadUtf8(std::wstring& decoded, std::size_t offset, const char* what)
{
    volatile wchar_t* characters = decoded.data();
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        characters[i] = L'\0';
    }
    throw std::invalid_argument("invalid UTF-8 at byte offset " + std::to_string(offset) + ": " + what);
}

}  // namespace

void StringUtilities::ToLower(std::wstring& text)
{
    std::size_t units = 1;
    for (std::size_t i = 0; i < text.size(); i += units) {
        const std::uint32_t lower = LowerCodePoint(CharacterAt(text, i, units));
        if (units == 2) {
            // Unicode lowercases a character beyond the BMP to one beyond it.
            text[i] = static_cast<wchar_t>(0xD800 + ((lower - 0x10000) >> 10));
            text[i + 1] = static_cast<wchar_t>(0xDC00 + ((lower - 0x10000) & 0x3FF));
        } else {
            text[i] = static_cast<wchar_t>(lower);
        }
    }
}

std::string StringUtilities::ToUtf8(const std::wstring& text)
{
    // The length is found first and the bytes written into room made once:
    // a string grown step by step would leave copies of its start (a
    // password, say) in the blocks it outgrew. Most text is ASCII and takes
    // the first loop alone.
    const std::size_t size = text.size();
    std::size_t ascii = 0;
    while (ascii < size && static_cast<std::uint32_t>(text[ascii]) < 0x80) {
        ++ascii;
    }
    std::size_t length = ascii;
    std::size_t units = 1;
    for (std::size_t i = ascii; i < size; i += units) {
        const std::uint32_t c = CharacterAt(text, i, units);
        if (c < 0x80) {
            length += 1;
        } else if (c < 0x800) {
            length += 2;
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                throw std::invalid_argument("not a Unicode scalar value at character " + std::to_string(i) +
                                            (wideTextIsUtf16 ? ": unpaired surrogate" : ": surrogate code point"));
            }
            length += 3;
        } else if (c <= 0x10FFFF) {
            length += 4;
        } else {
            throw std::invalid_argument("not a Unicode scalar value at character " + std::to_string(i) +
                                        ": above U+10FFFF");
        }
    }
    std::string bytes(length, '\0');
    char* out = bytes.data();
    for (std::size_t i = 0; i < ascii; ++i) {
        *out++ = static_cast<char>(text[i]);
    }
    for (std::size_t i = ascii; i < size; i += units) {
        const std::uint32_t c = CharacterAt(text, i, units);
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (c >> 12));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (c >> 18));
            *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

std::wstring StringUtilities::FromUtf8(const std::string& bytes)
{
    // Never more characters than bytes: the text is written into room made
    // once and cut to its length at the end.
    const std::size_t size = bytes.size();
    std::wstring text(size, L'\0');
    wchar_t* out = text.data();
    std::size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            *out++ = static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t c = 0;
        std::uint32_t minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            minimum = 0x10000;
        } else if (lead >= 0x80 && lead <= 0xBF) {
            ThrowBadUtf8(text, i, "unexpected continuation byte");
        } else if (lead == 0xC0 || lead == 0xC1) {
            ThrowBadUtf8(text, i, "overlong encoding");
        } else {
            ThrowBadUtf8(text, i, "byte that never occurs in UTF-8");
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= size) {
                ThrowBadUtf8(text, i, "sequence truncated at end of text");
            }
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                ThrowBadUtf8(text, i, "sequence cut short by a byte that is not a continuation");
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (c < minimum) {
            ThrowBadUtf8(text, i, "overlong encoding");
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            ThrowBadUtf8(text, i, "encoded surrogate code point");
        }
        if (c > 0x10FFFF) {
            ThrowBadUtf8(text, i, "code point above U+10FFFF");
        }
        if (wideTextIsUtf16 && c >= 0x10000) {
            // Four bytes become two units: still no more units than bytes.
            *out++ = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            *out++ = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            *out++ = static_cast<wchar_t>(c);
        }
        i += length;
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
}

}  // namespace Halvex::Utilities
