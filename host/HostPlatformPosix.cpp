#include "HostPlatform.h"

#include "SystemError.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <streambuf>

namespace Halvex::Host {

namespace {

// A standard stream's bytes, written to its descriptor. Through stdio, a
// full non-blocking pipe (some clients hand the host one) failed the stream,
// so a list longer than the pipe holds was cut at 64 KiB and the command
// exited 1 while its reader read on.
class DescriptorOutput : public std::streambuf {
public:
    DescriptorOutput(std::ostream& stream_, int fd_) : stream(stream_), fd(fd_), original(stream_.rdbuf(this))
    {
        setp(buffer, buffer + sizeof buffer);
    }
    // Destroyed before the standard streams' last flush at exit, which must
    // not find this buffer: what it holds goes out, and the stream gets its
    // own buffer back.
    ~DescriptorOutput() override
    {
        Drain();
        stream.rdbuf(original);
    }
    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;

protected:
    int_type overflow(int_type c) override
    {
        if (!Drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return Drain() ? 0 : -1; }

private:
    // Writes what the buffer holds; on a failure, errno says why (the
    // stream's user reports it) and what was not written is dropped.
    bool Drain()
    {
        const char* next = pbase();
        const char* const end = pptr();
        bool written = true;
        while (next < end) {
            const ssize_t n = ::write(fd, next, static_cast<std::size_t>(end - next));
            if (n < 0) {
                if (errno == EINTR || WaitForRoomAfter(fd, errno)) {
                    continue;
                }
                written = false;
                break;
            }
            next += n;
        }
        setp(buffer, buffer + sizeof buffer);
        return written;
    }

    std::ostream& stream;
    int fd;
    std::streambuf* original;
    char buffer[4096];
};

}  // namespace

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

void UseStandardStreamsAsBytes()
{
    static DescriptorOutput output(std::cout, STDOUT_FILENO);
    static DescriptorOutput errors(std::cerr, STDERR_FILENO);
}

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
