/*
 * Passes bus operations on to the host's bus and records which of the requests being served have
 * had a reply. A Dispatch keeps an entry in the in-flight list for its own lifetime, Send marks
 * the entry whose id a message names in "replyto", and Answered reads that mark. A Dispatch refers
 * to its bus by reference, so the bus must outlive it.
 */
#include "ReplyTrackingBus.h"

#include <stdexcept>
#include <utility>

namespace Halvex::Utilities {

ReplyTrackingBus::ReplyTrackingBus(std::shared_ptr<IMessageBusCallbackConnector> connector_)
    : connector(std::move(connector_))
{
}

std::shared_ptr<IMessageBus> ReplyTrackingBus::HostBus() const
{
    return connector ? connector->GetMessageBus() : nullptr;
}

std::shared_ptr<IMessageBus> ReplyTrackingBus::RequireHostBus() const
{
    auto bus = HostBus();
    if (!bus) {
        throw std::logic_error("the host gives the plug-in no message bus");
    }
    return bus;
}

std::shared_ptr<IMessage> ReplyTrackingBus::CreateMessage(const std::wstring& address)
{
    return RequireHostBus()->CreateMessage(address);
}

std::shared_ptr<IMessage> ReplyTrackingBus::CreateReply(std::shared_ptr<IMessage> request, bool success)
{
    return RequireHostBus()->CreateReply(std::move(request), success);
}

bool ReplyTrackingBus::Send(std::shared_ptr<IMessage> message)
{
    // Fetched before anything is noted, so that a send failing for want of a bus leaves the
    // request unanswered.
    auto bus = RequireHostBus();
    if (message) {
        const std::wstring replyTo = message->GetValue(L"replyto");
        if (!replyTo.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto& request : inFlight) {
                if (!request.answered && request.requestId == replyTo) {
                    request.answered = true;
                    // One reply marks one entry: of two dispatches with the same id, the second
                    // stays unanswered until a second reply.
                    break;
                }
            }
        }
    }
    // Sent outside the lock, so that a bus delivering on this thread can open a Dispatch without
    // deadlock.
    return bus->Send(std::move(message));
}

ReplyTrackingBus::Dispatch::Dispatch(ReplyTrackingBus& bus, const std::wstring& requestId) : owner(bus)
{
    std::lock_guard<std::mutex> lock(owner.mutex);
    // List iterators survive the insertion and removal of other entries, so overlapping dispatches
    // may end in whatever order they like.
    entry = owner.inFlight.insert(owner.inFlight.end(), InFlight{requestId, false});
}

ReplyTrackingBus::Dispatch::~Dispatch()
{
    std::lock_guard<std::mutex> lock(owner.mutex);
    owner.inFlight.erase(entry);
}

bool ReplyTrackingBus::Dispatch::Answered()
{
    std::lock_guard<std::mutex> lock(owner.mutex);
    return entry->answered;
}

}  // namespace Halvex::Utilities
