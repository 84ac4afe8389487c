#include "MessageBusConnectorBasePlugin.h"

#include "RandomId.h"

#include <map>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace Halvex::Utilities {

namespace {

constexpr const wchar_t* wrongPasswordId = L"statusArea.passwordProtection.wrongPasswordException";

// A command name comes from the client; it must not break the one log line.
std::wstring Printable(const std::wstring& text)
{
    constexpr std::size_t maxLength = 200;
    std::wstring out;
    for (wchar_t ch : text.substr(0, maxLength)) {
        out += (ch < 0x20 || ch == 0x7F) ? L'?' : ch;
    }
    if (text.size() > maxLength) {
        out += L"...";
    }
    return out;
}

// Notes which requests a handler has answered while it runs, so that the
// base can tell whether a failed handler still owes its client a reply.
class ReplyTracker {
public:
    void Begin(const std::wstring& requestId)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++inFlight[requestId].handlers;
    }
    void NoteSent(const std::wstring& replyTo)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = inFlight.find(replyTo);
        if (found != inFlight.end()) {
            found->second.answered = true;
        }
    }
    // True when a reply to requestId was sent since Begin.
    bool End(const std::wstring& requestId)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = inFlight.find(requestId);
        const bool answered = found->second.answered;
        if (--found->second.handlers == 0) {
            inFlight.erase(found);
        }
        return answered;
    }

private:
    struct Request {
        int handlers = 0;
        bool answered = false;
    };
    std::mutex mutex;
    std::map<std::wstring, Request> inFlight;
};

// The host's bus as a plug-in sees it: every operation goes to the host's
// bus, and replies are noted on the way.
class PluginBus : public IMessageBus {
public:
    PluginBus(std::shared_ptr<IMessageBus> hostBus, std::shared_ptr<ReplyTracker> replies)
        : bus(std::move(hostBus)), tracker(std::move(replies))
    {
    }
    std::shared_ptr<IMessage> CreateMessage(const std::wstring& address) override
    {
        return bus->CreateMessage(address);
    }
    std::shared_ptr<IMessage> CreateReply(std::shared_ptr<IMessage> request, bool success) override
    {
        return bus->CreateReply(std::move(request), success);
    }
    bool Send(std::shared_ptr<IMessage> message) override
    {
        if (message) {
            const std::wstring replyTo = message->GetValue(L"replyto");
            if (!replyTo.empty()) {
                tracker->NoteSent(replyTo);
            }
        }
        return bus->Send(std::move(message));
    }

private:
    std::shared_ptr<IMessageBus> bus;
    std::shared_ptr<ReplyTracker> tracker;
};

}  // namespace

class BasePluginState : public IMessageHandler, public std::enable_shared_from_this<BasePluginState> {
public:
    using EventReply = IMessageBusConnectorBasePlugin::EventReplyFuture;
    using EventCallback = IMessageBusConnectorBasePlugin::EventCallback;

    BasePluginState(std::shared_ptr<IMessageBusCallbackConnector> hostConnector, std::wstring id)
        : connector(std::move(hostConnector)), pluginId(std::move(id)), tracker(std::make_shared<ReplyTracker>())
    {
    }

    void HandleMessage(std::shared_ptr<IMessage> message) override
    {
        if (!message) {
            return;
        }
        try {
            Serve(message);
        } catch (...) {
            // Only the bus itself can fail here (a reply that could not be
            // built or sent); the request cannot be answered, and the bus
            // thread must live on.
        }
    }

    std::shared_ptr<IMessageBusCallbackConnector> Connector() const { return connector; }
    const std::wstring& PluginId() const { return pluginId; }

    std::shared_ptr<IMessageBus> Bus() const
    {
        if (!connector) {
            return nullptr;
        }
        auto hostBus = connector->GetMessageBus();
        if (!hostBus) {
            return nullptr;
        }
        return std::make_shared<PluginBus>(std::move(hostBus), tracker);
    }

