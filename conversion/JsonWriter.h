#pragma once

#include <boost/property_tree/json_parser/error.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Halvex::Utilities {

namespace JsonEscapeDetail {

inline void AppendAscii(std::wstring& out, const char* text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        out += static_cast<wchar_t>(text[i]);
    }
}

inline void AppendAscii(std::string& out, const char* text, std::size_t size)
{
    out.append(text, size);
}

// Characters the escaper leaves as they are: U+0020 to U+00FF.
inline void AppendPlain(std::wstring& out, const wchar_t* text, std::size_t size)
{
    out.append(text, size);
}

inline void AppendPlain(std::string& out, const wchar_t* text, std::size_t size)
{
    const std::size_t start = out.size();
    out.resize(start + 2 * size);
    char* at = &out[start];
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
        if (c < 0x80) {
            *at++ = static_cast<char>(c);
        } else {
            *at++ = static_cast<char>(0xC0 | (c >> 6));
            *at++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
}

// The escaper below, writing wide text or its UTF-8.
template <class Out>
void AppendEscaped(Out& out, std::wstring_view text)
{
    const auto plain = [](unsigned long c) {
        return c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x2E) || (c >= 0x30 && c <= 0x5B) ||
               (c >= 0x5D && c <= 0xFF);
    };
    const auto unitOf = [](wchar_t ch) {
        return static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(ch));
    };
    const auto appendUnicodeEscape = [&out](unsigned long unit) {
        static const char hexDigits[] = "0123456789ABCDEF";
        const char escape[] = {'\\',
                               'u',
                               hexDigits[(unit >> 12) & 0xF],
                               hexDigits[(unit >> 8) & 0xF],
                               hexDigits[(unit >> 4) & 0xF],
                               hexDigits[unit & 0xF]};
        AppendAscii(out, escape, 6);
    };
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // Runs of plain characters go in with one append.
        std::size_t end = i;
        while (end < size && plain(unitOf(text[end]))) {
            ++end;
        }
        AppendPlain(out, text.data() + i, end - i);
        if (end == size) {
            return;
        }
        const wchar_t ch = text[end];
        const unsigned long c = unitOf(ch);
        i = end + 1;
        switch (ch) {
        case L'\b': AppendAscii(out, "\\b", 2); continue;
        case L'\f': AppendAscii(out, "\\f", 2); continue;
        case L'\n': AppendAscii(out, "\\n", 2); continue;
        case L'\r': AppendAscii(out, "\\r", 2); continue;
        case L'\t': AppendAscii(out, "\\t", 2); continue;
        case L'/': AppendAscii(out, "\\/", 2); continue;
        case L'"': AppendAscii(out, "\\\"", 2); continue;
        case L'\\': AppendAscii(out, "\\\\", 2); continue;
        default: break;
        }
        if (c > 0xFFFF && c <= 0x10FFFF) {
            const unsigned long v = c - 0x10000;
            appendUnicodeEscape(0xD800 + (v >> 10));
            appendUnicodeEscape(0xDC00 + (v & 0x3FF));
        } else {
            appendUnicodeEscape(c > 0xFFFF ? 0xFFFF : c);
        }
    }
}

}  // namespace JsonEscapeDetail

// Appends text to out as the inside of a JSON string, as
// boost::property_tree::write_json escapes it: U+0020 to U+00FF as they
// are, except the quote, the slash and the backslash; the short escapes for
// backspace, form feed, line feed, carriage return and tab; every other
// character as a \u escape. A character beyond the Basic Multilingual Plane
// is written as its UTF-16 surrogate pair ("\uD83D\uDE00"), where the Boost
// writer clamps it to "\uFFFF" (wchar_t 32 bits wide) and loses it; a value
// above U+10FFFF, which no text holds, is written as "\uFFFF".
inline void AppendJsonEscaped(std::wstring& out, std::wstring_view text)
{
    JsonEscapeDetail::AppendEscaped(out, text);
}

// The same, appended as UTF-8: what AppendJsonEscaped writes holds no
// character above U+00FF, each one or two bytes here.
inline void AppendJsonEscapedUtf8(std::string& out, std::wstring_view text)
{
    JsonEscapeDetail::AppendEscaped(out, text);
}

// The pieces of WriteJsonText, below.
namespace JsonWriterDetail {

// As boost::property_tree::write_json reports a tree it cannot write.
[[noreturn]] inline void ThrowUnrepresentable()
{
    throw boost::property_tree::json_parser::json_parser_error(
        "ptree contains data that cannot be represented in JSON format", std::string(), 0);
}

inline bool IsRepresentable(const boost::property_tree::wptree& tree, int depth)
{
    if (depth == 0 && !tree.data().empty()) {
        return false;
    }
    if (!tree.data().empty() && !tree.empty()) {
        return false;
    }
    for (const auto& child : tree) {
        if (!IsRepresentable(child.second, depth + 1)) {
            return false;
        }
    }
    return true;
}

inline void Write(std::wstring& out, const boost::property_tree::wptree& tree, int indent, bool pretty)
{
    if (indent > 0 && tree.empty()) {
        out += L'"';
        AppendJsonEscaped(out, tree.data());
        out += L'"';
        return;
    }
    bool isArray = indent > 0;
    if (isArray) {
        for (const auto& child : tree) {
            if (!child.first.empty()) {
                isArray = false;
                break;
            }
        }
    }
    out += isArray ? L'[' : L'{';
    if (pretty) {
        out += L'\n';
    }
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        if (pretty) {
            out.append(static_cast<std::size_t>(4 * (indent + 1)), L' ');
        }
        if (!isArray) {
            out += L'"';
            AppendJsonEscaped(out, it->first);
            out += L"\":";
            if (pretty) {
                out += L' ';
            }
        }
        Write(out, it->second, indent + 1, pretty);
        if (std::next(it) != tree.end()) {
            out += L',';
        }
        if (pretty) {
            out += L'\n';
        }
    }
    if (pretty) {
        out.append(static_cast<std::size_t>(4 * indent), L' ');
    }
    out += isArray ? L']' : L'}';
}

}  // namespace JsonWriterDetail

// The JSON text of tree exactly as boost::property_tree::write_json writes
// it (every leaf a string, a node without children the empty string, pretty
// printing with four blanks, a line break at the end), with one difference:
// strings are escaped by AppendJsonEscaped, which keeps characters beyond
// the Basic Multilingual Plane. With lineBreak false the final line break is
// left out (for one-line messages). Throws
// boost::property_tree::json_parser_error, as that writer does, for a tree
// that JSON cannot represent (a root with a value, a node with both a value
// and children).
inline std::wstring WriteJsonText(const boost::property_tree::wptree& tree, bool pretty, bool lineBreak = true)
{
    if (!JsonWriterDetail::IsRepresentable(tree, 0)) {
        JsonWriterDetail::ThrowUnrepresentable();
    }
    std::wstring out;
    JsonWriterDetail::Write(out, tree, 0, pretty);
    if (lineBreak) {
        out += L'\n';
    }
    return out;
}

}  // namespace Halvex::Utilities
