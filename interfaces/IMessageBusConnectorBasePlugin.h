#pragma once

#include "IMessage.h"
#include "IMessageBus.h"
#include "IMessageBusCallbackConnector.h"
#include "IMessageHandler.h"
#include "IUiPasswordProtection.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace Halvex::Utilities {

// Gives the base plug-in a protection object for a password-protected
// command. An empty provider, one that throws or one that gives null denies.
using PasswordProtectionProvider = std::function<std::shared_ptr<IUiPasswordProtection>()>;

// Serves one command; the message is the request.
using CommandHandler = std::function<void(std::shared_ptr<IMessage>)>;

// A plug-in of the message bus as its host sees it. The virtual members keep
// this slot order; none has a body outside this header.
class IMessageBusConnectorBasePlugin {
public:
    // The reply to an event, or null when the event was rejected.
    using EventReplyFuture = std::shared_ptr<IMessage>;
    using EventCallback = std::function<void(std::shared_ptr<IMessage>)>;

    IMessageBusConnectorBasePlugin() = default;
    IMessageBusConnectorBasePlugin(const IMessageBusConnectorBasePlugin&) = delete;
    IMessageBusConnectorBasePlugin& operator=(const IMessageBusConnectorBasePlugin&) = delete;

    virtual bool FirstHostCheck() = 0;
    virtual bool SecondHostCheck() = 0;
    // What the host delivers command messages to.
    virtual std::shared_ptr<IMessageHandler> GetHandler() = 0;
    virtual std::shared_ptr<IMessageBusCallbackConnector> GetCallbackConnector() = 0;
    virtual std::shared_ptr<IMessageBus> GetMessageBus() = 0;
    virtual std::wstring PluginId() = 0;
    // Sends message to its address; the future gives the first reply to it,
    // or null once RejectAllEvents is called.
    virtual std::future<EventReplyFuture> SendEvent(std::shared_ptr<IMessage> message) = 0;
    // As above, and callback receives the reply (or null) when it comes.
    virtual std::future<EventReplyFuture> SendEvent(std::shared_ptr<IMessage> message,
                                                    EventCallback callback) = 0;
    // Gives null to every event still waiting for its reply.
    virtual void RejectAllEvents() = 0;
    virtual ~IMessageBusConnectorBasePlugin() = default;
    // After the call, requests whose "command" is command reach handler, if
    // the password protection lets them through (see MessageBusConnectorBasePlugin).
    virtual void AddCommandHandler(const std::wstring& command, std::vector<unsigned> areas,
                                   CommandHandler handler, PasswordProtectionProvider provider,
                                   bool flag) = 0;
    virtual void AddCommandHandler(const std::wstring& command, CommandHandler handler, bool flag) = 0;
};

}  // namespace Halvex::Utilities
