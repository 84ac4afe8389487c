/*
 * Runs each input through HvTime as two texts, one built from four-byte units and one with a
 * character per byte, and aborts when an accepted text does not round-trip.
 */
#include "HvTime.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

// Any text either reads as a time whose hex form is that same text, or is
// refused with std::invalid_argument.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::wstring text;
    for (std::size_t i = 0; i < size; i += 4) {
        std::uint32_t unit = 0;
        for (std::size_t b = 0; b < 4 && i + b < size; ++b) {
            // Lowest byte first; a short last group leaves the upper bits zero, so the bytes 41 00
            // give 0x41.
            unit |= static_cast<std::uint32_t>(data[i + b]) << (8 * b);
        }
        // The remainder stays within 0x10FFFF: 0x110041 becomes 0x41.
        text += static_cast<wchar_t>(unit % 0x110000);
    }
    std::wstring narrowText(data, data + size);
    for (const std::wstring& candidate : {text, narrowText}) {
        try {
            Halvex::Utilities::HvTime time(candidate);
            const std::wstring hex = time.ToHexString();
            if (hex != candidate || Halvex::Utilities::HvTime(hex) != time) {
                std::abort();
            }
            // A time that parsed may still be refused here with std::invalid_argument; any other
            // exception type escapes and ends the run.
            try {
                (void)time.ToString();
                (void)time.GetLocalTime();
                (void)time.GetUtcTime();
            } catch (const std::invalid_argument&) {
            }
        } catch (const std::invalid_argument&) {
        }
    }
    return 0;
}
