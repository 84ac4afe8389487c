#pragma once

#include <string>

namespace Halvex::Utilities {

// Initialises libsodium once per process; safe to call from any thread.
// Throws std::runtime_error when the library cannot start.
void EnsureSodium();

// A new random identifier in the 8-4-4-4-12 lowercase hex form of a version 4
// GUID ("3f2a...-...").
std::wstring NewRandomId();

}  // namespace Halvex::Utilities
