#include "JsonReader.h"

#include "JsonWriter.h"
#include "Sodium.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Halvex::Utilities {

namespace {

using boost::property_tree::wptree;

bool IsBlank(wchar_t ch)
{
    return ch == L' ' || ch == L'\t' || ch == L'\n' || ch == L'\r';
}

int HexValue(wchar_t ch)
{
    if (ch >= L'0' && ch <= L'9') {
        return ch - L'0';
    }
    if (ch >= L'A' && ch <= L'F') {
        return ch - L'A' + 10;
    }
    if (ch >= L'a' && ch <= L'f') {
        return ch - L'a' + 10;
    }
    return -1;
}

bool IsHighSurrogate(unsigned unit)
{
    return (unit & 0xFC00) == 0xD800;
}

bool IsLowSurrogate(unsigned unit)
{
    return (unit & 0xFC00) == 0xDC00;
}

// Builds the tree. Boost's tree has only copying insertion, and each node
// owns a separately allocated child index, so a child is appended empty and
// then filled in place; a whole document is never copied.
class TreeBuilder {
public:
    using Node = wptree;

    void BeginObject(Node&) {}
    Node& Member(Node& parent, std::wstring_view key, int)
    {
        return parent.push_back(wptree::value_type(std::wstring(key), wptree()))->second;
    }
    void EndObject(Node&) {}
    void BeginArray(Node&) {}
    Node& Element(Node& parent, int) { return parent.push_back(emptyElement)->second; }
    void EndArray(Node&) {}
    // A string, word or number is read into this, then ended.
    std::wstring& Text(Node& node) { return node.data(); }
    void EndText(Node&) {}
    // A string without escapes, as it stands in the text.
    void PlainText(Node& node, std::wstring_view text) { node.data().assign(text); }

private:
    const wptree::value_type emptyElement{std::wstring(), wptree()};
};

// Writes the compact text WriteJsonText gives for the tree TreeBuilder
// would build, the object standing one level below the root of its text
// (as a message's payload does): an object or array without members is
// the empty string, every value a string. An object whose members all have
// the empty key, which the tree writer writes as an array, is left to the
// tree: Unwritable() then says so.
class CompactWriter {
public:
    struct Node {
        std::size_t start = 0;
        std::size_t members = 0;
        bool anyKey = false;
    };

    explicit CompactWriter(int maxDepth) : frames(static_cast<std::size_t>(maxDepth) + 2) {}

    void Reserve(std::size_t bytes) { out.reserve(bytes); }
    void BeginObject(Node& node) { Begin(node, '{'); }
    Node& Member(Node& parent, std::wstring_view key, int depth)
    {
        if (parent.members++ > 0) {
            out += ',';
        }
        out += '"';
        AppendJsonEscapedUtf8(out, key);
        out += "\":";
        parent.anyKey = parent.anyKey || !key.empty();
        if (depth == 1) {
            topKeys.emplace_back(key);
        }
        return frames[static_cast<std::size_t>(depth)];
    }
    void EndObject(Node& node)
    {
        if (node.members > 0 && !node.anyKey) {
            unwritable = true;
        }
        End(node, '}');
    }
    void BeginArray(Node& node) { Begin(node, '['); }
    Node& Element(Node& parent, int depth)
    {
        if (parent.members++ > 0) {
            out += ',';
        }
        return frames[static_cast<std::size_t>(depth)];
    }
    void EndArray(Node& node) { End(node, ']'); }
    std::wstring& Text(Node&)
    {
        scratch.clear();
        return scratch;
    }
    void EndText(Node& node) { PlainText(node, scratch); }
    void PlainText(Node&, std::wstring_view text)
    {
        out += '"';
        AppendJsonEscapedUtf8(out, text);
        out += '"';
    }

    bool Unwritable() const { return unwritable; }
    std::string& Text() { return out; }
    std::vector<std::wstring>& TopKeys() { return topKeys; }

private:
    void Begin(Node& node, char open)
    {
        node = Node();
        node.start = out.size();
        out += open;
    }
    void End(Node& node, char close)
    {
        if (node.members == 0) {
            out.resize(node.start);
            out += "\"\"";
        } else {
            out += close;
        }
    }

