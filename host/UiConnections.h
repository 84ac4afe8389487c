#pragma once

#include "IUiConnection.h"

#include <cstddef>
#include <list>
#include <memory>
#include <string>

namespace Halvex::Host {

// The open connections of the user interface's server, oldest first, at
// most a fixed number at a time. Used only on the server's network thread.
class UiConnections {
public:
    explicit UiConnections(std::size_t limit);
    UiConnections(const UiConnections&) = delete;
    UiConnections& operator=(const UiConnections&) = delete;

    // Makes room for one more connection: when the limit is reached, the
    // oldest connection that has not shown the token is closed. False when
    // every connection has shown it, so a new one must be refused. A flood
    // of connections that never show the token thus cannot lock out a
    // client that has it.
    bool MakeRoom();
    void Add(const std::shared_ptr<IUiConnection>& connection);
    // Called by a connection as it goes.
    void Remove(const IUiConnection* connection);
    // The event to every connection that carries events.
    void Broadcast(const std::shared_ptr<const std::string>& eventJson);
    void CloseAll();

private:
    std::size_t limit;
    std::list<std::weak_ptr<IUiConnection>> open;
};

}  // namespace Halvex::Host
