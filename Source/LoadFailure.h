#pragma once

#include <cstdint>
#include <string>

namespace Halvex::Utilities {
class Exception;
}

// The texts a person reads when a support library could not be loaded: the
// file and why. They are made only of the loading code's own texts (a path
// inside the install, a fixed reason), never of anything a request carried,
// so unlike other failures' texts they may go into a log line.

// Why the loader refused a library, by its last-error code; "error <code>"
// for a code without a text of its own.
std::wstring LoadRefusalReason(std::uint64_t code);

// "cannot load the support library <path>: <reason>" for the hook's
// "Error loading the binary: <path>"; the full message otherwise.
std::wstring DescribeLoadFailure(const Halvex::Utilities::Exception& error);
