#include "SystemError.h"

#include <system_error>

namespace Halvex::Host {

std::string SystemReason(int error)
{
    // std::strerror may share one buffer among threads; this does not.
    return std::generic_category().message(error);
}

std::runtime_error SystemError(const std::string& operation, const std::string& path, int error)
{
    return std::runtime_error(operation + " " + path + ": " + SystemReason(error));
}

std::runtime_error SystemError(const std::string& operation, int error)
{
    return std::runtime_error(operation + ": " + SystemReason(error));
}

}  // namespace Halvex::Host
