#include "Server.h"

#include "ChangeAnnouncer.h"
#include "DataSetup.h"
#include "FileDescriptor.h"
#include "HostPlatform.h"
#include "HostSession.h"
#include "LineSplitter.h"
#include "LineWriter.h"
#include "ParsedLine.h"
#include "SecretText.h"
#include "SystemError.h"
#include "TextSafety.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Halvex::Host {

namespace {

constexpr unsigned kWorkers = 4;
// Requests read but not yet taken by a worker. A full queue stops the
// reading, so a fast writer cannot make the host hold unbounded input.
constexpr std::size_t kQueueCapacity = 64;
// How long requests in flight may take to finish after a stop signal.
constexpr std::chrono::seconds kStopGrace(10);

class RequestQueue {
public:
    // Waits while the queue is full; a closed queue takes nothing more.
    void Push(std::shared_ptr<IMessage> request)
    {
        std::unique_lock<std::mutex> lock(mutex);
        notFull.wait(lock, [this] { return closed || requests.size() < kQueueCapacity; });
        if (closed) {
            return;
        }
        requests.push_back(std::move(request));
        notEmpty.notify_one();
    }

    // Null once the queue is closed and empty.
    std::shared_ptr<IMessage> Pop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        notEmpty.wait(lock, [this] { return closed || !requests.empty(); });
        if (requests.empty()) {
            return nullptr;
        }
        auto request = std::move(requests.front());
        requests.pop_front();
        notFull.notify_one();
        return request;
    }

    // Workers still take what was queued before.
    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        notEmpty.notify_all();
        notFull.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable notEmpty;
    std::condition_variable notFull;
    std::deque<std::shared_ptr<IMessage>> requests;
    bool closed = false;
};

// SIGTERM and SIGINT arrive through a descriptor that the reading loop
// polls beside standard input, so no handler runs at an arbitrary point.
// They are blocked before any thread starts, so every thread inherits that.
class StopSignals {
public:
    StopSignals()
    {
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set, &previous);
        fd = FileDescriptor(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!fd.IsOpen()) {
            const int error = errno;
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw SystemError("cannot watch for SIGTERM and SIGINT", error);
        }
    }
    // The signals stay blocked: one that came while stopping would
    // otherwise be delivered now and kill the process on its way out.
    ~StopSignals() = default;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int Fd() const { return fd.Get(); }

private:
    sigset_t set{};
    sigset_t previous{};
    FileDescriptor fd;
};

FileDescriptor MakeEventFd()
{
    FileDescriptor fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd.IsOpen()) {
        throw SystemError("cannot make an event descriptor", errno);
    }
    return fd;
}

// Watches for SIGTERM and SIGINT on its own thread, so that a stop is seen
// even while the reading waits for room in a full queue. A stop closes the
// input; what is in flight then has kStopGrace to finish, and a second stop
// signal or the end of that time ends the process at once. Otherwise a host
// whose standard output nobody reads any more, so that every writer blocks,
// could never stop. Ending there loses no stored job: each change is one
// durable transaction, as when the host is killed.
class StopWatcher {
public:
    StopWatcher(int signalFd_, RequestQueue& queue_)
        : signalFd(signalFd_), queue(queue_), stopFd(MakeEventFd()), doneFd(MakeEventFd())
    {
        watcher = std::thread([this] { Watch(); });
    }

    ~StopWatcher() { Finished(); }

    StopWatcher(const StopWatcher&) = delete;
    StopWatcher& operator=(const StopWatcher&) = delete;

    // Readable once a stop signal came.
    int StopFd() const { return stopFd.Get(); }

    // Everything has finished; the watcher ends.
    void Finished()
    {
        if (watcher.joinable()) {
            ::eventfd_write(doneFd.Get(), 1);
            watcher.join();
        }
    }

private:
    enum class Wake { StopSignal, Finished, TimeOut };

    // What comes first within timeoutMilliseconds (-1: no limit). A poll
    // that fails counts as finished: the watcher then simply ends.
    Wake WaitForWake(int timeoutMilliseconds)
    {
        for (;;) {
            pollfd fds[2] = {{signalFd, POLLIN, 0}, {doneFd.Get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, timeoutMilliseconds);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                return Wake::TimeOut;
            }
            if (ready < 0 || (fds[1].revents & POLLIN) != 0) {
                return Wake::Finished;
            }
            signalfd_siginfo info{};
            [[maybe_unused]] const ssize_t taken = ::read(signalFd, &info, sizeof info);
            return Wake::StopSignal;
        }
    }

