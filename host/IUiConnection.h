#pragma once

#include <memory>
#include <string>

namespace Halvex::Host {

// One client connection of the user interface's server, HTTP or WebSocket.
// Every call happens on the server's one network thread.
class IUiConnection {
public:
    IUiConnection() = default;
    IUiConnection(const IUiConnection&) = delete;
    IUiConnection& operator=(const IUiConnection&) = delete;
    virtual ~IUiConnection() = default;

    // Whether the client has shown this run's token. A connection that has
    // not may be closed to make room for one that has.
    virtual bool Trusted() const = 0;
    // Closes the connection; its pending operations end with an error.
    virtual void Close() = 0;
    // Sends an event to the client; connections that carry no events ignore it.
    virtual void Deliver(std::shared_ptr<const std::string> eventJson) = 0;
};

}  // namespace Halvex::Host
