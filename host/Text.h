#pragma once

#include <string>

namespace Halvex::Host {

// UTF-8 to text for messages from the system (error texts, dlerror), which
// need not be valid UTF-8: an invalid byte becomes U+FFFD instead of an error.
std::wstring WideFromSystem(const std::string& bytes);

}  // namespace Halvex::Host
