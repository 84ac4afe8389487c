#include "RandomId.h"

#include <sodium.h>

#include <array>
#include <mutex>
#include <stdexcept>

namespace Halvex::Utilities {

void EnsureSodium()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = sodium_init() >= 0; });
    if (!started) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

std::wstring NewRandomId()
{
    EnsureSodium();
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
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
