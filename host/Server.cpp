#include "Server.h"

#include "ChangeAnnouncer.h"
#include "DataSetup.h"
#include "FailureText.h"
#include "HostPlatform.h"
#include "HostSession.h"
#include "LineSplitter.h"
#include "LineWriter.h"
#include "Message.h"
#include "ParsedLine.h"
#include "SecretText.h"
#include "StandardInput.h"
#include "StopSignals.h"
#include "TextSafety.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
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

// Watches for the stop signals (StopSignals.h) on its own thread, so that a
// stop is seen even while the reading waits for room in a full queue. A
// stop closes the input; what is in flight then has kStopGrace to finish,
// and a second stop signal or the end of that time ends the process at
// once. Otherwise a host whose standard output nobody reads any more, so
// that every writer blocks, could never stop. Ending there loses no stored
// job: each change is one durable transaction, as when the host is killed.
class StopWatcher {
public:
    StopWatcher(StopSignals& signals_, StandardInput& input_, RequestQueue& queue_)
        : signals(signals_), input(input_), queue(queue_)
    {
        watcher = std::thread([this] { Watch(); });
    }

    ~StopWatcher() { Finished(); }

    StopWatcher(const StopWatcher&) = delete;
    StopWatcher& operator=(const StopWatcher&) = delete;

    // Everything has finished; the watcher ends.
    void Finished()
    {
        if (watcher.joinable()) {
            signals.Wake();
            watcher.join();
        }
    }

private:
    void Watch()
    {
        if (signals.Wait(std::chrono::milliseconds(-1)) != StopSignals::Outcome::StopSignal) {
            return;
        }
        input.Interrupt();
        queue.Close();
        const StopSignals::Outcome second =
            signals.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kStopGrace));
        if (second == StopSignals::Outcome::Woken) {
            return;
        }
        const bool again = second == StopSignals::Outcome::StopSignal;
        // The error stream may be as stuck as the output.
        WriteErrorWithoutWaiting(again ? "scheduler-host: stopped at once on a second stop signal; "
                                         "requests in flight were not all answered\n"
                                       : "scheduler-host: requests in flight did not finish within " +
                                             std::to_string(kStopGrace.count()) +
                                             " seconds of the stop signal (is standard output still read?); "
                                             "stopped without them\n");
        std::_Exit(1);
    }

    StopSignals& signals;
    StandardInput& input;
    RequestQueue& queue;
    std::thread watcher;
};

enum class InputEnd { EndOfInput, Signal, OutputFailed, ReadError };

InputEnd ReadRequests(StandardInput& input, LineWriter& out, RequestQueue& queue, std::string& readError)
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
        std::size_t n = 0;
        StandardInput::Result result = StandardInput::Result::End;
        try {
            result = input.Read(buffer.data(), buffer.size(), n);
        } catch (const std::exception& e) {
            readError = e.what();
            return InputEnd::ReadError;
        }
        if (result == StandardInput::Result::Interrupted) {
            return InputEnd::Signal;
        }
        if (result == StandardInput::Result::End) {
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
    // Before any thread allocates: a list's reply is megabytes, built and
    // freed on whichever worker serves it.
    KeepOneHeapForAllThreads();
    IgnoreBrokenPipes();
    LineWriter out(kStandardOutput, TextDestination::JsonLine);
    RequestQueue queue;
    std::unique_ptr<StopSignals> signals;
    std::unique_ptr<StandardInput> input;
    std::unique_ptr<StopWatcher> watcher;
    std::unique_ptr<HostSession> session;
    std::unique_ptr<ChangeAnnouncer> announcer;
    try {
        // Requests may carry passwords.
        ForbidMemoryDumps();
        signals = std::make_unique<StopSignals>();
        input = std::make_unique<StandardInput>();
        watcher = std::make_unique<StopWatcher>(*signals, *input, queue);
        const std::wstring folder = PrepareDataFolder(dataFolder);
        session = std::make_unique<HostSession>();
        session->Subscribe(L"service.scheduler",
                           [&out](std::shared_ptr<IMessage> event) { out.WriteJsonLine(Utilities::Message::ToJsonUtf8(*event)); });
        announcer = std::make_unique<ChangeAnnouncer>(*session, folder);
    } catch (const std::exception& e) {
        ReportError(FailureText(e));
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
                                       [&out](std::shared_ptr<IMessage> reply) { out.WriteJsonLine(Utilities::Message::ToJsonUtf8(*reply)); });
                } catch (const std::exception& e) {
                    ReportError(L"a request could not be delivered: " + FailureText(e));
                }
            }
        });
    }

    std::string readError;
    const InputEnd end = ReadRequests(*input, out, queue, readError);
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
        // The output may have failed while the reading waited for input.
        if (!out.Failed()) {
            return 0;
        }
        ReportError(L"cannot write to standard output; replies were lost");
        return 1;
    case InputEnd::OutputFailed:
        ReportError(L"cannot write to standard output; stopped");
        return 1;
    case InputEnd::ReadError:
        ReportError(WideFromSystem(readError));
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
