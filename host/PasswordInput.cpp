#include "PasswordInput.h"

#include "FileDescriptor.h"
#include "HostPlatform.h"
#include "StringUtilities.h"
#include "SystemError.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <stdexcept>
#include <string>

namespace Halvex::Host {

namespace {

// The terminal's settings while echo is off, for a signal handler to put
// back: a person who presses Ctrl-C at the prompt keeps a usable terminal.
int echoFd = -1;
termios savedTermios{};
volatile std::sig_atomic_t echoOff = 0;

void RestoreEchoAndDie(int signalNumber)
{
    if (echoOff != 0) {
        ::tcsetattr(echoFd, TCSAFLUSH, &savedTermios);
    }
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// The bytes of a password being read, wiped whichever way the reading ends.
class PasswordBytes {
public:
    PasswordBytes() { bytes.reserve(256); }
    ~PasswordBytes() { WipeBytes(bytes); }
    PasswordBytes(const PasswordBytes&) = delete;
    PasswordBytes& operator=(const PasswordBytes&) = delete;

    std::string bytes;
};

// One line from fd, read a byte at a time so nothing after it is consumed.
bool ReadLine(int fd, std::string& line)
{
    char ch = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &ch, 1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SystemError("cannot read the password", errno);
        }
        if (n == 0) {
            return !line.empty();
        }
        if (ch == '\n') {
            break;
        }
        AppendWiping(line, ch);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

SecretText Decode(const std::string& bytes)
{
    try {
        return SecretText(Utilities::StringUtilities::FromUtf8(bytes));
    } catch (const std::exception&) {
        throw std::runtime_error("the password is not valid UTF-8");
    }
}

SecretText ReadFromTerminal(const std::wstring& prompt)
{
    const FileDescriptor terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    const int fd = terminal.Get();
    if (!terminal.IsOpen()) {
        throw std::runtime_error("a password is needed and there is no terminal to ask for it on; use --password-stdin");
    }
    termios settings{};
    const bool isTerminal = ::tcgetattr(fd, &settings) == 0;
    struct sigaction restore {};
    struct sigaction previous[3];
    const int signalsToCatch[3] = {SIGINT, SIGTERM, SIGHUP};
    if (isTerminal) {
        echoFd = fd;
        savedTermios = settings;
        restore.sa_handler = RestoreEchoAndDie;
        sigemptyset(&restore.sa_mask);
        for (int i = 0; i < 3; ++i) {
            ::sigaction(signalsToCatch[i], &restore, &previous[i]);
        }
        termios quiet = settings;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        echoOff = 1;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    // The prompt comes only once echo is off: what is typed as soon as it
    // shows is neither echoed nor flushed away.
    const std::string promptBytes = Utilities::StringUtilities::ToUtf8(prompt);
    PasswordBytes line;
    bool gotLine = false;
    // Kept until the terminal is put back: the error's own text is built
    // while errno still holds the reason.
    std::exception_ptr failure;
    if (::write(fd, promptBytes.data(), promptBytes.size()) < 0) {
        failure = std::make_exception_ptr(SystemError("cannot write to the terminal", errno));
    } else {
        try {
            gotLine = ReadLine(fd, line.bytes);
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
    }
    if (isTerminal) {
        ::tcsetattr(fd, TCSAFLUSH, &savedTermios);
        echoOff = 0;
        for (int i = 0; i < 3; ++i) {
            ::sigaction(signalsToCatch[i], &previous[i], nullptr);
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!gotLine) {
        throw std::runtime_error("no password was given");
    }
    return Decode(line.bytes);
}

}  // namespace

PasswordInput::PasswordInput(bool fromStdin_) : fromStdin(fromStdin_) {}

SecretText PasswordInput::Read(const std::wstring& prompt)
{
    ForbidMemoryDumps();
    if (!fromStdin) {
        return ReadFromTerminal(prompt);
    }
    PasswordBytes line;
    if (!ReadLine(STDIN_FILENO, line.bytes)) {
        throw std::runtime_error("standard input ended before the password");
    }
    return Decode(line.bytes);
}

}  // namespace Halvex::Host
