#pragma once

#include "IMessageBusConnectorBasePlugin.h"

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Halvex::Utilities {

// The events a plug-in sent that still wait for their reply, by event id.
// Each is resolved once: with its first reply, or with null when it is
// rejected. Thread-safe; callbacks run outside the lock.
class PendingEvents {
public:
    using Reply = IMessageBusConnectorBasePlugin::EventReplyFuture;
    using Callback = IMessageBusConnectorBasePlugin::EventCallback;
    // Told of a callback that threw; must not throw.
    using FailureLog = std::function<void()>;

    explicit PendingEvents(FailureLog onCallbackFailure);

    // Sends message through bus and returns the future of its reply. A
    // message without an "id" gets a fresh one. Resolved with null at once
    // when there is no message or bus, when the id already waits, when the
    // events are closed, or when nobody takes the message.
    std::future<Reply> Send(const std::shared_ptr<IMessage>& message, IMessageBus* bus, Callback callback);

    // Resolves the event that reply answers; false when none waits for it.
    bool Answer(const std::wstring& eventId, const std::shared_ptr<IMessage>& reply);

    // Resolves every waiting event with null, calling its callback.
    void RejectAll();

    // Resolves every waiting event with null without calling the callbacks
    // (plug-in code that is going away) and refuses events from now on.
    void Close() noexcept;

private:
    struct Event {
        std::promise<Reply> promise;
        Callback callback;
    };

    void Resolve(Event event, const std::shared_ptr<IMessage>& reply);
    bool TakeAndResolve(const std::wstring& id, const std::shared_ptr<IMessage>& reply);

    FailureLog onCallbackFailure;
    std::mutex mutex;
    bool closed = false;
    std::map<std::wstring, Event> waiting;
};

}  // namespace Halvex::Utilities