    void Watch()
    {
        if (WaitForWake(-1) != Wake::StopSignal) {
            return;
        }
        ::eventfd_write(stopFd.Get(), 1);
        queue.Close();
        const auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(kStopGrace);
        const Wake second = WaitForWake(static_cast<int>(grace.count()));
        if (second == Wake::Finished) {
            return;
        }
        const bool again = second == Wake::StopSignal;
        // Straight to the descriptor, and only if that cannot block: the
        // error stream may be as stuck as the output.
        const std::string text = again ? "scheduler-host: stopped at once on a second stop signal; "
                                         "requests in flight were not all answered\n"
                                       : "scheduler-host: requests in flight did not finish within " +
                                             std::to_string(kStopGrace.count()) +
                                             " seconds of the stop signal (is standard output still read?); "
                                             "stopped without them\n";
        pollfd err{STDERR_FILENO, POLLOUT, 0};
        if (::poll(&err, 1, 0) == 1 && (err.revents & POLLOUT) != 0) {
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        }
        ::_exit(1);
    }

    int signalFd;
    RequestQueue& queue;
    FileDescriptor stopFd;
    FileDescriptor doneFd;
    std::thread watcher;
};

enum class InputEnd { EndOfInput, Signal, OutputFailed, ReadError };

InputEnd ReadRequests(int stopFd, LineWriter& out, RequestQueue& queue, int& readError)
{
    LineSplitter splitter(
        kMaxLineBytes,
        [&](std::string_view line) {
            ParsedLine parsed = ParseRequestLine(line);
            if (parsed.request) {
                queue.Push(std::move(parsed.request));
            } else {
                out.WriteLine(FailureReplyJson(parsed));
            }
        },
        [&] {
            ParsedLine refused;
            refused.error = L"request line is longer than " + std::to_wstring(kMaxLineBytes) + L" bytes";
            out.WriteLine(FailureReplyJson(refused));
        });
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        if (out.Failed()) {
            return InputEnd::OutputFailed;
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            readError = errno;
            return InputEnd::ReadError;
        }
        if (fds[1].revents & POLLIN) {
            return InputEnd::Signal;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            readError = errno;
            return InputEnd::ReadError;
        }
        if (n == 0) {
            splitter.Finish();
            return InputEnd::EndOfInput;
        }
        splitter.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        // What was read may carry a password; the splitter keeps its own copy.
        WipeMemory(buffer.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

int Serve(const std::optional<std::wstring>& dataFolder)
{
    IgnoreBrokenPipes();
    LineWriter out(STDOUT_FILENO, TextDestination::JsonLine);
    RequestQueue queue;
    std::unique_ptr<StopSignals> signals;
    std::unique_ptr<StopWatcher> watcher;
    std::unique_ptr<HostSession> session;
    std::unique_ptr<ChangeAnnouncer> announcer;
    try {
        // Requests may carry passwords.
        ForbidMemoryDumps();
        signals = std::make_unique<StopSignals>();
        watcher = std::make_unique<StopWatcher>(signals->Fd(), queue);
        const std::wstring folder = PrepareDataFolder(dataFolder);
        session = std::make_unique<HostSession>();
        session->Subscribe(L"service.scheduler",
                           [&out](std::shared_ptr<IMessage> event) { out.WriteLine(event->ToJson()); });
        announcer = std::make_unique<ChangeAnnouncer>(*session, folder);
    } catch (const std::exception& e) {
        ReportError(WideFromSystem(e.what()));
        return 1;
    }

    std::vector<std::thread> workers;
    for (unsigned i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&] {
            while (auto request = queue.Pop()) {
                // The plug-in answers every request it is given; what the
                // bus refuses it answers itself. A throw here is the bus
                // refusing its own contract (ParseRequestLine lets no such
                // request through) or memory running out: said, not hidden.
                try {
                    announcer->Request(request,
                                       [&out](std::shared_ptr<IMessage> reply) { out.WriteLine(reply->ToJson()); });
                } catch (const std::exception& e) {
                    ReportError(L"a request could not be delivered: " + WideFromSystem(e.what()));
                }
            }
        });
    }

    int readError = 0;
    const InputEnd end = ReadRequests(watcher->StopFd(), out, queue, readError);
    queue.Close();
    for (auto& worker : workers) {
        worker.join();
    }
    // The announcer may be writing an event: it stops within the grace.
    announcer.reset();
    // Only what is in flight is bounded by the grace; unloading is not.
    watcher->Finished();
    session.reset();

    switch (end) {
    case InputEnd::EndOfInput:
    case InputEnd::Signal:
        return out.Failed() ? 1 : 0;
    case InputEnd::OutputFailed:
        ReportError(L"cannot write to standard output; stopped");
        return 1;
    case InputEnd::ReadError:
        ReportError(WideFromSystem(SystemError("cannot read standard input", readError).what()));
        return 1;
    }
    return 1;
}

int RunServe(const Invocation& invocation)
{
    if (!invocation.arguments.Positionals().empty()) {
        throw UsageError("serve takes no arguments");
    }
    return Serve(invocation.dataFolder);
}

}  // namespace Halvex::Host
