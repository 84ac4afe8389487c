#pragma once

#include <string>

namespace Halvex::Utilities {

// A new random identifier in the 8-4-4-4-12 lowercase hex form of a version 4
// GUID ("3f2a...-..."). Throws std::runtime_error when libsodium cannot start.
std::wstring NewRandomId();

}  // namespace Halvex::Utilities
