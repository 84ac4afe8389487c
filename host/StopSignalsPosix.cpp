/*
 * Turns SIGTERM and SIGINT into something a thread can wait for with a timeout. The constructor
 * blocks both signals and opens a signal descriptor for them and an event descriptor; Wait polls
 * the two, and Wake writes to the second. Wait takes a signal off its descriptor but leaves the
 * event unread, so a signal counts once and a wake lasts.
 */
#include "StopSignals.h"

#include "FileDescriptor.h"
#include "SystemError.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace Halvex::Host {

// SIGTERM and SIGINT arrive through a descriptor that is polled, so no
// handler runs at an arbitrary point.
struct StopSignals::State {
    sigset_t set{};
    sigset_t previous{};
    FileDescriptor signalFd;
    FileDescriptor wakeFd;
};

StopSignals::StopSignals() : state(std::make_unique<State>())
{
    sigemptyset(&state->set);
    sigaddset(&state->set, SIGTERM);
    sigaddset(&state->set, SIGINT);
    // Blocked before the descriptor exists: an unblocked signal would take its default action and
    // end the process instead of waiting to be read.
    pthread_sigmask(SIG_BLOCK, &state->set, &state->previous);
    state->signalFd = FileDescriptor(::signalfd(-1, &state->set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!state->signalFd.IsOpen()) {
        // Kept first, so that restoring the mask cannot disturb the reason.
        const int error = errno;
        pthread_sigmask(SIG_SETMASK, &state->previous, nullptr);
        throw SystemError("cannot watch for SIGTERM and SIGINT", error);
    }
    state->wakeFd = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wakeFd.IsOpen()) {
        throw SystemError("cannot make an event descriptor", errno);
    }
}

StopSignals::~StopSignals() = default;

StopSignals::Outcome StopSignals::Wait(std::chrono::milliseconds timeout)
{
    const int milliseconds = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
    for (;;) {
        pollfd fds[2] = {{state->signalFd.Get(), POLLIN, 0}, {state->wakeFd.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, milliseconds);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return Outcome::TimeOut;
        }
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) {
            return Outcome::Woken;
        }
        // Takes one record per call: with SIGTERM and SIGINT both pending, two Waits report them.
        signalfd_siginfo info{};
        [[maybe_unused]] const ssize_t taken = ::read(state->signalFd.Get(), &info, sizeof info);
        return Outcome::StopSignal;
    }
}

void StopSignals::Wake()
{
    ::eventfd_write(state->wakeFd.Get(), 1);
}

}  // namespace Halvex::Host
