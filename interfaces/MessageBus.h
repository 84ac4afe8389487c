#pragma once

#include "IMessageBus.h"
#include "IMessageHandler.h"
#include "ProductExport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Halvex::Utilities {

class MessageBusRoutes;

// The product's bus, owned by the host. Thread-safe; callbacks run on the
// thread that sends, outside the bus's lock, so one sender's messages reach
// a callback in the order sent.
class MessageBus : public IMessageBus {
public:
    using Callback = std::function<void(std::shared_ptr<IMessage>)>;

    HALVEX_PRODUCT_API MessageBus();
    HALVEX_PRODUCT_API ~MessageBus() override;

    HALVEX_PRODUCT_API std::shared_ptr<IMessage> CreateMessage(const std::wstring& address) override;
    HALVEX_PRODUCT_API std::shared_ptr<IMessage> CreateReply(std::shared_ptr<IMessage> request, bool success) override;
    HALVEX_PRODUCT_API bool Send(std::shared_ptr<IMessage> message) override;

    // Delivers request to handler on the calling thread; the first reply
    // sent for it while the handler runs goes to onReply, later ones
    // nowhere. Answering is the handler's task (a plug-in's handler always
    // answers, MessageBusConnectorBasePlugin.h): the bus adds no reply of its
    // own. A request without an "id" gets a fresh one. A request whose id is
    // already waiting for its reply, or that carries a "replyto", is not
    // delivered: onReply receives a failure reply whose payload.errormsg
    // says why. Throws std::invalid_argument for a null request or callback
    // and for an "id" that is not text.
    HALVEX_PRODUCT_API void Request(std::shared_ptr<IMessage> request, IMessageHandler& handler, Callback onReply);

    // Every message sent to address reaches subscriber until Unsubscribe.
    HALVEX_PRODUCT_API std::uint64_t Subscribe(const std::wstring& address, Callback subscriber);
    HALVEX_PRODUCT_API void Unsubscribe(std::uint64_t subscription);

private:
    std::unique_ptr<MessageBusRoutes> routes;
};

}  // namespace Halvex::Utilities
