/*
 * Reads standard input through poll, so that waiting for bytes can be broken off from another
 * thread. Read waits on the input and an event descriptor together; Interrupt writes to that
 * descriptor, which Read polls but does not drain, so it stays readable and later Reads stop as
 * well.
 */
#include "StandardInput.h"

#include "FileDescriptor.h"
#include "SystemError.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace Halvex::Host {

// An interruption arrives through an event descriptor polled beside the input.
struct StandardInput::State {
    FileDescriptor interruptFd;
};

StandardInput::StandardInput() : state(std::make_shared<State>())
{
    state->interruptFd = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->interruptFd.IsOpen()) {
        throw SystemError("cannot make an event descriptor", errno);
    }
}

StandardInput::~StandardInput() = default;

StandardInput::Result StandardInput::Read(char* buffer, std::size_t size, std::size_t& read)
{
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {state->interruptFd.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SystemError("cannot read standard input", errno);
        }
        // Looked at before the input, so an interrupt wins even when bytes are waiting; they stay
        // unread.
        if (fds[1].revents & POLLIN) {
            return Result::Interrupted;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        // Also reached on a hang-up without data: read then returns 0, which becomes End.
        const ssize_t n = ::read(STDIN_FILENO, buffer, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            throw SystemError("cannot read standard input", errno);
        }
        if (n == 0) {
            return Result::End;
        }
        read = static_cast<std::size_t>(n);
        return Result::Data;
    }
}

void StandardInput::Interrupt()
{
    ::eventfd_write(state->interruptFd.Get(), 1);
}

}  // namespace Halvex::Host
