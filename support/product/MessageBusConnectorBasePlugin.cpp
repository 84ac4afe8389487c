/*
 * Forwards every operation of the base plug-in to one CommandDispatcher, made in the constructor
 * from the host's connector and the plug-in id. Commands go in through BaseAddCommandHandler and
 * are listed back by GetCommandRegistrations, while events leave through the dispatcher's event
 * store over its bus. The dispatcher pointer is the state these methods share, so they need no
 * locking of their own here.
 */
#include "MessageBusConnectorBasePlugin.h"

#include "CommandDispatcher.h"

#include <utility>

namespace Halvex::Utilities {

MessageBusConnectorBasePlugin::MessageBusConnectorBasePlugin(std::shared_ptr<IMessageBusCallbackConnector> connector,
                                                             const std::wstring& pluginId)
    : dispatcher(std::make_shared<CommandDispatcher>(std::move(connector), pluginId))
{
}

std::vector<CommandRegistration> MessageBusConnectorBasePlugin::GetCommandRegistrations() const
{
    return dispatcher->Registrations();
}

std::shared_ptr<IMessageHandler> MessageBusConnectorBasePlugin::BaseGetHandler() const
{
    // The handler is the dispatcher itself under shared ownership, so it can outlive this object
    // while a caller still holds it.
    return dispatcher;
}

std::shared_ptr<IMessageBusCallbackConnector> MessageBusConnectorBasePlugin::BaseGetCallbackConnector() const
{
    return dispatcher->Connector();
}

std::shared_ptr<IMessageBus> MessageBusConnectorBasePlugin::BaseGetMessageBus() const
{
    return dispatcher->Bus();
}

std::wstring MessageBusConnectorBasePlugin::BasePluginId() const
{
    return dispatcher->PluginId();
}

std::future<IMessageBusConnectorBasePlugin::EventReplyFuture> MessageBusConnectorBasePlugin::BaseSendEvent(
    std::shared_ptr<IMessage> message, EventCallback callback)
{
    // This local pointer keeps the bus alive while Send works with the raw one.
    const auto bus = dispatcher->Bus();
    return dispatcher->Events().Send(message, bus.get(), std::move(callback));
}

void MessageBusConnectorBasePlugin::BaseRejectAllEvents()
{
    dispatcher->Events().RejectAll();
}

void MessageBusConnectorBasePlugin::BaseClose() noexcept
{
    dispatcher->Close();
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
    // The handler travels beside the registration, not inside it.
    dispatcher->Add(std::move(registration), std::move(handler));
}

}  // namespace Halvex::Utilities
