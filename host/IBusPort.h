#pragma once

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

    // Takes one request. onReply is called exactly once with its reply (a
    // failure reply for text that is no request), on any thread, possibly
    // before Submit returns. Never throws but on memory exhaustion.
    virtual void Submit(std::string requestJson, ReplyCallback onReply) = 0;
};

}  // namespace Halvex::Host
