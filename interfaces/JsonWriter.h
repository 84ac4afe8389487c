#pragma once

#include <boost/property_tree/json_parser/error.hpp>
#include <boost/property_tree/ptree.hpp>

#include <string>
#include <utility>

namespace Halvex::Utilities {

// The pieces of WriteJsonText, below.
namespace JsonWriterDetail {

inline void AppendUnicodeEscape(std::wstring& out, unsigned long unit)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    out += L'\\';
    out += L'u';
    out += static_cast<wchar_t>(hexDigits[(unit >> 12) & 0xF]);
    out += static_cast<wchar_t>(hexDigits[(unit >> 8) & 0xF]);
    out += static_cast<wchar_t>(hexDigits[(unit >> 4) & 0xF]);
    out += static_cast<wchar_t>(hexDigits[unit & 0xF]);
}

inline void AppendEscaped(std::wstring& out, const std::wstring& text)
{
    for (wchar_t ch : text) {
        const auto c = static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(ch));
        if (c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x2E) || (c >= 0x30 && c <= 0x5B) ||
            (c >= 0x5D && c <= 0xFF)) {
            out += ch;
        } else if (ch == L'\b') {
            out += L"\\b";
        } else if (ch == L'\f') {
            out += L"\\f";
        } else if (ch == L'\n') {
            out += L"\\n";
        } else if (ch == L'\r') {
            out += L"\\r";
        } else if (ch == L'\t') {
            out += L"\\t";
        } else if (ch == L'/') {
            out += L"\\/";
        } else if (ch == L'"') {
            out += L"\\\"";
        } else if (ch == L'\\') {
            out += L"\\\\";
        } else if (c > 0xFFFF && c <= 0x10FFFF) {
            const unsigned long v = c - 0x10000;
            AppendUnicodeEscape(out, 0xD800 + (v >> 10));
            AppendUnicodeEscape(out, 0xDC00 + (v & 0x3FF));
        } else {
            AppendUnicodeEscape(out, c > 0xFFFF ? 0xFFFF : c);
        }
    }
}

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
        AppendEscaped(out, tree.data());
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
            AppendEscaped(out, it->first);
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
// a character beyond the Basic Multilingual Plane is written as its UTF-16
// surrogate pair ("\uD83D\uDE00"). The Boost writer clamps such a character
// to "\uFFFF" where wchar_t is 32 bits wide, which loses it. With lineBreak
// false the final line break is left out (for one-line messages). Throws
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

// The text WriteJsonText(root, true) gives for a root whose one member,
// named member, is a list, written one element at a time: a long list never
// has to be whole in one tree. An empty list is written as the empty string,
// as the tree writer writes a node without children. Append throws
// json_parser_error, leaving the text as it was, for an element that JSON
// cannot represent.
class JsonListDocumentWriter {
public:
    explicit JsonListDocumentWriter(const std::wstring& member) : text(L"{\n    \"")
    {
        JsonWriterDetail::AppendEscaped(text, member);
        text += L"\": ";
    }

    void Append(const boost::property_tree::wptree& element)
    {
        if (!JsonWriterDetail::IsRepresentable(element, 1)) {
            JsonWriterDetail::ThrowUnrepresentable();
        }
        text += empty ? L"[\n" : L",\n";
        text.append(8, L' ');
        JsonWriterDetail::Write(text, element, 2, true);
        empty = false;
    }

    // The document, ending in a line break; the writer is spent.
    std::wstring Finish()
    {
        text += empty ? L"\"\"" : L"\n    ]";
        text += L"\n}\n";
        return std::move(text);
    }

private:
    std::wstring text;
    bool empty = true;
};

}  // namespace Halvex::Utilities
