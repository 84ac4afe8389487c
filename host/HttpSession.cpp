/*
 * Reads HTTP requests from one connection in turn and answers each from the page's files, the
 * clock and profile callbacks, or a refusal. Control runs from Read through OnRead and Handle to
 * Send, whose completion either starts the next Read or closes. An accepted upgrade of "/bus"
 * leaves this loop: the stream moves to a WebSocketSession. The handlers of pending operations
 * hold a shared pointer to the session, which keeps it alive between steps. Host is checked before
 * the token, and the token before path and method.
 */
#include "HttpSession.h"

#include "UiAssets.h"
#include "WebSocketSession.h"

#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace Halvex::Host {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// A client that has not sent a whole request by then is dropped, so a
// slow sender cannot hold a connection for ever.
constexpr std::chrono::seconds kRequestTimeout(15);
// Where the page's text names the token, for its own requests.
constexpr std::string_view kTokenPlaceholder = "__TOKEN__";

// The search resumes behind the inserted token, so the token's own text is never searched and the
// loop ends even if it held the placeholder.
std::string PageWithToken(std::string_view page, const std::string& token)
{
    std::string text(page);
    for (std::size_t at = text.find(kTokenPlaceholder); at != std::string::npos;
         at = text.find(kTokenPlaceholder, at + token.size())) {
        text.replace(at, kTokenPlaceholder.size(), token);
    }
    return text;
}

// The page may run only its own script and style, connect only to this
// host, and be framed by nobody; the token in its address never leaves in a
// Referer.
void SetSecurityHeaders(http::response<http::string_body>& response, beast::string_view host)
{
    response.set("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                 "connect-src 'self' ws://" +
                     std::string(host) + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
    response.set("Cross-Origin-Opener-Policy", "same-origin");
    response.set("Cross-Origin-Resource-Policy", "same-origin");
    // The index page's text carries the token, and no-store keeps caches from storing it.
    response.set(http::field::cache_control, "no-store");
}

// An integer of at most 15 digits, with an optional '-': any instant HvTime
// holds, and never an overflow.
bool ReadMilliseconds(std::string_view text, std::int64_t& value)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    // Checked after the sign is removed, so a lone "-" is refused too. On failure value stays as
    // it was.
    if (text.empty() || text.size() > 15) {
        return false;
    }
    std::int64_t magnitude = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        magnitude = magnitude * 10 + (ch - '0');
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

struct Refusal {
    http::status status;
    std::string reason;
};

// What to tell a client whose request could not be read: the reason the
// parser refused it; nothing when the request was cut short, timed out or
// the client went, for then nobody waits to hear it.
std::optional<Refusal> ReadRefusal(beast::error_code error)
{
    if (error == http::error::header_limit) {
        return Refusal{http::status::request_header_fields_too_large,
                       "the request's header is larger than " + std::to_string(kMaxHttpHeaderBytes / 1024) + " KiB"};
    }
    if (error == http::error::body_limit) {
        return Refusal{http::status::payload_too_large, "a request here carries no body"};
    }
    // Two lengths, a length beside chunks, and bare line ends are among
    // them: no request is read in two ways.
    static const http::error malformed[] = {
        http::error::bad_line_ending,     http::error::bad_method,   http::error::bad_target,
        http::error::bad_version,         http::error::bad_field,    http::error::bad_value,
        http::error::bad_content_length,  http::error::bad_chunk,    http::error::bad_transfer_encoding,
        http::error::bad_chunk_extension, http::error::bad_obs_fold,
    };
    for (const http::error kind : malformed) {
        if (error == kind) {
            return Refusal{http::status::bad_request, "the request is not well-formed HTTP/1.1"};
        }
    }
    return std::nullopt;
}

// For answers given before or outside Answer. With keep_alive off, the handler in Send closes the
// connection after the write, which matters when part of a request is still unread.
http::response<http::string_body> PlainRefusal(unsigned version, const Refusal& refusal)
{
    http::response<http::string_body> response(refusal.status, version);
    response.keep_alive(false);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = refusal.reason + "\n";
    return response;
}

}  // namespace

// The context is held by reference and must outlive the session, whose destructor still uses it.
HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, UiContext& context_)
    : stream(std::move(socket)), context(context_)
{
}

HttpSession::~HttpSession()
{
    context.connections.Remove(this);
}

// A shared_ptr must already own the session, since Read calls shared_from_this.
void HttpSession::Start()
{
    Read();
}

// A failed shutdown, as when the peer has already gone, does not matter here. Closing the stream
// cancels pending operations, and their handlers then call Close again, so it must bear being
// called twice.
void HttpSession::Close()
{
    beast::error_code ignored;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    stream.close();
}

