/*
 * Converts wide text, one code point per element, to UTF-8 and back, strictly for text and without
 * loss for paths read from the system. Both decoders share Decode, whose flag chooses between
 * refusing an invalid byte and carrying it as a code point from U+DC80 to U+DCFF. Those lie among
 * the surrogates, which ToUtf8 refuses, so PathToSystem picks them out itself and passes only the
 * text between them to ToUtf8.
 */
#include "Utf8.h"

namespace Halvex::Platform {

std::optional<std::string> ToUtf8(const std::wstring& wide)
{
    std::string out;
    out.reserve(wide.size());
    for (const wchar_t ch : wide) {
        const auto cp = static_cast<char32_t>(ch);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                return std::nullopt;
            }
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x110000) {
            // U+1F600 becomes F0 9F 98 80: the top three bits go in the lead byte, then six bits
            // in each of the others.
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

namespace {

constexpr char32_t escapedByteBase = 0xDC00;

// Decodes narrow; an invalid byte ends the decoding, or, with escapeInvalid,
// becomes U+DC00 plus the byte (always 0x80 or above, so never a valid
// character's form).
std::optional<std::wstring> Decode(const std::string& narrow, bool escapeInvalid)
{
    std::wstring out;
    out.reserve(narrow.size());
    for (std::size_t i = 0; i < narrow.size();) {
        // Takes one byte only, so decoding resumes at the very next one: E2 82 41 gives U+DCE2,
        // U+DC82, then 'A'.
        const auto escapeOrFail = [&]() -> bool {
            if (!escapeInvalid) {
                return false;
            }
            out += static_cast<wchar_t>(escapedByteBase + static_cast<unsigned char>(narrow[i]));
            ++i;
            return true;
        };
        const auto lead = static_cast<unsigned char>(narrow[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        // The smallest code point that needs this length. It rejects overlong forms such as C0 AF,
        // which would decode to 0x2F, a slash.
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
            minimum = 0x10000;
        }
        // A length of 0 means the byte cannot start a character. The size test keeps the loop
        // below from reading past the end.
        bool valid = length != 0 && narrow.size() - i >= length;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(narrow[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Refusing encoded surrogates also keeps escapes unambiguous: ED B2 80 would decode to
        // U+DC80, the escape of a lone byte 80.
        valid = valid && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!valid) {
            if (!escapeOrFail()) {
                return std::nullopt;
            }
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += length;
    }
    return out;
}

}  // namespace

std::optional<std::wstring> FromUtf8(const std::string& narrow)
{
    return Decode(narrow, false);
}

std::wstring PathFromSystem(const std::string& path)
{
    // With escapeInvalid set, Decode has no path to an empty optional, so the dereference holds.
    return *Decode(path, true);
}

std::optional<std::string> PathToSystem(const std::wstring& path)
{
    std::string out;
    std::wstring run;
    for (const wchar_t ch : path) {
        const auto cp = static_cast<char32_t>(ch);
        // U+DC00 to U+DC7F are no escapes; they join the run and make ToUtf8 fail.
        if (cp >= escapedByteBase + 0x80 && cp <= escapedByteBase + 0xFF) {
            // The pending text must go out before the raw byte to keep the order.
            const auto encoded = ToUtf8(run);
            if (!encoded) {
                return std::nullopt;
            }
            out += *encoded;
            run.clear();
            out += static_cast<char>(cp - escapedByteBase);
        } else {
            run += ch;
        }
    }
    // Encodes what follows the last escape, or the whole path when there was none.
    const auto encoded = ToUtf8(run);
    if (!encoded) {
        return std::nullopt;
    }
    return out + *encoded;
}

}  // namespace Halvex::Platform
