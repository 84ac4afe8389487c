#include "HostPlatform.h"

#include "SystemError.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

namespace Halvex::Host {

bool OpenClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number is fd itself, since those below it are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0) {
                ::close(opened);
            }
            return false;
        }
    }
    return true;
}

void UseStandardStreamsAsBytes() {}

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

void WriteErrorWithoutWaiting(const std::string& text)
{
    pollfd err{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&err, 1, 0) == 1 && (err.revents & POLLOUT) != 0) {
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    }
}

bool WaitForRoomAfter(int fd, int error)
{
    if (error != EAGAIN && error != EWOULDBLOCK) {
        return false;
    }
    pollfd out{fd, POLLOUT, 0};
    while (::poll(&out, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // A reader gone shows as POLLERR; the next write then says so.
    return true;
}

void IgnoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

void KeepOneHeapForAllThreads()
{
    // glibc gives each thread that allocates at once with another a heap of
    // its own, which keeps its high-water mark, and raises its threshold for
    // mapping large blocks each time one is freed, so that later large
    // blocks stay in those heaps too: the process would grow with every
    // thread that once built a large reply.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void ForbidMemoryDumps()
{
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        throw SystemError("cannot forbid memory dumps of this process", errno);
    }
}

}  // namespace Halvex::Host
