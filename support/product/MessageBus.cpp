#include "MessageBus.h"

#include "Message.h"
#include "RandomId.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Halvex::Utilities {

class MessageBusRoutes {
public:
    struct Waiting {
        std::uint64_t ticket;
        MessageBus::Callback onReply;
    };
    struct Subscription {
        std::wstring address;
        MessageBus::Callback subscriber;
    };

    std::mutex mutex;
    // The requests waiting for their reply, by id. An entry leaves when its
    // reply goes out, so the id is free for a new request at once, or when
    // its handler returns without one; the ticket tells a later request of
    // the same id from the one whose handler returns.
    std::map<std::wstring, Waiting> waiting;
    std::uint64_t nextTicket = 1;
    std::map<std::uint64_t, Subscription> subscriptions;
    std::uint64_t nextSubscription = 1;
};

namespace {

// Runs every callback even when one throws, then passes the first failure on
// to the sender, so neither a subscriber nor an error is lost.
void Deliver(const std::vector<MessageBus::Callback>& callbacks, const std::shared_ptr<IMessage>& message)
{
    std::exception_ptr firstFailure;
    for (const auto& callback : callbacks) {
        try {
            callback(message);
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

}  // namespace

MessageBus::MessageBus() : routes(std::make_unique<MessageBusRoutes>()) {}

MessageBus::~MessageBus() = default;

std::shared_ptr<IMessage> MessageBus::CreateMessage(const std::wstring& address)
{
    auto message = std::make_shared<Message>();
    message->PutValue(L"id", NewRandomId().c_str());
    message->PutValue(L"address", address.c_str());
    return message;
}

std::shared_ptr<IMessage> MessageBus::CreateReply(std::shared_ptr<IMessage> request, bool success)
{
    if (!request) {
        throw std::invalid_argument("cannot reply to a null request");
    }
    // Built as a tree, not with PutValue, whose C strings would end an id
    // or a command at a NUL: a reply whose "replyto" is not its request's id
    // exactly reaches nobody.
    using boost::property_tree::wptree;
    wptree tree;
    tree.push_back({L"id", wptree(NewRandomId())});
    tree.push_back({L"command", wptree(request->GetValue(L"command"))});
    tree.push_back({L"replyto", wptree(request->GetValue(L"id"))});
    tree.push_back({L"success", wptree(success ? L"true" : L"false")});
    return std::make_shared<Message>(std::move(tree));
}

bool MessageBus::Send(std::shared_ptr<IMessage> message)
{
    if (!message) {
        return false;
    }
    std::vector<Callback> receivers;
    const std::wstring replyTo = message->GetValue(L"replyto");
    if (!replyTo.empty()) {
        std::lock_guard<std::mutex> lock(routes->mutex);
        auto found = routes->waiting.find(replyTo);
        if (found == routes->waiting.end()) {
            return false;
        }
        receivers.push_back(std::move(found->second.onReply));
        routes->waiting.erase(found);
    } else {
        const std::wstring address = message->GetValue(L"address");
        if (address.empty()) {
            return false;
        }
        std::lock_guard<std::mutex> lock(routes->mutex);
        for (const auto& entry : routes->subscriptions) {
            if (entry.second.address == address) {
                receivers.push_back(entry.second.subscriber);
            }
        }
    }
    if (receivers.empty()) {
        return false;
    }
    Deliver(receivers, message);
    return true;
}

void MessageBus::Request(std::shared_ptr<IMessage> request, IMessageHandler& handler, Callback onReply)
{
    if (!request) {
        throw std::invalid_argument("cannot deliver a null request");
    }
    if (!onReply) {
        throw std::invalid_argument("a request needs a reply callback");
    }
    const auto idNode = request->GetTree().get_child_optional(L"id");
    if (idNode && !idNode->empty()) {
        throw std::invalid_argument("a request's \"id\" must be text");
    }
    std::wstring id = request->GetValue(L"id");
    if (id.empty()) {
        id = NewRandomId();
        request->PutValue(L"id", id.c_str());
    }
    // A request carrying "replyto" would reach its handler as a reply to one
    // of the handler's own events, and never be answered.
    const wchar_t* refusal = nullptr;
    std::uint64_t ticket = 0;
    if (!request->GetValue(L"replyto").empty()) {
        refusal = L"A request must not carry \"replyto\"";
    } else {
        std::lock_guard<std::mutex> lock(routes->mutex);
        if (routes->waiting.count(id) != 0) {
            refusal = L"A request with this id is already waiting for its reply";
        } else {
            ticket = routes->nextTicket++;
            routes->waiting.emplace(id, MessageBusRoutes::Waiting{ticket, onReply});
        }
    }
    if (refusal != nullptr) {
        auto reply = CreateReply(request, false);
        reply->PutValue(L"payload.errormsg", refusal);
        onReply(reply);
        return;
    }
    try {
        handler.HandleMessage(request);
    } catch (...) {
        // IMessageHandler promises not to throw; one that does must not take
        // the sender's thread with it.
    }
    std::lock_guard<std::mutex> lock(routes->mutex);
    auto entry = routes->waiting.find(id);
    if (entry != routes->waiting.end() && entry->second.ticket == ticket) {
        routes->waiting.erase(entry);
    }
}

std::uint64_t MessageBus::Subscribe(const std::wstring& address, Callback subscriber)
{
    if (!subscriber) {
        throw std::invalid_argument("cannot subscribe an empty callback");
    }
    std::lock_guard<std::mutex> lock(routes->mutex);
    const std::uint64_t subscription = routes->nextSubscription++;
    routes->subscriptions.emplace(subscription, MessageBusRoutes::Subscription{address, std::move(subscriber)});
    return subscription;
}

void MessageBus::Unsubscribe(std::uint64_t subscription)
{
    MessageBusRoutes::Subscription removed;
    std::lock_guard<std::mutex> lock(routes->mutex);
    auto found = routes->subscriptions.find(subscription);
    if (found != routes->subscriptions.end()) {
        removed = std::move(found->second);
        routes->subscriptions.erase(found);
    }
}

}  // namespace Halvex::Utilities