void HttpSession::Read()
{
    // A parser reads a single message, so each request gets a new one. The buffer stays, as it may
    // already hold the start of the next request.
    parser.emplace();
    parser->header_limit(kMaxHttpHeaderBytes);
    // The page sends no request with a body.
    parser->body_limit(0);
    // The deadline covers the wait for a request as well as its reading, so an idle kept-alive
    // connection is also closed after 15 seconds.
    stream.expires_after(kRequestTimeout);
    http::async_read(stream, buffer, *parser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
}

void HttpSession::OnRead(beast::error_code error)
{
    // The client closed between two requests, which is a normal end and needs no answer.
    if (error == http::error::end_of_stream) {
        Close();
        return;
    }
    if (error) {
        if (const auto refusal = ReadRefusal(error)) {
            // The rest of the request stays unread; the connection closes
            // once the answer is written.
            Send(PlainRefusal(11, *refusal));
            return;
        }
        Close();
        return;
    }
    Handle(parser->release());
}

void HttpSession::Handle(Request request)
{
    // Which of two Hosts a request is for is anybody's guess: it is for no
    // host here, and HTTP/1.1 calls it bad.
    if (request.count(http::field::host) > 1) {
        Send(PlainRefusal(request.version(), {http::status::bad_request, "the request names its host more than once"}));
        return;
    }
    const beast::string_view host = request[http::field::host];
    const bool ownHost = context.access.IsOwnHost(std::string_view(host.data(), host.size()));
    const std::string_view target(request.target().data(), request.target().size());
    // Host, token, path and upgrade must all fit before the Origin is looked at. Whatever fails
    // here falls through to Answer, which words the refusal.
    if (ownHost && context.access.HasToken(target) && TargetPath(target) == "/bus" &&
        websocket::is_upgrade(request)) {
        const beast::string_view origin = request[http::field::origin];
        if (context.access.IsOwnOrigin(std::string_view(origin.data(), origin.size()),
                                       std::string_view(host.data(), host.size()))) {
            trusted = true;
            // The 15-second deadline set in Read would otherwise move along with the stream and
            // cut off the long-lived WebSocket.
            stream.expires_never();
            auto session = std::make_shared<WebSocketSession>(std::move(stream), context);
            context.connections.Add(session);
            // host, target and origin are views into request, so none of them may be used once it
            // has been moved. After the return this session starts no further operation and goes
            // when its last owner lets go.
            session->Start(std::move(request));
            return;
        }
    }
    // An empty host tells Answer that the Host was not accepted. The view points into request,
    // which lives until Answer returns.
    Send(Answer(request, ownHost ? host : beast::string_view()));
}

HttpSession::Response HttpSession::Answer(const Request& request, beast::string_view host)
{
    Response response;
    response.version(request.version());
    response.keep_alive(false);
    // Sets status, type and body but leaves keep_alive alone: refusals before the line that copies
    // the request's keep_alive close the connection, while later ones such as 404 may keep it
    // open.
    const auto refuse = [&](http::status status, const char* reason) {
        response.result(status);
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = std::string(reason) + "\n";
    };
    const std::string_view target(request.target().data(), request.target().size());
    if (host.empty()) {
        refuse(http::status::forbidden, "this host is not served here");
        return response;
    }
    SetSecurityHeaders(response, host);
    if (!context.access.HasToken(target)) {
        refuse(http::status::forbidden, "the address lacks this run's token");
        return response;
    }
    // Stays set for the life of the connection, but it only feeds Trusted(): the next request must
    // still show the token itself.
    trusted = true;
    const std::string_view path = TargetPath(target);
    if (path == "/bus") {
        // An upgrade that gets this far has passed the Host and token checks in Handle, so its
        // Origin was what failed.
        refuse(http::status::forbidden, websocket::is_upgrade(request)
                                            ? "the WebSocket is open only to the page's own origin"
                                            : "the bus is a WebSocket");
        return response;
    }
    if (request.method() != http::verb::get) {
        refuse(http::status::method_not_allowed, "only GET is served");
        response.set(http::field::allow, "GET");
        return response;
    }
    response.keep_alive(request.keep_alive());
    response.result(http::status::ok);
    if (path == "/clock") {
        std::int64_t from = 0;
        std::int64_t to = 0;
        std::string_view fromText;
        std::string_view toText;
        // A missing parameter and unreadable text get the same 400, and the callback runs only
        // with two parsed numbers.
        if (!QueryParameter(target, "from", fromText) || !QueryParameter(target, "to", toText) ||
            !ReadMilliseconds(fromText, from) || !ReadMilliseconds(toText, to)) {
            refuse(http::status::bad_request, "from and to must be milliseconds since 1970 (UTC)");
            return response;
        }
        try {
            response.body() = context.zoneOffsetsJson(from, to);
        } catch (const std::invalid_argument& error) {
            refuse(http::status::bad_request, error.what());
            return response;
        } catch (const std::exception&) {
            refuse(http::status::internal_server_error, "the host's time zone cannot be read");
            return response;
        }
        response.set(http::field::content_type, "application/json; charset=utf-8");
        return response;
    }
    if (path == "/profiles") {
        try {
            response.body() = context.profilesJson();
        } catch (const std::exception&) {
            refuse(http::status::internal_server_error, "the scan profiles cannot be read");
            return response;
        }
        response.set(http::field::content_type, "application/json; charset=utf-8");
        return response;
    }
    const UiAsset* asset = FindUiAsset(path == "/" ? std::string_view("/index.html") : path);
    if (asset == nullptr) {
        refuse(http::status::not_found, "not found");
        return response;
    }
    response.set(http::field::content_type, std::string(asset->contentType));
    // Only the index page has its placeholders replaced; other assets go out as stored.
    response.body() = asset->path == "/index.html" ? PageWithToken(asset->body, context.access.Token())
                                                   : std::string(asset->body);
    return response;
}

void HttpSession::Send(Response response)
{
    // Sets Content-Length from the body, so the body must be complete by now.
    response.prepare_payload();
    auto held = std::make_shared<Response>(std::move(response));
    stream.expires_after(kRequestTimeout);
    // async_write only refers to the message, so the handler's copy of held keeps it alive until
    // the write is done. Here too the deadline is renewed, against a client that does not read.
    http::async_write(stream, *held,
                      [self = shared_from_this(), held](beast::error_code error, std::size_t) {
                          if (error || !held->keep_alive()) {
                              self->Close();
                              return;
                          }
                          self->Read();
                      });
}

}  // namespace Halvex::Host
