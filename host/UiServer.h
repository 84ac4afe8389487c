#pragma once

#include "IBusPort.h"
#include "ListenAddress.h"
#include "UiContext.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Halvex::Host {

// The user interface's web server: the embedded page, the profile names
// and the bus as a WebSocket, over HTTP (Boost.Beast), on one network
// thread. Every request must carry this run's token.
class UiServer {
public:
    // Binds and listens at once, with a fresh token. Throws
    // std::runtime_error naming the address and the reason when it cannot.
    UiServer(const ListenAddress& address, IBusPort& bus, std::function<std::string()> profilesJson,
             std::function<std::string(std::int64_t, std::int64_t)> zoneOffsetsJson);
    ~UiServer();
    UiServer(const UiServer&) = delete;
    UiServer& operator=(const UiServer&) = delete;

    // "http://127.0.0.1:PORT/?token=TOKEN": the page, with the port bound.
    std::string Url() const;
    const boost::asio::ip::tcp::endpoint& Bound() const { return bound; }

    // Serves on the calling thread until Stop. Then every connection is
    // closed. Replies that come later are dropped.
    void Run();
    // Thread-safe: makes Run return.
    void Stop();
    // Thread-safe: the event to every WebSocket client.
    void Broadcast(std::string eventJson);

private:
    void Accept();

    // Declared first, so that it outlives the sessions the network's
    // pending handlers hold.
    std::unique_ptr<UiContext> context;
    boost::asio::io_context network{1};
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::ip::tcp::endpoint bound;
};

}  // namespace Halvex::Host
