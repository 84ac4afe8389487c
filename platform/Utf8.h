#pragma once

#include <optional>
#include <string>

namespace Halvex::Platform {

// UTF-8 to and from wide text (UTF-32). Empty optional for a code point that
// has no UTF-8 form (surrogates, above U+10FFFF) or for invalid UTF-8.
std::optional<std::string> ToUtf8(const std::wstring& wide);
std::optional<std::wstring> FromUtf8(const std::string& narrow);

}  // namespace Halvex::Platform
