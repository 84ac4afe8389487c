#pragma once

#include "IMessageBus.h"
#include "IMessageBusCallbackConnector.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace Halvex::Utilities {

// The host's bus as a plug-in sees it: every operation goes to the bus the
// host's connector gives, and every reply sent through it is noted against
// the requests the plug-in is serving, so that the base plug-in knows
// whether a handler still owes its client a reply. One per plug-in, for its
// whole life. Thread-safe.
class ReplyTrackingBus : public IMessageBus {
public:
    // The request being served from Open to Close. Replies to its id are
    // noted on the oldest unanswered dispatch of that id, the one the bus
    // routes a reply to.
    class Dispatch;

    explicit ReplyTrackingBus(std::shared_ptr<IMessageBusCallbackConnector> connector);

    // The bus of the host, or null when the host gives none.
    std::shared_ptr<IMessageBus> HostBus() const;

    // Throw std::logic_error when the host gives no bus.
    std::shared_ptr<IMessage> CreateMessage(const std::wstring& address) override;
    std::shared_ptr<IMessage> CreateReply(std::shared_ptr<IMessage> request, bool success) override;
    // A reply is noted before it is handed on, so that one the bus took but
    // whose delivery failed still counts as sent.
    bool Send(std::shared_ptr<IMessage> message) override;

private:
    friend class Dispatch;
    struct InFlight {
        std::wstring requestId;
        bool answered = false;
    };

    std::shared_ptr<IMessageBus> RequireHostBus() const;

    std::shared_ptr<IMessageBusCallbackConnector> connector;
    std::mutex mutex;
    std::list<InFlight> inFlight;
};

class ReplyTrackingBus::Dispatch {
public:
    Dispatch(ReplyTrackingBus& bus, const std::wstring& requestId);
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;
    ~Dispatch();

    // Whether a reply to the request went through the tracking bus so far.
    bool Answered();

private:
    ReplyTrackingBus& owner;
    std::list<InFlight>::iterator entry;
};

}  // namespace Halvex::Utilities
