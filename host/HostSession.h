#pragma once

#include "HostConnector.h"
#include "IMessage.h"
#include "IMessageHandler.h"
#include "MessageBus.h"
#include "LoadedPlugin.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Halvex::Host {

// One run of the plug-in in this process: the host's bus, the plug-in
// loaded onto it and the plug-in's handler, and their teardown in the one
// order that is safe. Both serve and the client commands speak to the
// plug-in through it.
class HostSession {
public:
    // Loads the plug-in (LoadedPlugin) with a HostConnector on a new bus and
    // takes its handler; the plug-in's log lines go to logSink, or to
    // standard error without one. Throws std::runtime_error with one line
    // naming the library and the reason when the plug-in cannot be loaded.
    explicit HostSession(HostConnector::LogSink logSink = {});
    // Ends the subscriptions, drops the handler, then the plug-in object
    // and its library, then the bus. Nothing may be sending by then.
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Delivers request to the plug-in's handler on the calling thread; its
    // first reply goes to onReply (MessageBus::Request). Once it has been
    // served, the request's "auth" values (the password) are wiped from
    // memory. Thread-safe.
    void Request(std::shared_ptr<IMessage> request, Utilities::MessageBus::Callback onReply);

    // Every message the plug-in sends to address reaches subscriber until
    // the session ends. Call before any request is sent.
    void Subscribe(const std::wstring& address, Utilities::MessageBus::Callback subscriber);

    // A new message to address, for Publish: how the host announces on the
    // bus what the plug-in cannot know (a change made by another process).
    // Thread-safe.
    std::shared_ptr<IMessage> CreateMessage(const std::wstring& address);
    // Sends message to its subscribers on the calling thread. Thread-safe.
    void Publish(std::shared_ptr<IMessage> message);

private:
    std::shared_ptr<Utilities::MessageBus> bus;
    std::unique_ptr<LoadedPlugin> plugin;
    std::shared_ptr<IMessageHandler> handler;
    std::vector<std::uint64_t> subscriptions;
};

}  // namespace Halvex::Host
