#pragma once

#include "IBusPort.h"
#include "UiAccess.h"
#include "UiConnections.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Halvex::Host {

// What every connection of the user interface's server shares. Lives as
// long as the server; used on its network thread.
struct UiContext {
    UiAccess access;
    IBusPort& bus;
    // The scan profile names as a JSON array of strings; may throw.
    std::function<std::string()> profilesJson;
    // The host zone's offsets from UTC between two instants, as JSON
    // (ZoneOffsetsJson); throws std::invalid_argument for a span it does
    // not answer.
    std::function<std::string(std::int64_t fromMs, std::int64_t toMs)> zoneOffsetsJson;
    UiConnections connections;
    // The number the next WebSocket client gets for its requests.
    std::uint64_t nextClient = 0;
};

// The largest request a client may send: an HTTP request's header, a
// WebSocket message (as large as one request line of `serve`).
constexpr std::size_t kMaxHttpHeaderBytes = 8 * 1024;
constexpr std::size_t kMaxConnections = 64;
// Requests of one WebSocket client that may wait for their replies; it is
// not read further until one comes.
constexpr unsigned kMaxRequestsInFlight = 8;
// Replies and events queued for one WebSocket client that does not read:
// beyond this it is disconnected, so it cannot make the host hold unbounded
// output.
constexpr std::size_t kMaxQueuedMessages = 256;
// The same in bytes; one message is always taken, however long (a list of
// every job).
constexpr std::size_t kMaxQueuedBytes = 256 * 1024 * 1024;

}  // namespace Halvex::Host
