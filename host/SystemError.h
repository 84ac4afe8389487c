#pragma once

#include <stdexcept>
#include <string>

namespace Halvex::Host {

// The host's one shape for a failed system call, as the product library's
// file operations report theirs: "<operation> <path>: <the system's reason>",
// or "<operation>: <reason>" where no path is concerned. error is the errno
// value the call left.
std::runtime_error SystemError(const std::string& operation, const std::string& path, int error);
std::runtime_error SystemError(const std::string& operation, int error);

// The system's reason for error, as text ("No such file or directory").
std::string SystemReason(int error);

// The same shape for an error code of the Windows API (GetLastError), whose
// reason is the system's own text for it. Defined on Windows only.
std::runtime_error WindowsError(const std::string& operation, const std::string& path, unsigned long error);
std::runtime_error WindowsError(const std::string& operation, unsigned long error);

}  // namespace Halvex::Host
