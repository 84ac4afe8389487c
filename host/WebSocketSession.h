#pragma once

#include "IUiConnection.h"
#include "UiContext.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace Halvex::Host {

// The bus for one page: each text message from the client is one request
// to the bus port, each reply and each event one text message back, in the
// order they come. Made by HttpSession once the upgrade passed its checks.
// Runs on the network thread.
class WebSocketSession : public IUiConnection, public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(boost::beast::tcp_stream stream, UiContext& context);
    ~WebSocketSession() override;

    // Completes the upgrade and starts reading.
    void Start(boost::beast::http::request<boost::beast::http::string_body> upgrade);

    bool Trusted() const override { return true; }
    void Close() override;
    void Deliver(std::shared_ptr<const std::string> eventJson) override;

private:
    void Read();
    void OnRead(boost::beast::error_code error);
    void OnReply(std::string replyJson);
    void Write();

    boost::beast::websocket::stream<boost::beast::tcp_stream> socket;
    boost::beast::flat_buffer buffer;
    UiContext& context;
    const std::uint64_t client;
    std::deque<std::shared_ptr<const std::string>> outbox;
    std::size_t outboxBytes = 0;
    unsigned inFlight = 0;
    bool accepted = false;
    bool reading = false;
    bool writing = false;
    bool closed = false;
};

}  // namespace Halvex::Host
