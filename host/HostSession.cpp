/*
 * Ties the plug-in's lifetime to the bus it speaks on and passes requests and messages between the
 * two. The constructor builds bus, plug-in and handler in that order, each needing the one before;
 * the destructor takes them down in reverse.
 */
#include "HostSession.h"

#include "HostConnector.h"
#include "SecretText.h"

#include <utility>

namespace Halvex::Host {

HostSession::HostSession(HostConnector::LogSink logSink)
    : bus(std::make_shared<Utilities::MessageBus>()),
      plugin(std::make_unique<LoadedPlugin>(std::make_shared<HostConnector>(bus, std::move(logSink)))),
      handler(plugin->Plugin().GetHandler())
{
}

HostSession::~HostSession()
{
    for (const auto subscription : subscriptions) {
        bus->Unsubscribe(subscription);
    }
    // The handler and every callback are the plug-in's code: they go
    // before its library is unloaded.
    handler.reset();
    plugin.reset();
}

namespace {

class PasswordWipe {
public:
    explicit PasswordWipe(std::shared_ptr<IMessage> request_) : request(std::move(request_)) {}
    ~PasswordWipe()
    {
        if (request) {
            WipeRequestSecrets(*request);
        }
    }
    PasswordWipe(const PasswordWipe&) = delete;
    PasswordWipe& operator=(const PasswordWipe&) = delete;

private:
    std::shared_ptr<IMessage> request;
};

}  // namespace

void HostSession::Request(std::shared_ptr<IMessage> request, Utilities::MessageBus::Callback onReply)
{
    // Shares ownership of request before the next line moves it away, so the message still exists
    // when the scope ends; the wipe runs on return and on an exception alike.
    const PasswordWipe wipe(request);
    bus->Request(std::move(request), *handler, std::move(onReply));
}

void HostSession::Subscribe(const std::wstring& address, Utilities::MessageBus::Callback subscriber)
{
    // The id is kept for the destructor; push_back takes no lock, so calls must not overlap.
    subscriptions.push_back(bus->Subscribe(address, std::move(subscriber)));
}

std::shared_ptr<IMessage> HostSession::CreateMessage(const std::wstring& address)
{
    return bus->CreateMessage(address);
}

void HostSession::Publish(std::shared_ptr<IMessage> message)
{
    bus->Send(std::move(message));
}

}  // namespace Halvex::Host