    std::string out;
    std::wstring scratch;
    std::vector<Node> frames;
    std::vector<std::wstring> topKeys;
    bool unwritable = false;
};

// One pass over the text, each value handed to the builder as it is read.
template <class Builder>
class Reader {
public:
    using Node = typename Builder::Node;

    Reader(const std::wstring& json, int depthLimit, Builder& output)
        : text(json), size(json.size()), maxDepth(depthLimit), builder(output)
    {
    }

    void ReadDocument(Node& root)
    {
        SkipBlanks();
        if (pos == size) {
            throw std::invalid_argument("JSON text is empty");
        }
        if (text[pos] != L'{') {
            throw std::invalid_argument("JSON text is not an object");
        }
        ReadObject(root, 1);
        SkipBlanks();
        if (pos != size) {
            Fail("text after the end of the object");
        }
    }

private:
    [[noreturn]] void Fail(const char* what) const
    {
        std::size_t line = 1;
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < pos && i < size; ++i) {
            if (text[i] == L'\n') {
                ++line;
                lineStart = i + 1;
            }
        }
        throw std::invalid_argument("invalid JSON text at line " + std::to_string(line) + ", column " +
                                    std::to_string(pos - lineStart + 1) + ": " + what);
    }

    void SkipBlanks()
    {
        while (pos < size && IsBlank(text[pos])) {
            ++pos;
        }
    }

    // The next character, which must be expected, is consumed.
    void Expect(wchar_t expected, const char* what)
    {
        if (pos == size || text[pos] != expected) {
            Fail(what);
        }
        ++pos;
    }

    void EnterLevel(int depth) const
    {
        // The tree's copy and destruction recurse once per level too, so
        // the limit protects more than this reader's own stack.
        if (depth > maxDepth) {
            throw std::invalid_argument("JSON text nests deeper than " + std::to_string(maxDepth) + " levels");
        }
    }

    void ReadValue(Node& node, int depth)
    {
        if (pos == size) {
            Fail("expected a value");
        }
        switch (text[pos]) {
        case L'{':
            ReadObject(node, depth + 1);
            return;
        case L'[':
            ReadArray(node, depth + 1);
            return;
        case L'"':
            if (const std::size_t length = PlainStringLength(); length != std::wstring::npos) {
                builder.PlainText(node, std::wstring_view(text.data() + pos + 1, length));
                pos += length + 2;
                return;
            }
            ReadString(builder.Text(node));
            builder.EndText(node);
            return;
        case L't':
            ReadWord(L"true", "expected 'true'", builder.Text(node));
            builder.EndText(node);
            return;
        case L'f':
            ReadWord(L"false", "expected 'false'", builder.Text(node));
            builder.EndText(node);
            return;
        case L'n':
            ReadWord(L"null", "expected 'null'", builder.Text(node));
            builder.EndText(node);
            return;
        default:
            if (text[pos] == L'-' || (text[pos] >= L'0' && text[pos] <= L'9')) {
                ReadNumber(builder.Text(node));
                builder.EndText(node);
                return;
            }
            Fail("expected a value");
        }
    }

    void ReadObject(Node& node, int depth)
    {
        EnterLevel(depth);
        builder.BeginObject(node);
        ++pos;
        SkipBlanks();
        if (pos < size && text[pos] == L'}') {
            ++pos;
            builder.EndObject(node);
            return;
        }
        for (;;) {
            if (pos == size || text[pos] != L'"') {
                Fail("expected a key string");
            }
            std::wstring_view key;
            if (const std::size_t length = PlainStringLength(); length != std::wstring::npos) {
                key = std::wstring_view(text.data() + pos + 1, length);
                pos += length + 2;
            } else {
                keyBuffer.clear();
                ReadString(keyBuffer);
                key = keyBuffer;
            }
            SkipBlanks();
            Expect(L':', "expected ':'");
            SkipBlanks();
            Node& child = builder.Member(node, key, depth);
            ReadValue(child, depth);
            SkipBlanks();
            if (pos < size && text[pos] == L',') {
                ++pos;
                SkipBlanks();
                continue;
            }
            Expect(L'}', "expected '}' or ','");
            builder.EndObject(node);
            return;
        }
    }

