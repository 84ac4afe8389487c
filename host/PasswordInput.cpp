/*
 * Reads one password from the terminal or standard input and decodes it into a SecretText. Read
 * forbids memory dumps before the first byte arrives, then gathers raw bytes in a PasswordBytes,
 * whose destructor wipes them even when reading or decoding throws.
 */
#include "PasswordInput.h"

#include "HostPlatform.h"
#include "StringUtilities.h"
#include "SystemError.h"
#include "TerminalPassword.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <string>

namespace Halvex::Host {

namespace {

// The bytes of a password being read, wiped whichever way the reading ends.
class PasswordBytes {
public:
    PasswordBytes() { bytes.reserve(256); }
    ~PasswordBytes() { WipeBytes(bytes); }
    PasswordBytes(const PasswordBytes&) = delete;
    PasswordBytes& operator=(const PasswordBytes&) = delete;

    std::string bytes;
};

SecretText Decode(const std::string& bytes)
{
    try {
        return SecretText(Utilities::StringUtilities::FromUtf8(bytes));
    } catch (const std::exception&) {
        // The decoder's own reason is dropped, so nothing of the password can reach an error text
        // through it.
        throw std::runtime_error("the password is not valid UTF-8");
    }
}

SecretText ReadFromTerminal(const std::wstring& prompt)
{
    PasswordBytes line;
    if (!ReadTerminalLine(prompt, line.bytes)) {
        throw std::runtime_error("no password was given");
    }
    return Decode(line.bytes);
}

}  // namespace

bool ReadPasswordLine(int fd, std::string& line)
{
    char ch = 0;
    for (;;) {
        // One byte at a time: a larger read could take input beyond the line break, which would be
        // lost to the next reader.
        const ssize_t n = ::read(fd, &ch, 1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SystemError("cannot read the password", errno);
        }
        if (n == 0) {
            // A last line without a line break still counts; false means that input ended with
            // nothing read.
            return !line.empty();
        }
        if (ch == '\n') {
            break;
        }
        AppendWiping(line, ch);
    }
    // A line ended by "\r\n" gives the same password as one ended by "\n".
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

PasswordInput::PasswordInput(bool fromStdin_) : fromStdin(fromStdin_) {}

SecretText PasswordInput::Read(const std::wstring& prompt)
{
    ForbidMemoryDumps();
    if (!fromStdin) {
        return ReadFromTerminal(prompt);
    }
    PasswordBytes line;
    if (!ReadPasswordLine(kStandardInput, line.bytes)) {
        throw std::runtime_error("standard input ended before the password");
    }
    return Decode(line.bytes);
}

}  // namespace Halvex::Host
