#include "MessageBus.h"

#include "Message.h"
#include "RandomId.h"

#include <boost/property_tree/ptree.hpp>

#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Halvex::Utilities {

class MessageBusRoutes {
public:
    struct Waiting {
        MessageBus::Callback onReply;
        bool answered = false;
    };
    struct Subscription {
        std::wstring address;
        MessageBus::Callback subscriber;
    };

    // The unanswered entry of an id, if any: at most one exists at a time.
    std::multimap<std::wstring, Waiting>::iterator FindUnanswered(const std::wstring& id)
    {
        auto range = waiting.equal_range(id);
        for (auto it = range.first; it != range.second; ++it) {
            if (!it->second.answered) {
                return it;
            }
        }
        return waiting.end();
    }

    std::mutex mutex;
    // By request id. An answered entry stays until its handler returns, so
    // that a handler returning without a reply is noticed; its id is free for
    // a new request from the moment the reply went out.
    std::multimap<std::wstring, Waiting> waiting;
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
        auto found = routes->FindUnanswered(replyTo);
        if (found == routes->waiting.end()) {
            return false;
        }
        found->second.answered = true;
        receivers.push_back(found->second.onReply);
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
    std::wstring id = request->GetValue(L"id");
    if (id.empty()) {
        id = NewRandomId();
        request->PutValue(L"id", id.c_str());
    }
    bool registered = false;
    std::multimap<std::wstring, MessageBusRoutes::Waiting>::iterator entry;
    {
        std::lock_guard<std::mutex> lock(routes->mutex);
        if (routes->FindUnanswered(id) == routes->waiting.end()) {
            entry = routes->waiting.emplace(id, MessageBusRoutes::Waiting{onReply, false});
            registered = true;
        }
    }
    if (!registered) {
        auto refusal = CreateReply(request, false);
        refusal->PutValue(L"payload.errormsg", L"A request with this id is already waiting for its reply");
        onReply(refusal);
        return;
    }
    try {
        handler.HandleMessage(request);
    } catch (...) {
        // IMessageHandler promises not to throw; a handler that does still
        // gets its request answered below.
    }
    bool answered = false;
    {
        std::lock_guard<std::mutex> lock(routes->mutex);
        answered = entry->second.answered;
        routes->waiting.erase(entry);
    }
    if (!answered) {
        auto failure = CreateReply(request, false);
        failure->PutValue(L"payload.errormsg", L"The request got no reply");
        onReply(failure);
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
