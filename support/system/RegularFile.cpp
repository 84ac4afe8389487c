#include "RegularFile.h"

#include "FileDescriptor.h"
#include "StringUtilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace Halvex::Utilities {

namespace {

// The path for the system; empty when it cannot name a file: not a
// well-formed text, empty, or with a NUL inside, at which the system would
// end it and find some other file.
std::string SystemPath(const std::wstring& path)
{
    std::string narrowPath;
    try {
        narrowPath = StringUtilities::ToUtf8(path);
    } catch (const std::invalid_argument&) {
        return std::string();
    }
    if (narrowPath.find('\0') != std::string::npos) {
        return std::string();
    }
    return narrowPath;
}

}  // namespace

std::optional<FileVersion> RegularFileVersionNow(const std::wstring& path)
{
    const std::string narrowPath = SystemPath(path);
    struct stat status {};
    if (narrowPath.empty() || ::stat(narrowPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return FileVersionOf(status);
}

std::optional<std::string> ReadRegularFile(const std::wstring& path, std::size_t maximumSize,
                                           std::optional<FileVersion>* version)
{
    if (version != nullptr) {
        version->reset();
    }
    const std::string narrowPath = SystemPath(path);
    if (narrowPath.empty()) {
        return std::nullopt;
    }
    // Non-blocking, so that opening a FIFO without a writer does not hang;
    // fstat on the open file then refuses anything but a plain file, which
    // is the file actually read.
    const FileDescriptor file(::open(narrowPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.IsOpen()) {
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uintmax_t>(status.st_size) > maximumSize) {
        return std::nullopt;
    }
    // One byte more than the size, so that a file grown since fstat is
    // noticed; it is then read on up to the cap. A read that stops short
    // with exactly the size fstat gave has reached the end: a regular file
    // gives less than asked only there, so no further read is made to see
    // it end (a profile list reads one file per job).
    const auto expected = static_cast<std::size_t>(status.st_size);
    std::string bytes(expected + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > maximumSize) {
                return std::nullopt;
            }
            bytes.resize(std::min(bytes.size() * 2, maximumSize + 1));
        }
        const ssize_t count = ::read(file.Get(), &bytes[filled], bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        const std::size_t asked = bytes.size() - filled;
        filled += static_cast<std::size_t>(count);
        if (static_cast<std::size_t>(count) < asked && filled == expected) {
            break;
        }
    }
    bytes.resize(filled);
    if (version != nullptr) {
        *version = FileVersionOf(status);
    }
    return bytes;
}

}  // namespace Halvex::Utilities
