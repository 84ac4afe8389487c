#include "Server.h"

#include "DataSetup.h"
#include "HostConnector.h"
#include "LineReader.h"
#include "LineWriter.h"
#include "MessageBus.h"
#include "PluginLoader.h"
#include "Text.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Halvex::Host {

namespace {

using Utilities::MessageBus;

constexpr unsigned kWorkers = 4;
// Requests read but not yet taken by a worker. A full queue stops the
// reading, so a fast writer cannot make the host hold unbounded input.
constexpr std::size_t kQueueCapacity = 64;

class RequestQueue {
public:
    void Push(std::shared_ptr<IMessage> request)
    {
        std::unique_lock<std::mutex> lock(mutex);
        notFull.wait(lock, [this] { return requests.size() < kQueueCapacity; });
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

    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        notEmpty.notify_all();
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
        fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw std::runtime_error(std::string("cannot watch for SIGTERM and SIGINT: ") + std::strerror(error));
        }
    }
    // The signals stay blocked: one that came while stopping would
    // otherwise be delivered now and kill the process on its way out.
    ~StopSignals() { ::close(fd); }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int Fd() const { return fd; }

private:
    sigset_t set{};
    sigset_t previous{};
    int fd = -1;
};

enum class InputEnd { EndOfInput, Signal, OutputFailed, ReadError };

InputEnd ReadRequests(int signalFd, LineWriter& out, RequestQueue& queue, int& readError)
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
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            readError = errno;
            return InputEnd::ReadError;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            [[maybe_unused]] const ssize_t taken = ::read(signalFd, &info, sizeof info);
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
    }
}

}  // namespace

int Serve(const std::optional<std::wstring>& dataFolder)
{
    ::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<StopSignals> signals;
    std::shared_ptr<MessageBus> bus;
    std::unique_ptr<LoadedPlugin> loaded;
    try {
        signals = std::make_unique<StopSignals>();
        PrepareDataFolder(dataFolder);
        bus = std::make_shared<MessageBus>();
        loaded = std::make_unique<LoadedPlugin>(std::make_shared<HostConnector>(bus));
    } catch (const std::exception& e) {
        ReportError(WideFromSystem(e.what()));
        return 1;
    }

    LineWriter out(STDOUT_FILENO);
    const auto subscription =
        bus->Subscribe(L"service.scheduler", [&out](std::shared_ptr<IMessage> event) { out.WriteLine(event->ToJson()); });
    std::shared_ptr<IMessageHandler> handler = loaded->Plugin().GetHandler();

    RequestQueue queue;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&] {
            while (auto request = queue.Pop()) {
                try {
                    bus->Request(request, *handler,
                                 [&out](std::shared_ptr<IMessage> reply) { out.WriteLine(reply->ToJson()); });
                } catch (const std::exception&) {
                    ParsedLine failed;
                    failed.command = request->GetValue(L"command");
                    failed.replyTo = request->GetValue(L"id");
                    failed.error = L"Internal error";
                    out.WriteLine(FailureReplyJson(failed));
                }
            }
        });
    }

    int readError = 0;
    const InputEnd end = ReadRequests(signals->Fd(), out, queue, readError);
    queue.Close();
    for (auto& worker : workers) {
        worker.join();
    }
    bus->Unsubscribe(subscription);
    handler.reset();
    loaded.reset();

    switch (end) {
    case InputEnd::EndOfInput:
    case InputEnd::Signal:
        return out.Failed() ? 1 : 0;
    case InputEnd::OutputFailed:
        ReportError(L"cannot write to standard output; stopped");
        return 1;
    case InputEnd::ReadError:
        ReportError(L"cannot read standard input: " + WideFromSystem(std::strerror(readError)));
        return 1;
    }
    return 1;
}

}  // namespace Halvex::Host
