#pragma once

#include "IMessageHandler.h"
#include "MessageBusConnectorBasePlugin.h"
#include "PendingEvents.h"
#include "ReplyTrackingBus.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Halvex::Utilities {

// What the host delivers a plug-in's messages to: requests go to the
// handler of their "command" behind the password protection, replies to the
// plug-in's waiting events. It owns the rule that every request it receives
// gets exactly one reply (MessageBusConnectorBasePlugin.h). Thread-safe.
class CommandDispatcher : public IMessageHandler {
public:
    CommandDispatcher(std::shared_ptr<IMessageBusCallbackConnector> connector, std::wstring pluginId);

    // Never throws: a failure of the bus itself leaves the request
    // unanswered, since nothing could carry the answer.
    void HandleMessage(std::shared_ptr<IMessage> message) override;

    std::shared_ptr<IMessageBusCallbackConnector> Connector() const { return connector; }
    const std::wstring& PluginId() const { return pluginId; }
    // The one tracking bus, or null while the host gives no bus.
    std::shared_ptr<IMessageBus> Bus() const;

    // Throws std::invalid_argument for an empty handler; ignored once closed.
    void Add(CommandRegistration registration, CommandHandler handler);
    std::vector<CommandRegistration> Registrations() const;

    PendingEvents& Events() { return events; }

    // Drops every handler and waiting event; later requests are unknown.
    void Close() noexcept;

private:
    struct Command {
        CommandRegistration registration;
        CommandHandler handler;
    };

    void Serve(const std::shared_ptr<IMessage>& message);
    void SendFailure(const std::shared_ptr<IMessage>& request, const wchar_t* exceptionId,
                     const wchar_t* errorMessage);
    void Log(const std::wstring& line) const noexcept;

    const std::shared_ptr<IMessageBusCallbackConnector> connector;
    const std::wstring pluginId;
    const std::shared_ptr<ReplyTrackingBus> bus;
    PendingEvents events;

    mutable std::mutex mutex;  // guards what follows
    bool closed = false;
    std::map<std::wstring, Command> commands;
    std::vector<CommandRegistration> registrations;
};

}  // namespace Halvex::Utilities
