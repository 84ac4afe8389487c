#pragma once

#include "IMessage.h"

#include <memory>
#include <string>

// The message bus as a plug-in sees it. Every operation is thread-safe.
class IMessageBus {
public:
    IMessageBus() = default;
    IMessageBus(const IMessageBus&) = delete;
    IMessageBus& operator=(const IMessageBus&) = delete;

    // A new message addressed to address, with a fresh unique "id" and no
    // "replyto". Never returns null.
    virtual std::shared_ptr<IMessage> CreateMessage(const std::wstring& address) = 0;

    // The reply to request: "replyto" is the request's "id", "command" the
    // request's "command", "success" the text "true" or "false". Throws
    // std::invalid_argument for a null request. Never returns null.
    virtual std::shared_ptr<IMessage> CreateReply(std::shared_ptr<IMessage> request, bool success) = 0;

    // Delivers a reply to the requester that is still waiting for it, and a
    // message with an "address" to every subscriber of that address. Returns
    // false when nobody took the message (for a reply: its request was
    // already answered or is unknown). A request gets at most one reply.
    virtual bool Send(std::shared_ptr<IMessage> message) = 0;

    virtual ~IMessageBus() = default;
};
