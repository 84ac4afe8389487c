#include "WebSocketSession.h"

#include "ParsedLine.h"
#include "SecretText.h"
#include "TextSafety.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <utility>

namespace Halvex::Host {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A session as the bus's workers hold it while they serve one of its
// requests. They let go of it on their own threads, and theirs may be the
// last reference once the connection has closed; the session must end on
// the network thread all the same, since its end takes it out of the open
// connections, which are that thread's alone. So the reference held here
// is handed back to the network thread when this goes.
struct HeldByWorker {
    std::shared_ptr<WebSocketSession> session;
    boost::asio::any_io_executor network;

    ~HeldByWorker() { boost::asio::post(network, [released = std::move(session)] {}); }
};

}  // namespace

WebSocketSession::WebSocketSession(beast::tcp_stream stream, UiContext& context_)
    : socket(std::move(stream)), context(context_), client(context_.nextClient++)
{
}

WebSocketSession::~WebSocketSession()
{
    context.connections.Remove(this);
}

void WebSocketSession::Start(beast::http::request<beast::http::string_body> upgrade)
{
    socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket.read_message_max(kMaxLineBytes);
    socket.text(true);
    socket.async_accept(upgrade, [self = shared_from_this()](beast::error_code error) {
        if (error) {
            self->Close();
            return;
        }
        self->accepted = true;
        self->Read();
        self->Write();
    });
}

void WebSocketSession::Close()
{
    if (closed) {
        return;
    }
    closed = true;
    outbox.clear();
    outboxBytes = 0;
    beast::error_code ignored;
    beast::get_lowest_layer(socket).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(socket).close();
}

void WebSocketSession::Deliver(std::shared_ptr<const std::string> eventJson)
{
    if (closed) {
        return;
    }
    if (!outbox.empty() &&
        (outbox.size() >= kMaxQueuedMessages || outboxBytes + eventJson->size() > kMaxQueuedBytes)) {
        Close();
        return;
    }
    outboxBytes += eventJson->size();
    outbox.push_back(std::move(eventJson));
    Write();
}

void WebSocketSession::Read()
{
    if (closed || reading || inFlight >= kMaxRequestsInFlight) {
        return;
    }
    reading = true;
    socket.async_read(buffer, [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->reading = false;
        self->OnRead(error);
    });
}

void WebSocketSession::OnRead(beast::error_code error)
{
    if (error) {
        // Closed by the client, too large a message, or gone silent: a
        // message over the limit ends the connection with "message too big".
        Close();
        return;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    // A request may hold a password: no copy stays in the buffer.
    WipeMemory(buffer.data().data(), buffer.size());
    buffer.consume(buffer.size());
    ++inFlight;
    if (!socket.got_text()) {
        ParsedLine refused;
        refused.error = L"a request must be a text message";
        OnReply(SafeLine(FailureReplyJson(refused), TextDestination::JsonLine));
    } else {
        auto held = std::make_shared<HeldByWorker>();
        held->session = shared_from_this();
        held->network = socket.get_executor();
        context.bus.Submit(client, std::move(text), [held](std::string reply) {
            boost::asio::post(held->network, [self = held->session, reply = std::move(reply)]() mutable {
                self->OnReply(std::move(reply));
            });
        });
    }
    Read();
}

void WebSocketSession::OnReply(std::string replyJson)
{
    --inFlight;
    Deliver(std::make_shared<const std::string>(std::move(replyJson)));
    Read();
}

void WebSocketSession::Write()
{
    if (closed || !accepted || writing || outbox.empty()) {
        return;
    }
    writing = true;
    const auto message = outbox.front();
    socket.async_write(boost::asio::buffer(*message),
                       [self = shared_from_this(), message](beast::error_code error, std::size_t) {
                           self->writing = false;
                           if (error) {
                               self->Close();
                               return;
                           }
                           if (!self->outbox.empty()) {
                               self->outboxBytes -= self->outbox.front()->size();
                               self->outbox.pop_front();
                           }
                           self->Write();
                       });
}

}  // namespace Halvex::Host
