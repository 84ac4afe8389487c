/*
 * Formats sixteen random bytes from libsodium as dashed lowercase hex.
 */
#include "RandomId.h"

#include "Sodium.h"

#include <sodium.h>

#include <array>

namespace Halvex::Utilities {

std::wstring NewRandomId()
{
    EnsureSodium();
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // The high half of byte 6 becomes the version digit and the top two bits of byte 8 become
    // binary 10: 0xAB turns into 0x4B here, and 0xEB into 0xAB below.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const wchar_t hexDigits[] = L"0123456789abcdef";
    std::wstring id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id += L'-';
        }
        id += hexDigits[bytes[i] >> 4];
        id += hexDigits[bytes[i] & 0x0F];
    }
    return id;
}

}  // namespace Halvex::Utilities
