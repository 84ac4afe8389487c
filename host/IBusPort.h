#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Halvex::Host {

// Where the user interface's server hands the bus requests of its clients:
// the same JSON as one line of `serve`, UTF-8, in either direction.
class IBusPort {
public:
    using ReplyCallback = std::function<void(std::string replyJson)>;

    IBusPort() = default;
    IBusPort(const IBusPort&) = delete;
    IBusPort& operator=(const IBusPort&) = delete;
    virtual ~IBusPort() = default;

    // Takes one request of the client numbered client. onReply is called
    // exactly once with its reply (a failure reply for text that is no
    // request), on any thread, possibly before Submit returns. Never throws
    // but on memory exhaustion. The clients share one bus, yet each has ids
    // of its own: two clients may use the same id at once, and one client
    // using an id twice at once is refused as on serve.
    virtual void Submit(std::uint64_t client, std::string requestJson, ReplyCallback onReply) = 0;
};

}  // namespace Halvex::Host
