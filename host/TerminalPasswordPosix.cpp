#include "TerminalPassword.h"

#include "FileDescriptor.h"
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

namespace Halvex::Host {

namespace {

// The terminal's settings while echo is off, for a signal handler to put
// back: a person who presses Ctrl-C or Ctrl-\ at the prompt, or whose
// session ends or is told to stop, keeps a usable terminal.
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

}  // namespace

bool ReadTerminalLine(const std::wstring& prompt, std::string& line)
{
    const FileDescriptor terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    const int fd = terminal.Get();
    if (!terminal.IsOpen()) {
        throw std::runtime_error("a password is needed and there is no terminal to ask for it on; use --password-stdin");
    }
    termios settings{};
    const bool isTerminal = ::tcgetattr(fd, &settings) == 0;
    struct sigaction restore {};
    constexpr int signalsToCatch[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    constexpr int signalCount = sizeof signalsToCatch / sizeof signalsToCatch[0];
    struct sigaction previous[signalCount];
    if (isTerminal) {
        echoFd = fd;
        savedTermios = settings;
        restore.sa_handler = RestoreEchoAndDie;
        sigemptyset(&restore.sa_mask);
        for (int i = 0; i < signalCount; ++i) {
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
    bool gotLine = false;
    // Kept until the terminal is put back: the error's own text is built
    // while errno still holds the reason.
    std::exception_ptr failure;
    if (::write(fd, promptBytes.data(), promptBytes.size()) < 0) {
        failure = std::make_exception_ptr(SystemError("cannot write to the terminal", errno));
    } else {
        try {
            gotLine = ReadPasswordLine(fd, line);
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (!gotLine) {
            // The input ended without the newline that echo would have
            // shown: what is said next starts a line of its own.
            [[maybe_unused]] const ssize_t written = ::write(fd, "\n", 1);
        }
    }
    if (isTerminal) {
        ::tcsetattr(fd, TCSAFLUSH, &savedTermios);
        echoOff = 0;
        for (int i = 0; i < signalCount; ++i) {
            ::sigaction(signalsToCatch[i], &previous[i], nullptr);
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return gotLine;
}

}  // namespace Halvex::Host
