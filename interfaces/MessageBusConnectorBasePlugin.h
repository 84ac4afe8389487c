#pragma once

#include "IMessageBusConnectorBasePlugin.h"
#include "ProductExport.h"

#include <memory>
#include <string>
#include <vector>

namespace Halvex::Utilities {

// One call of AddCommandHandler, as the base plug-in recorded it.
struct CommandRegistration {
    std::wstring command;
    bool passwordProtected = false;  // the password-protected overload was used
    std::vector<unsigned> areas;
    PasswordProtectionProvider provider;
    bool flag = false;
};

class CommandDispatcher;

// The base of every bus plug-in. It keeps the host's connector and the
// plug-in id, dispatches each request to the handler registered for its
// "command" and applies the password protection:
// - an unknown command gets a failure reply, payload.errormsg "Unknown command";
// - for a protected command the provider is asked for a protection object;
//   when any of the command's areas is protected, the request's
//   "auth.password" must be correct, else the handler is not called and the
//   failure reply carries payload.exceptionid
//   "statusArea.passwordProtection.wrongPasswordException" and
//   payload.errormsg "Wrong password". An empty provider, one that throws or
//   one that gives null denies the same way;
// - an exception escaping a handler is logged at level 4 with the command's
//   name (never the exception's text).
//
// Every request this plug-in's handler receives gets exactly one reply, and
// this class alone sees to it; the bus delivers, it does not answer. A
// handler answers through GetMessageBus(), which is one bus for the
// plug-in's whole life however often it is called or wherever it is kept,
// and which notes each reply sent through it. When a handler returns or
// throws and no reply to its request went through that bus, the base sends
// the failure reply: payload.errormsg "Internal error" after an exception,
// "The request got no reply" after a plain return. So a handler replies
// through GetMessageBus(): a reply sent on the connector's bus is not seen,
// and the failure reply that follows a throw is then a second reply, which
// the bus drops only while no new request has taken up the same id.
//
// Every virtual member is defined here and forwards to an exported
// non-virtual one, so a plug-in deriving from this class takes nothing but
// functions from the library.
class MessageBusConnectorBasePlugin : public IMessageBusConnectorBasePlugin {
public:
    // Keeps connector (which may be null: logging then goes nowhere and
    // GetMessageBus gives null) and pluginId. Log lines go to the
    // connector's Log as they are; making them safe to write is its task.
    HALVEX_PRODUCT_API MessageBusConnectorBasePlugin(std::shared_ptr<IMessageBusCallbackConnector> connector,
                                                     const std::wstring& pluginId);

    std::shared_ptr<IMessageHandler> GetHandler() override { return BaseGetHandler(); }
    std::shared_ptr<IMessageBusCallbackConnector> GetCallbackConnector() override
    {
        return BaseGetCallbackConnector();
    }
    std::shared_ptr<IMessageBus> GetMessageBus() override { return BaseGetMessageBus(); }
    std::wstring PluginId() override { return BasePluginId(); }
    std::future<EventReplyFuture> SendEvent(std::shared_ptr<IMessage> message) override
    {
        return BaseSendEvent(std::move(message), EventCallback());
    }
    std::future<EventReplyFuture> SendEvent(std::shared_ptr<IMessage> message,
                                            EventCallback callback) override
    {
        return BaseSendEvent(std::move(message), std::move(callback));
    }
    void RejectAllEvents() override { BaseRejectAllEvents(); }

    // Stops dispatching (later requests get the "Unknown command" reply) and
    // drops every handler and provider, whose code lives in the plug-in.
    ~MessageBusConnectorBasePlugin() override { BaseClose(); }

    void AddCommandHandler(const std::wstring& command, std::vector<unsigned> areas, CommandHandler handler,
                           PasswordProtectionProvider provider, bool flag) override
    {
        BaseAddCommandHandler(command, true, std::move(areas), std::move(handler), std::move(provider), flag);
    }
    void AddCommandHandler(const std::wstring& command, CommandHandler handler, bool flag) override
    {
        BaseAddCommandHandler(command, false, {}, std::move(handler), PasswordProtectionProvider(), flag);
    }

    // Every registration so far, in the order made. Thread-safe.
    HALVEX_PRODUCT_API std::vector<CommandRegistration> GetCommandRegistrations() const;

private:
    HALVEX_PRODUCT_API std::shared_ptr<IMessageHandler> BaseGetHandler() const;
    HALVEX_PRODUCT_API std::shared_ptr<IMessageBusCallbackConnector> BaseGetCallbackConnector() const;
    HALVEX_PRODUCT_API std::shared_ptr<IMessageBus> BaseGetMessageBus() const;
    HALVEX_PRODUCT_API std::wstring BasePluginId() const;
    HALVEX_PRODUCT_API std::future<EventReplyFuture> BaseSendEvent(std::shared_ptr<IMessage> message,
                                                                   EventCallback callback);
    HALVEX_PRODUCT_API void BaseRejectAllEvents();
    HALVEX_PRODUCT_API void BaseClose() noexcept;
    // Registering a command a second time replaces its handler.
    HALVEX_PRODUCT_API void BaseAddCommandHandler(const std::wstring& command, bool passwordProtected,
                                                  std::vector<unsigned> areas, CommandHandler handler,
                                                  PasswordProtectionProvider provider, bool flag);

    std::shared_ptr<CommandDispatcher> dispatcher;
};

}  // namespace Halvex::Utilities
