#pragma once

#include "IMessage.h"

#include <memory>

// Receives the command messages the bus delivers to a plug-in.
class IMessageHandler {
public:
    IMessageHandler() = default;
    IMessageHandler(const IMessageHandler&) = delete;
    IMessageHandler& operator=(const IMessageHandler&) = delete;

    // Serves one request on the calling thread. May be called from several
    // threads at once. Never throws: every failure becomes a failure reply.
    virtual void HandleMessage(std::shared_ptr<IMessage> message) = 0;

    virtual ~IMessageHandler() = default;
};
