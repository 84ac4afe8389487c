#pragma once

#include "IMessageBus.h"

#include <memory>
#include <string>

namespace Halvex::Utilities {

// The host's side of a plug-in: its log and its bus. Implemented by the host;
// every operation is thread-safe.
class IMessageBusCallbackConnector {
public:
    IMessageBusCallbackConnector() = default;
    IMessageBusCallbackConnector(const IMessageBusCallbackConnector&) = delete;
    IMessageBusCallbackConnector& operator=(const IMessageBusCallbackConnector&) = delete;

    // Writes text as one log line; level 4 is an error. Never throws. text
    // may hold any character: the connector neutralises what would split
    // the line or act on a terminal, so callers pass text as it is.
    virtual void Log(int level, const std::wstring& text) = 0;

    // The bus the plug-in answers through; never null while the host runs.
    virtual std::shared_ptr<IMessageBus> GetMessageBus() = 0;

    virtual ~IMessageBusCallbackConnector() = default;
};

}  // namespace Halvex::Utilities
