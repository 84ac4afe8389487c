#include "IniFile.h"

#include "StringUtilities.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Halvex::Utilities {

namespace {

// Settings files are small; the cap keeps a wrong path (a huge log, a
// device) from eating the process's memory.
constexpr std::uintmax_t maximumFileSize = std::uintmax_t{16} << 20;

const wchar_t* const blanks = L" \t\v\f";

std::wstring Trim(const std::wstring& text)
{
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::wstring Fold(std::wstring text)
{
    StringUtilities::ToLower(text);
    return text;
}

std::optional<std::string> ReadWholeFile(const std::wstring& path)
{
    std::string narrowPath;
    try {
        narrowPath = StringUtilities::ToUtf8(path);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    // The system would end the path at a NUL and open some other file.
    if (narrowPath.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::error_code error;
    // A FIFO or a device would block or never end; only plain files are read.
    if (narrowPath.empty() || !std::filesystem::is_regular_file(narrowPath, error) || error) {
        return std::nullopt;
    }
    std::ifstream stream(narrowPath, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[8192];
    while (stream) {
        stream.read(buffer, sizeof buffer);
        bytes.append(buffer, static_cast<std::size_t>(stream.gcount()));
        if (bytes.size() > maximumFileSize) {
            return std::nullopt;
        }
    }
    if (stream.bad()) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::wstring> DecodeUtf16Le(const std::string& bytes, std::size_t start)
{
    if ((bytes.size() - start) % 2 != 0) {
        return std::nullopt;
    }
    std::wstring text;
    text.reserve((bytes.size() - start) / 2);
    auto unitAt = [&bytes](std::size_t i) {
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
            text += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else {
            text += static_cast<wchar_t>(unit);
        }
    }
    return text;
}

std::optional<std::wstring> DecodeText(const std::string& bytes)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        return DecodeUtf16Le(bytes, 2);
    }
    const bool utf8Bom = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
                         static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF;
    try {
        return StringUtilities::FromUtf8(utf8Bom ? bytes.substr(3) : bytes);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

}  // namespace

// Sections and keys are held under their lowercase form, which is how they
// match without regard to case.
class IniFileContent {
public:
    std::map<std::wstring, std::map<std::wstring, std::wstring>> sections;
};

namespace {

void Parse(const std::wstring& text, IniFileContent& content)
{
    std::map<std::wstring, std::wstring>* section = nullptr;
    std::size_t lineStart = 0;
    while (lineStart <= text.size()) {
        std::size_t lineEnd = text.find_first_of(L"\r\n", lineStart);
        if (lineEnd == std::wstring::npos) {
            lineEnd = text.size();
        }
        const std::wstring line = Trim(text.substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;

        if (line.empty() || line[0] == L';' || line[0] == L'#') {
            continue;
        }
        if (line[0] == L'[') {
            const std::size_t close = line.find(L']');
            const std::size_t nameEnd = close == std::wstring::npos ? line.size() : close;
            section = &content.sections[Fold(Trim(line.substr(1, nameEnd - 1)))];
            continue;
        }
        const std::size_t equals = line.find(L'=');
        // Lines outside any section, and lines that are no "key=value", are
        // not entries.
        if (section == nullptr || equals == std::wstring::npos) {
            continue;
        }
        std::wstring key = Fold(Trim(line.substr(0, equals)));
        if (key.empty()) {
            continue;
        }
        section->emplace(std::move(key), Trim(line.substr(equals + 1)));
    }
}

}  // namespace

IniFile::IniFile() : content(std::make_unique<IniFileContent>()) {}

IniFile::~IniFile() = default;

bool IniFile::Load(const std::wstring& path)
{
    content = std::make_unique<IniFileContent>();
    const std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) {
        return false;
    }
    const std::optional<std::wstring> text = DecodeText(*bytes);
    if (!text) {
        return false;
    }
    auto loaded = std::make_unique<IniFileContent>();
    Parse(*text, *loaded);
    content = std::move(loaded);
    return true;
}

std::wstring IniFile::ReadString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& defaultValue)
{
    const auto foundSection = content->sections.find(Fold(section));
    if (foundSection == content->sections.end()) {
        return defaultValue;
    }
    const auto foundKey = foundSection->second.find(Fold(key));
    if (foundKey == foundSection->second.end()) {
        return defaultValue;
    }
    return foundKey->second;
}

}  // namespace Halvex::Utilities
