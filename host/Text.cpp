/*
 * Decodes the bytes as UTF-8 in one go; if that throws, ASCII is kept and each other byte becomes
 * U+FFFD.
 */
#include "Text.h"

#include "StringUtilities.h"

#include <exception>

namespace Halvex::Host {

std::wstring WideFromSystem(const std::string& bytes)
{
    try {
        return Utilities::StringUtilities::FromUtf8(bytes);
    } catch (const std::exception&) {
        // Valid sequences are lost here too: C3 A9 gives two U+FFFD.
        std::wstring result;
        for (char ch : bytes) {
            const auto byte = static_cast<unsigned char>(ch);
            result += byte < 0x80 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(0xFFFD);
        }
        return result;
    }
}

}  // namespace Halvex::Host
