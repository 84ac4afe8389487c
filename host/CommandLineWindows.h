#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Halvex::Host {

// Windows only: the arguments of a wide command line after the program's
// name, split as the system splits them, each in UTF-8 as it was typed (a
// '/' stays a '/'). A lone surrogate, which has no UTF-8 form, is encoded
// as it stands, so that the arguments' UTF-8 check refuses it as it refuses
// bytes that are no UTF-8 on Linux, instead of taking another text for it.
// Empty when the system cannot split it.
std::optional<std::vector<std::string>> ArgumentsOfCommandLine(const wchar_t* commandLine);

}  // namespace Halvex::Host
