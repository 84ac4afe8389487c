/*
 * Turns the bytes of a settings file into sections of keys and values, and answers lookups in
 * them. ParseIniFile decodes the bytes and parses the text; IniFile::Load gets such parsed content
 * through the process-wide IniFileCache, and ReadString searches it. Section and key names are
 * lowered both when stored and when looked up, so their case does not matter. Parsed content is
 * shared and const, because the cache and several IniFile objects may hold the same one.
 */
#include "IniFile.h"

#include "IniFileCache.h"
#include "IniFileContent.h"
#include "StringUtilities.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Halvex::Utilities {

namespace {

// Line ends are not blanks here; Parse has already split on them.
bool IsBlank(wchar_t ch)
{
    return ch == L' ' || ch == L'\t' || ch == L'\v' || ch == L'\f';
}

// The part of text[first, last) without blanks at either end.
std::wstring_view Trimmed(const std::wstring& text, std::size_t first, std::size_t last)
{
    while (first < last && IsBlank(text[first])) {
        ++first;
    }
    while (last > first && IsBlank(text[last - 1])) {
        --last;
    }
    return std::wstring_view(text.data() + first, last - first);
}

// Storing and looking up must both go through this, or names with capitals would not be found.
std::wstring Folded(std::wstring_view text)
{
    std::wstring folded(text);
    StringUtilities::ToLower(folded);
    return folded;
}

// Gives nothing for an odd number of bytes or an unpaired surrogate, so a damaged file is refused
// as a whole. start must not exceed the size, or the subtraction would wrap.
std::optional<std::wstring> DecodeUtf16Le(const std::string& bytes, std::size_t start)
{
    if ((bytes.size() - start) % 2 != 0) {
        return std::nullopt;
    }
    std::wstring text;
    text.reserve((bytes.size() - start) / 2);
    auto unitAt = [&bytes](std::size_t i) {
        // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the
        // upper bits.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    };
    for (std::size_t i = start; i < bytes.size(); i += 2) {
        const std::uint32_t unit = unitAt(i);
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 2 >= bytes.size()) {
                return std::nullopt;
            }
            const std::uint32_t low = unitAt(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            if constexpr (sizeof(wchar_t) == 2) {
                text += static_cast<wchar_t>(unit);
                text += static_cast<wchar_t>(low);
            } else {
                // One wide character holds the whole code point where wchar_t is wider than 16
                // bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                text += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            }
            i += 2;
        } else {
            text += static_cast<wchar_t>(unit);
        }
    }
    return text;
}

// Text without a byte order mark is read as UTF-8. The UTF-8 mark is erased from the caller's
// bytes, since left in place it would stick to the first line and hide a section header there.
std::optional<std::wstring> DecodeText(std::string& bytes)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        return DecodeUtf16Le(bytes, 2);
    }
    const bool utf8Bom = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
                         static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF;
    if (utf8Bom) {
        bytes.erase(0, 3);
    }
    try {
        return StringUtilities::FromUtf8(bytes);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// Works on positions in the decoded text: a line costs no copy, and only
// the names and values kept are made into strings (and lowered) once.
void Parse(const std::wstring& text, IniFileContent& content)
{
    std::map<std::wstring, std::wstring>* section = nullptr;
    const std::size_t size = text.size();
    std::size_t lineStart = 0;
    // Reaching size itself lets a last line without a line end be read. "\r\n" yields an extra
    // empty line, which is skipped.
    while (lineStart <= size) {
        std::size_t lineEnd = lineStart;
        while (lineEnd < size && text[lineEnd] != L'\r' && text[lineEnd] != L'\n') {
            ++lineEnd;
        }
        const std::wstring_view line = Trimmed(text, lineStart, lineEnd);
        const std::size_t first = static_cast<std::size_t>(line.data() - text.data());
        // Moved on before the checks below, whose continue would otherwise repeat the same line
        // forever.
        lineStart = lineEnd + 1;

        if (line.empty() || line[0] == L';' || line[0] == L'#') {
            continue;
        }
        if (line[0] == L'[') {
            const std::size_t close = line.find(L']');
            const std::size_t nameEnd = close == std::wstring_view::npos ? line.size() : close;
            // Without a "]" the rest of the line is the name, and text after a "]" is ignored. A
            // section that appears again adds to the first one.
            section = &content.sections[Folded(Trimmed(text, first + 1, first + nameEnd))];
            continue;
        }
        // Only the first "=" divides: "a=b=c" is key "a" with value "b=c". A ";" later in the line
        // stays part of the value.
        const std::size_t equals = line.find(L'=');
        // Lines outside any section, and lines that are no "key=value", are
        // not entries.
        if (section == nullptr || equals == std::wstring_view::npos) {
            continue;
        }
        std::wstring key = Folded(Trimmed(text, first, first + equals));
        if (key.empty()) {
            continue;
        }
        // The first of duplicate keys wins; a later one builds no value.
        section->try_emplace(std::move(key), Trimmed(text, first + equals + 1, first + line.size()));
    }
}

// Stands in for content when no file is loaded, so that content is never null and ReadString needs
// no check.
const std::shared_ptr<const IniFileContent>& NothingLoaded()
{
    static const std::shared_ptr<const IniFileContent> nothing = std::make_shared<IniFileContent>();
    return nothing;
}

}  // namespace

// Null means the bytes are not valid text; valid text without entries gives content with no
// sections.
std::shared_ptr<const IniFileContent> ParseIniFile(std::string& bytes)
{
    const std::optional<std::wstring> text = DecodeText(bytes);
    if (!text) {
        return nullptr;
    }
    auto content = std::make_shared<IniFileContent>();
    Parse(*text, *content);
    return content;
}

IniFile::IniFile() : content(NothingLoaded()) {}

IniFile::~IniFile() = default;

bool IniFile::Load(const std::wstring& path)
{
    // Reset first, so a failed load leaves no values from an earlier file behind.
    content = NothingLoaded();
    std::shared_ptr<const IniFileContent> loaded = IniFileCache::Shared().Load(path);
    if (!loaded) {
        return false;
    }
    content = std::move(loaded);
    return true;
}

// The default is for a missing section or key only; a key with nothing after its "=" returns an
// empty string.
std::wstring IniFile::ReadString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& defaultValue)
{
    const auto foundSection = content->sections.find(Folded(section));
    if (foundSection == content->sections.end()) {
        return defaultValue;
    }
    const auto foundKey = foundSection->second.find(Folded(key));
    if (foundKey == foundSection->second.end()) {
        return defaultValue;
    }
    return foundKey->second;
}

}  // namespace Halvex::Utilities