    void ReadArray(Node& node, int depth)
    {
        EnterLevel(depth);
        builder.BeginArray(node);
        ++pos;
        SkipBlanks();
        if (pos < size && text[pos] == L']') {
            ++pos;
            builder.EndArray(node);
            return;
        }
        for (;;) {
            Node& child = builder.Element(node, depth);
            ReadValue(child, depth);
            SkipBlanks();
            if (pos < size && text[pos] == L',') {
                ++pos;
                SkipBlanks();
                continue;
            }
            Expect(L']', "expected ']' or ','");
            builder.EndArray(node);
            return;
        }
    }

    void ReadWord(const wchar_t* word, const char* what, std::wstring& out)
    {
        for (const wchar_t* ch = word; *ch != L'\0'; ++ch) {
            Expect(*ch, what);
        }
        out = word;
    }

    void ReadDigits()
    {
        while (pos < size && text[pos] >= L'0' && text[pos] <= L'9') {
            ++pos;
        }
    }

    bool AtDigit() const { return pos < size && text[pos] >= L'0' && text[pos] <= L'9'; }

    // Numbers stay the text they were written as.
    void ReadNumber(std::wstring& out)
    {
        const std::size_t start = pos;
        if (text[pos] == L'-') {
            ++pos;
            if (!AtDigit()) {
                Fail("expected digits after '-'");
            }
        }
        if (text[pos] == L'0') {
            ++pos;
        } else {
            ReadDigits();
        }
        if (pos < size && text[pos] == L'.') {
            ++pos;
            if (!AtDigit()) {
                Fail("expected a digit after '.'");
            }
            ReadDigits();
        }
        if (pos < size && (text[pos] == L'e' || text[pos] == L'E')) {
            ++pos;
            if (pos < size && (text[pos] == L'+' || text[pos] == L'-')) {
                ++pos;
            }
            if (!AtDigit()) {
                Fail("expected a digit in the exponent");
            }
            ReadDigits();
        }
        out.assign(text, start, pos - start);
    }

