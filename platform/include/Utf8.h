#pragma once

#include <optional>
#include <string>

namespace Halvex::Platform {

// UTF-8 to and from wide text (UTF-32). Empty optional for a code point that
// has no UTF-8 form (surrogates, above U+10FFFF) or for invalid UTF-8.
std::optional<std::string> ToUtf8(const std::wstring& wide);
std::optional<std::wstring> FromUtf8(const std::string& narrow);

// A file name is bytes, not always UTF-8: a byte that is no part of valid
// UTF-8 becomes U+DC00 plus the byte (U+DC80 to U+DCFF), so that every path
// the system can hold survives the trip to wide text and back exactly.
// PathToSystem fails only on a code point with no UTF-8 form (another
// surrogate, above U+10FFFF).
std::wstring PathFromSystem(const std::string& path);
std::optional<std::string> PathToSystem(const std::wstring& path);

}  // namespace Halvex::Platform
