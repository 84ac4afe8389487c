#pragma once

#include "IUiConnection.h"
#include "UiContext.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>

namespace Halvex::Host {

// One HTTP connection of the user interface's server: serves the page's
// files and the profile names to the holder of the token, and hands a
// WebSocket upgrade of "/bus" with the page's own Origin to a
// WebSocketSession. Every request is checked for Host and token; a refused
// one gets 403, one that cannot be read as HTTP (a body, a header over the
// limit, malformed) is told why, and the connection is closed. Runs on the
// network thread.
class HttpSession : public IUiConnection, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket socket, UiContext& context);
    ~HttpSession() override;

    // Reads the first request.
    void Start();

    bool Trusted() const override { return trusted; }
    void Close() override;
    void Deliver(std::shared_ptr<const std::string>) override {}

private:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    void Read();
    void OnRead(boost::beast::error_code error);
    void Handle(Request request);
    Response Answer(const Request& request, boost::beast::string_view host);
    void Send(Response response);

    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
    UiContext& context;
    bool trusted = false;
};

}  // namespace Halvex::Host
