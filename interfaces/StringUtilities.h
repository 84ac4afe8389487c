#pragma once

#include "SystemExport.h"

#include <string>

namespace Halvex::Utilities {

class StringUtilities {
public:
    // Lowercases text in place by Unicode's simple case mapping, whatever
    // the process's locale.
    HALVEX_SYSTEM_API static void ToLower(std::wstring& text);

    // UTF-8 of text. Throws std::invalid_argument for a code point that is
    // not a Unicode scalar value (a surrogate, or above 0x10FFFF).
    HALVEX_SYSTEM_API static std::string ToUtf8(const std::wstring& text);
    // Text of UTF-8 bytes. Throws std::invalid_argument, naming the byte
    // offset, for bytes that are not valid UTF-8 (overlong forms and
    // surrogates included).
    HALVEX_SYSTEM_API static std::wstring FromUtf8(const std::string& bytes);
};

}  // namespace Halvex::Utilities
