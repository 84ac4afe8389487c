/*
 * Builds a tree of JSON values and writes it as indented UTF-8 text. The factory functions set the
 * kind and the one field that goes with it, Push and Add extend arrays and objects, and Text has
 * Write walk the tree into a wide string that is converted once at the end.
 */
#include "JsonOutput.h"

#include "StringUtilities.h"
#include "TextSafety.h"

#include <cwchar>

namespace Halvex::Host {

namespace {

void AppendEscape(std::wstring& out, unsigned unit)
{
    // Room for the backslash, the u, four digits and the terminator; the mask keeps the number to
    // four digits.
    wchar_t escape[8];
    std::swprintf(escape, 8, L"\\u%04X", unit & 0xFFFF);
    out += escape;
}

void AppendString(std::wstring& out, const std::wstring& text)
{
    out += L'"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Made unsigned at its own width first, so that a negative wchar_t is not taken for a
        // small unit: it ends up above 0x10FFFF or in its 16-bit range.
        const auto unit = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
        const bool highSurrogate = unit >= 0xD800 && unit <= 0xDBFF;
        const bool pairFollows = highSurrogate && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pairFollows) {
            // A surrogate pair where wchar_t is 16 bits wide: one character.
            out += text[i];
            // Steps over the low half, which would otherwise be seen as a lone surrogate next time
            // round.
            out += text[++i];
        } else if (unit == U'"') {
            out += L"\\\"";
        } else if (unit == U'\\') {
            out += L"\\\\";
        } else if (unit == U'\n') {
            out += L"\\n";
        } else if (unit == U'\t') {
            // JSON demands escapes only for the quote, the backslash and units below 0x20. The
            // others here are escaped as well, and a parser reads back the same character.
            out += L"\\t";
        } else if (unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029 ||
                   IsBidirectionalControl(static_cast<wchar_t>(unit))) {
            AppendEscape(out, unit);
        } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) {
            // A lone surrogate or no code point at all: the replacement
            // character, since UTF-8 cannot carry it.
            AppendEscape(out, 0xFFFD);
        } else {
            out += text[i];
        }
    }
    out += L'"';
}

void Indent(std::wstring& out, int depth)
{
    out += L'\n';
    out.append(static_cast<std::size_t>(depth) * 2, L' ');
}

}  // namespace

JsonValue JsonValue::Null()
{
    return JsonValue();
}

JsonValue JsonValue::Bool(bool value)
{
    JsonValue result;
    result.kind = Kind::Bool;
    result.flag = value;
    return result;
}

JsonValue JsonValue::String(std::wstring value)
{
    JsonValue result;
    result.kind = Kind::String;
    result.text = std::move(value);
    return result;
}

JsonValue JsonValue::Array(std::vector<JsonValue> elements)
{
    JsonValue result;
    result.kind = Kind::Array;
    result.elements = std::move(elements);
    return result;
}

JsonValue JsonValue::Object(std::vector<std::pair<std::string, JsonValue>> members)
{
    JsonValue result;
    result.kind = Kind::Object;
    result.members = std::move(members);
    return result;
}

// Does nothing unless the value is an array, so start from Array({}), not Null().
void JsonValue::Push(JsonValue element)
{
    if (kind == Kind::Array) {
        elements.push_back(std::move(element));
    }
}

// Ignored on anything but an object. Keys are not compared: adding one twice writes it twice.
void JsonValue::Add(std::string key, JsonValue value)
{
    if (kind == Kind::Object) {
        members.emplace_back(std::move(key), std::move(value));
    }
}

std::string JsonValue::Text() const
{
    std::wstring out;
    Write(out, 0);
    return Utilities::StringUtilities::ToUtf8(out);
}

// depth is the level of the line the value starts on; its contents go one deeper and its closing
// bracket returns to depth. At depth 0 an object's members are indented by two spaces, and the
// elements of an array within it by four.
void JsonValue::Write(std::wstring& out, int depth) const
{
    switch (kind) {
    case Kind::Null:
        out += L"null";
        return;
    case Kind::Bool:
        out += flag ? L"true" : L"false";
        return;
    case Kind::String:
        AppendString(out, text);
        return;
    case Kind::Array:
        // Without this an empty array would be spread over two lines.
        if (elements.empty()) {
            out += L"[]";
            return;
        }
        out += L'[';
        for (std::size_t i = 0; i < elements.size(); ++i) {
            out += i == 0 ? L"" : L",";
            Indent(out, depth + 1);
            elements[i].Write(out, depth + 1);
        }
        Indent(out, depth);
        out += L']';
        return;
    case Kind::Object:
        if (members.empty()) {
            out += L"{}";
            return;
        }
        out += L'{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            out += i == 0 ? L"" : L",";
            Indent(out, depth + 1);
            // Widens the key byte by byte, so keys are to be ASCII; values have no such limit.
            AppendString(out, std::wstring(members[i].first.begin(), members[i].first.end()));
            out += L": ";
            members[i].second.Write(out, depth + 1);
        }
        Indent(out, depth);
        out += L'}';
        return;
    }
}

}  // namespace Halvex::Host