    unsigned ReadHexQuad()
    {
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = pos < size ? HexValue(text[pos]) : -1;
            if (digit < 0) {
                Fail("invalid escape sequence");
            }
            unit = unit * 16 + static_cast<unsigned>(digit);
            ++pos;
        }
        return unit;
    }

    void ReadEscape(std::wstring& out)
    {
        if (pos == size) {
            Fail("invalid escape sequence");
        }
        const wchar_t ch = text[pos++];
        switch (ch) {
        case L'"':
        case L'\\':
        case L'/':
            out += ch;
            return;
        case L'b':
            out += L'\b';
            return;
        case L'f':
            out += L'\f';
            return;
        case L'n':
            out += L'\n';
            return;
        case L'r':
            out += L'\r';
            return;
        case L't':
            out += L'\t';
            return;
        case L'u':
            break;
        default:
            --pos;
            Fail("invalid escape sequence");
        }
        unsigned codePoint = ReadHexQuad();
        if (IsLowSurrogate(codePoint)) {
            Fail("invalid code point, stray low surrogate");
        }
        if (IsHighSurrogate(codePoint)) {
            Expect(L'\\', "invalid code point, stray high surrogate");
            Expect(L'u', "expected a code point reference after a high surrogate");
            const unsigned low = ReadHexQuad();
            if (!IsLowSurrogate(low)) {
                Fail("expected a low surrogate after a high surrogate");
            }
            if constexpr (sizeof(wchar_t) == 2) {
                // UTF-16 text holds the pair as it was written.
                out += static_cast<wchar_t>(codePoint);
                out += static_cast<wchar_t>(low);
                return;
            }
            codePoint = 0x10000 + (((codePoint & 0x3FF) << 10) | (low & 0x3FF));
        }
        out += static_cast<wchar_t>(codePoint);
    }

    // The length of the string at pos (its opening quote) when it ends
    // without an escape or a control character, so that it can be taken as
    // it stands; npos otherwise.
    std::size_t PlainStringLength() const
    {
        for (std::size_t end = pos + 1; end < size; ++end) {
            const wchar_t ch = text[end];
            if (ch == L'"') {
                return end - pos - 1;
            }
            // wchar_t is signed: see ReadString. In UTF-16 text a surrogate
            // leaves the string to ReadString, which checks its pairing.
            if (ch == L'\\' || ch < 0x20 ||
                (sizeof(wchar_t) == 2 && (static_cast<unsigned>(ch) & 0xF800) == 0xD800)) {
                return std::wstring::npos;
            }
        }
        return std::wstring::npos;
    }

    // The length of the string at pos (its opening quote) as written, up to
    // its closing quote or the end of the text.
    std::size_t RawStringLength() const
    {
        std::size_t end = pos + 1;
        while (end < size && text[end] != L'"') {
            end += text[end] == L'\\' ? 2 : 1;
        }
        return std::min(end, size) - pos - 1;
    }

    // Appends the string at pos (its opening quote) to out, copying each
    // run between escapes in one go.
    void ReadString(std::wstring& out)
    {
        // Room for the whole string at once: a string that grew would leave
        // its earlier buffers, with the start of what may be a password,
        // behind in freed memory. What is decoded is never longer than the
        // text it was written as.
        out.reserve(out.size() + RawStringLength());
        ++pos;
        for (;;) {
            const std::size_t runStart = pos;
            // wchar_t is signed: values beyond the code space count as
            // control characters too, as they do for Boost's reader.
            while (pos < size && text[pos] != L'"' && text[pos] != L'\\' && text[pos] >= 0x20) {
                if constexpr (sizeof(wchar_t) == 2) {
                    // UTF-16 text: a surrogate stands only in a pair, as
                    // Boost's reader requires too.
                    const auto unit = static_cast<unsigned>(text[pos]);
                    if (IsLowSurrogate(unit) ||
                        (IsHighSurrogate(unit) &&
                         (pos + 1 == size || !IsLowSurrogate(static_cast<unsigned>(text[pos + 1]))))) {
                        Fail("invalid code sequence");
                    }
                    pos += IsHighSurrogate(unit) ? 1 : 0;
                }
                ++pos;
            }
            out.append(text, runStart, pos - runStart);
            if (pos == size) {
                Fail("unterminated string");
            }
            if (text[pos] == L'"') {
                ++pos;
                return;
            }
            if (text[pos] != L'\\') {
                Fail("control character in a string");
            }
            ++pos;
            ReadEscape(out);
        }
    }

    const std::wstring& text;
    const std::size_t size;
    const int maxDepth;
    Builder& builder;
    std::size_t pos = 0;
    std::wstring keyBuffer;
};

}  // namespace

wptree ReadJsonObject(const std::wstring& json, int maxDepth)
{
    TreeBuilder builder;
    wptree root;
    try {
        Reader<TreeBuilder>(json, maxDepth, builder).ReadDocument(root);
    } catch (...) {
        // What was read before the fault may hold a message's credentials.
        WipeTexts(root);
        throw;
    }
    return root;
}

std::optional<CompactObject> ReadJsonObjectAsCompactText(const std::wstring& json, int maxDepth)
{
    CompactWriter writer(maxDepth);
    // A pretty document loses some half of its characters to indentation.
    writer.Reserve(json.size() / 2 + 64);
    CompactWriter::Node root;
    Reader<CompactWriter>(json, maxDepth, writer).ReadDocument(root);
    if (writer.Unwritable()) {
        return std::nullopt;
    }
    CompactObject result;
    result.text.swap(writer.Text());
    result.topKeys.swap(writer.TopKeys());
    return result;
}

}  // namespace Halvex::Utilities