    void Add(CommandRegistration registration, CommandHandler handler)
    {
        if (!handler) {
            throw std::invalid_argument("cannot register an empty command handler");
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (closed) {
            return;
        }
        registrations.push_back(registration);
        // The key first: the right side of the assignment is evaluated (and
        // moved from) before the left.
        const std::wstring command = registration.command;
        commands[command] = Command{std::move(registration), std::move(handler)};
    }

    std::vector<CommandRegistration> Registrations() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return registrations;
    }

    std::future<EventReply> SendEvent(std::shared_ptr<IMessage> message, EventCallback callback)
    {
        std::promise<EventReply> promise;
        auto future = promise.get_future();
        auto bus = Bus();
        if (!message || !bus) {
            Resolve(Event{std::move(promise), std::move(callback)}, nullptr);
            return future;
        }
        std::wstring id = message->GetValue(L"id");
        if (id.empty()) {
            id = NewRandomId();
            message->PutValue(L"id", id.c_str());
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (closed || events.count(id) != 0) {
                lock.unlock();
                Resolve(Event{std::move(promise), std::move(callback)}, nullptr);
                return future;
            }
            events.emplace(id, Event{std::move(promise), std::move(callback)});
        }
        bool taken = false;
        try {
            taken = bus->Send(message);
        } catch (...) {
            // A subscriber failed; the event still went out.
            taken = true;
        }
        if (!taken) {
            if (auto event = TakeEvent(id)) {
                Resolve(std::move(*event), nullptr);
            }
        }
        return future;
    }

    void RejectAllEvents()
    {
        std::map<std::wstring, Event> rejected;
        {
            std::lock_guard<std::mutex> lock(mutex);
            rejected.swap(events);
        }
        for (auto& entry : rejected) {
            Resolve(std::move(entry.second), nullptr);
        }
    }

    void Close() noexcept
    {
        std::map<std::wstring, Command> droppedCommands;
        std::vector<CommandRegistration> droppedRegistrations;
        std::map<std::wstring, Event> droppedEvents;
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
            droppedCommands.swap(commands);
            droppedRegistrations.swap(registrations);
            droppedEvents.swap(events);
        }
        // The callbacks are the plug-in's code, which is going away: they
        // are dropped, not called. Waiting futures learn of the end.
        for (auto& entry : droppedEvents) {
            try {
                entry.second.promise.set_value(nullptr);
            } catch (...) {
            }
        }
    }

