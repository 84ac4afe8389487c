#pragma once

#include <exception>
#include <string>

namespace Halvex::Host {

// The text a person reads for a failure that ends a command. A support
// library's function that could not be loaded (a signed library of another
// version or of another name in the install) arrives as the loader's
// Utilities::Exception, whose what() is std::exception's own and says
// nothing: it is told by its full message. Any other failure by its what().
// Needs no support library.
std::wstring FailureText(const std::exception& error);

}  // namespace Halvex::Host
