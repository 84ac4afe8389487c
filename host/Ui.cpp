#include "Ui.h"

#include "ChangeAnnouncer.h"
#include "DataSetup.h"
#include "FailureText.h"
#include "HostPlatform.h"
#include "HostSession.h"
#include "HostZone.h"
#include "IBusPort.h"
#include "JsonWriter.h"
#include "LineWriter.h"
#include "Message.h"
#include "ParsedLine.h"
#include "RequestWorkers.h"
#include "ScanProfiles.h"
#include "SecretText.h"
#include "StopSignals.h"
#include "StringUtilities.h"
#include "TextSafety.h"
#include "UiServer.h"


#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Halvex::Host {

namespace {

constexpr unsigned kWorkers = 4;

// A message to the page: the same text as a line of serve. Messages of the
// bus are written from UTF-8 (SafeJsonLine), as serve writes them; this is
// for the host's own texts.
std::string JsonLine(const std::wstring& json)
{
    return SafeLine(json, TextDestination::JsonLine);
}

// Requests from the page, served by the workers through the announcer.
class UiBusPort : public IBusPort {
public:
    UiBusPort(ChangeAnnouncer& announcer_, RequestWorkers& workers_) : announcer(announcer_), workers(workers_) {}

    void Submit(std::uint64_t client, std::string requestJson, ReplyCallback onReply) override
    {
        ParsedLine parsed = ParseRequestLine(requestJson);
        // It may hold a password; the request now holds its own copy.
        WipeBytes(requestJson);
        if (!parsed.request) {
            onReply(JsonLine(FailureReplyJson(parsed)));
            return;
        }
        // On the bus, where the ids of requests waiting for their replies
        // must differ, a client's id goes with the client's number in front;
        // the reply carries the client's own id back, whole even where it
        // holds a NUL. A request without an id gets one from the bus, as on
        // serve.
        const std::wstring clientId = parsed.replyTo;
        if (!clientId.empty()) {
            Utilities::Message::PutText(*parsed.request, L"id", L"client-" + std::to_wstring(client) + L":" + clientId);
        }
        workers.Push([this, clientId, request = std::move(parsed.request), onReply = std::move(onReply)] {
            bool replied = false;
            try {
                announcer.Request(request, [&onReply, &replied, &clientId](std::shared_ptr<IMessage> reply) {
                    replied = true;
                    if (!clientId.empty()) {
                        Utilities::Message::PutText(*reply, L"replyto", clientId);
                    }
                    onReply(SafeJsonLine(Utilities::Message::ToJsonUtf8(*reply)));
                });
            } catch (const std::exception&) {
                if (replied) {
                    return;
                }
                ParsedLine failed;
                failed.command = request->GetValue(L"command");
                failed.replyTo = clientId.empty() ? request->GetValue(L"id") : clientId;
                failed.error = L"Internal error";
                onReply(JsonLine(FailureReplyJson(failed)));
            }
        });
    }

private:
    ChangeAnnouncer& announcer;
    RequestWorkers& workers;
};

// Runs an action when it goes.
class Finally {
public:
    explicit Finally(std::function<void()> action_) : action(std::move(action_)) {}
    ~Finally() { action(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    std::function<void()> action;
};

std::string ProfileNamesJson()
{
    std::wstring text = L"[";
    for (const auto& profile : Utilities::ScanProfiles().GetAllProfiles()) {
        text += text.size() > 1 ? L",\"" : L"\"";
        Utilities::AppendJsonEscaped(text, profile.name);
        text += L'"';
    }
    return JsonLine(text + L"]");
}

}  // namespace

int ServeUi(const std::optional<std::wstring>& dataFolder, const ListenAddress& listen)
{
    IgnoreBrokenPipes();
    try {
        // Before any thread starts, as serve does: a stop signal then reaches
        // only the watcher below, whichever thread it came to.
        StopSignals stopSignals;
        // Requests may carry passwords.
        ForbidMemoryDumps();
        const std::wstring folder = PrepareDataFolder(dataFolder);
        HostSession session;
        // Events reach the server through this, which it sets once it is up;
        // the session's subscriptions outlive the server, this does not.
        auto broadcast = std::make_shared<std::function<void(std::string)>>();
        auto broadcastMutex = std::make_shared<std::mutex>();
        session.Subscribe(L"service.scheduler", [broadcast, broadcastMutex](std::shared_ptr<IMessage> event) {
            const std::string text = SafeJsonLine(Utilities::Message::ToJsonUtf8(*event));
            std::lock_guard<std::mutex> lock(*broadcastMutex);
            if (*broadcast) {
                (*broadcast)(text);
            }
        });
        ChangeAnnouncer announcer(session, folder);
        RequestWorkers workers(kWorkers);
        UiBusPort port(announcer, workers);
        UiServer server(listen, port, ProfileNamesJson, ZoneOffsetsJson);
        {
            std::lock_guard<std::mutex> lock(*broadcastMutex);
            *broadcast = [&server](std::string text) { server.Broadcast(std::move(text)); };
        }
        // Replies of requests still running post to the server, and so do
        // events: both end before it goes, whatever way this scope is left.
        const Finally detach([&workers, broadcast, broadcastMutex] {
            workers.Close();
            std::lock_guard<std::mutex> lock(*broadcastMutex);
            *broadcast = nullptr;
        });
        if (!server.Bound().address().is_loopback()) {
            ReportError(L"warning: listening on " + WideFromSystem(server.Bound().address().to_string()) +
                        L", which is not a loopback address: other machines can reach the page; only this "
                        L"run's token keeps them out");
        }
        LineWriter out(kStandardOutput, TextDestination::LogLine);
        if (!out.WriteLine(WideFromSystem(server.Url()))) {
            ReportError(L"cannot write to standard output; stopped");
            return 1;
        }
        std::thread stopWatcher([&stopSignals, &server] {
            if (stopSignals.Wait(std::chrono::milliseconds(-1)) == StopSignals::Outcome::StopSignal) {
                server.Stop();
            }
        });
        const Finally joinWatcher([&stopSignals, &stopWatcher] {
            stopSignals.Wake();
            stopWatcher.join();
        });
        server.Run();
        return 0;
    } catch (const std::exception& e) {
        ReportError(FailureText(e));
        return 1;
    }
}

int RunUi(const Invocation& invocation)
{
    if (!invocation.arguments.Positionals().empty()) {
        throw UsageError("ui takes no arguments");
    }
    const auto address = invocation.arguments.Value("--listen");
    return ServeUi(invocation.dataFolder,
                   address ? ListenAddress::Parse(Utilities::StringUtilities::ToUtf8(*address)) : ListenAddress::Loopback());
}

}  // namespace Halvex::Host
