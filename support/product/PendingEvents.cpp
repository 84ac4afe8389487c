/*
 * Matches replies to sent events through promises kept in a map by event id. Send registers the
 * event before its message goes out; an answer, a rejection, a close or a refused send later takes
 * it out again. Whoever removes an entry under the mutex owns it, so racing calls cannot set one
 * promise twice.
 */
#include "PendingEvents.h"

#include "RandomId.h"

#include <optional>
#include <utility>

namespace Halvex::Utilities {

PendingEvents::PendingEvents(FailureLog onCallbackFailure_) : onCallbackFailure(std::move(onCallbackFailure_)) {}

std::future<PendingEvents::Reply> PendingEvents::Send(const std::shared_ptr<IMessage>& message, IMessageBus* bus,
                                                      Callback callback)
{
    std::promise<Reply> promise;
    auto future = promise.get_future();
    if (!message || bus == nullptr) {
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
        if (closed || waiting.count(id) != 0) {
            // Unlocked by hand because Resolve runs the callback, which may call back into this
            // class, and the mutex is not recursive.
            lock.unlock();
            Resolve(Event{std::move(promise), std::move(callback)}, nullptr);
            return future;
        }
        // The entry must be in place before the bus sees the message: a reply that arrives before
        // bus->Send returns would otherwise find nothing to resolve.
        waiting.emplace(id, Event{std::move(promise), std::move(callback)});
    }
    bool taken = false;
    try {
        taken = bus->Send(message);
    } catch (...) {
        // A subscriber failed; the event still went out.
        taken = true;
    }
    if (!taken) {
        // If a reply has already taken the entry, this finds nothing and changes nothing.
        TakeAndResolve(id, nullptr);
    }
    return future;
}

bool PendingEvents::Answer(const std::wstring& eventId, const std::shared_ptr<IMessage>& reply)
{
    return TakeAndResolve(eventId, reply);
}

void PendingEvents::RejectAll()
{
    std::map<std::wstring, Event> rejected;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // After the swap, an event sent by a callback in the loop below lands in the emptied map
        // and is not rejected by this call.
        rejected.swap(waiting);
    }
    for (auto& entry : rejected) {
        Resolve(std::move(entry.second), nullptr);
    }
}

void PendingEvents::Close() noexcept
{
    std::map<std::wstring, Event> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the same lock as the swap, so a concurrent Send either gets in early and is
        // dropped here, or sees the flag and is refused.
        closed = true;
        dropped.swap(waiting);
    }
    for (auto& entry : dropped) {
        try {
            entry.second.promise.set_value(nullptr);
        } catch (...) {
        }
    }
}

bool PendingEvents::TakeAndResolve(const std::wstring& id, const std::shared_ptr<IMessage>& reply)
{
    std::optional<Event> event;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = waiting.find(id);
        if (found == waiting.end()) {
            return false;
        }
        event.emplace(std::move(found->second));
        waiting.erase(found);
    }
    Resolve(std::move(*event), reply);
    return true;
}

void PendingEvents::Resolve(Event event, const std::shared_ptr<IMessage>& reply)
{
    // The promise comes before the callback, so a callback that throws cannot cost the future its
    // reply.
    event.promise.set_value(reply);
    if (event.callback) {
        try {
            event.callback(reply);
        } catch (...) {
            onCallbackFailure();
        }
    }
}

}  // namespace Halvex::Utilities