private:
    struct Command {
        CommandRegistration registration;
        CommandHandler handler;
    };
    struct Event {
        std::promise<EventReply> promise;
        EventCallback callback;
    };

    void Serve(const std::shared_ptr<IMessage>& message)
    {
        const std::wstring replyTo = message->GetValue(L"replyto");
        if (!replyTo.empty()) {
            // A reply is no request: it answers one of our events or is stale.
            if (auto event = TakeEvent(replyTo)) {
                Resolve(std::move(*event), message);
            }
            return;
        }

        const std::wstring command = message->GetValue(L"command");
        std::optional<Command> found;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto entry = commands.find(command);
            if (entry != commands.end()) {
                found = entry->second;
            }
        }
        if (!found) {
            SendFailure(message, nullptr, L"Unknown command");
            return;
        }
        if (found->registration.passwordProtected && !IsAllowed(found->registration, *message)) {
            SendFailure(message, wrongPasswordId, L"Wrong password");
            return;
        }

        const std::wstring requestId = message->GetValue(L"id");
        tracker->Begin(requestId);
        bool failed = false;
        try {
            found->handler(message);
        } catch (...) {
            failed = true;
        }
        const bool answered = tracker->End(requestId) && !requestId.empty();
        if (failed) {
            Log(L"Command handler failed: " + Printable(command));
            if (!answered) {
                SendFailure(message, nullptr, L"Internal error");
            }
        }
    }

    // The protection object decides; anything that keeps it from deciding
    // (no provider, no object, a failure) denies.
    static bool IsAllowed(const CommandRegistration& registration, IMessage& request)
    {
        if (!registration.provider) {
            return false;
        }
        try {
            const auto protection = registration.provider();
            if (!protection) {
                return false;
            }
            bool anyProtected = false;
            for (unsigned area : registration.areas) {
                if (protection->IsProtected(area)) {
                    anyProtected = true;
                    break;
                }
            }
            if (!anyProtected) {
                return true;
            }
            const std::wstring password = request.GetValue(L"auth.password");
            return !password.empty() && protection->IsPasswordCorrect(password);
        } catch (...) {
            return false;
        }
    }

    void SendFailure(const std::shared_ptr<IMessage>& request, const wchar_t* exceptionId,
                     const wchar_t* errorMessage)
    {
        auto bus = connector ? connector->GetMessageBus() : nullptr;
        if (!bus) {
            return;
        }
        auto reply = bus->CreateReply(request, false);
        if (exceptionId != nullptr) {
            reply->PutValue(L"payload.exceptionid", exceptionId);
        }
        reply->PutValue(L"payload.errormsg", errorMessage);
        bus->Send(reply);
    }

    void Log(const std::wstring& line) const noexcept
    {
        if (!connector) {
            return;
        }
        try {
            connector->Log(4, line);
        } catch (...) {
        }
    }

    std::optional<Event> TakeEvent(const std::wstring& id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = events.find(id);
        if (found == events.end()) {
            return std::nullopt;
        }
        Event event = std::move(found->second);
        events.erase(found);
        return event;
    }

    void Resolve(Event event, const std::shared_ptr<IMessage>& reply)
    {
        event.promise.set_value(reply);
        if (event.callback) {
            try {
                event.callback(reply);
            } catch (...) {
                Log(L"Event reply callback failed in plug-in " + Printable(pluginId));
            }
        }
    }

    std::shared_ptr<IMessageBusCallbackConnector> connector;
    std::wstring pluginId;
    std::shared_ptr<ReplyTracker> tracker;

    mutable std::mutex mutex;
    bool closed = false;
    std::map<std::wstring, Command> commands;
    std::vector<CommandRegistration> registrations;
    std::map<std::wstring, Event> events;
};

MessageBusConnectorBasePlugin::MessageBusConnectorBasePlugin(std::shared_ptr<IMessageBusCallbackConnector> connector,
                                                             const std::wstring& pluginId)
    : state(std::make_shared<BasePluginState>(std::move(connector), pluginId))
{
}

std::vector<CommandRegistration> MessageBusConnectorBasePlugin::GetCommandRegistrations() const
{
    return state->Registrations();
}

std::shared_ptr<IMessageHandler> MessageBusConnectorBasePlugin::BaseGetHandler() const
{
    return state;
}

std::shared_ptr<IMessageBusCallbackConnector> MessageBusConnectorBasePlugin::BaseGetCallbackConnector() const
{
    return state->Connector();
}

std::shared_ptr<IMessageBus> MessageBusConnectorBasePlugin::BaseGetMessageBus() const
{
    return state->Bus();
}

std::wstring MessageBusConnectorBasePlugin::BasePluginId() const
{
    return state->PluginId();
}

std::future<IMessageBusConnectorBasePlugin::EventReplyFuture> MessageBusConnectorBasePlugin::BaseSendEvent(
    std::shared_ptr<IMessage> message, EventCallback callback)
{
    return state->SendEvent(std::move(message), std::move(callback));
}

void MessageBusConnectorBasePlugin::BaseRejectAllEvents()
{
    state->RejectAllEvents();
}

void MessageBusConnectorBasePlugin::BaseClose() noexcept
{
    state->Close();
}

void MessageBusConnectorBasePlugin::BaseAddCommandHandler(const std::wstring& command, bool passwordProtected,
                                                          std::vector<unsigned> areas, CommandHandler handler,
                                                          PasswordProtectionProvider provider, bool flag)
{
    CommandRegistration registration;
    registration.command = command;
    registration.passwordProtected = passwordProtected;
    registration.areas = std::move(areas);
    registration.provider = std::move(provider);
    registration.flag = flag;
    state->Add(std::move(registration), std::move(handler));
}

}  // namespace Halvex::Utilities
