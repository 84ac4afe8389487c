#pragma once

#include "SecretText.h"

#include <string>

namespace Halvex::Host {

// Where a password comes from: the terminal without echo, or one line of
// standard input (--password-stdin). Never from the command line.
class PasswordInput {
public:
    explicit PasswordInput(bool fromStdin);

    // Reads one password, prompting on the terminal. The process is made
    // non-dumpable first (ForbidMemoryDumps), and every byte read is wiped
    // once the password is decoded. Throws std::runtime_error when there is
    // no terminal, input ends first, or the text is not valid UTF-8.
    SecretText Read(const std::wstring& prompt);

private:
    bool fromStdin;
};

}  // namespace Halvex::Host
