/*
 * Listens on one TCP address and hands each accepted socket to an HttpSession, all of them sharing
 * one UiContext. The constructor already binds and listens, so an address that cannot be served
 * throws there, before Run. Run handles the network on its caller's thread until Stop; Stop and
 * Broadcast only post work to that thread, which is why the connection list needs no lock.
 */
#include "UiServer.h"

#include "HttpSession.h"

#include <boost/asio/post.hpp>

#include <stdexcept>

namespace Halvex::Host {

namespace {

namespace net = boost::asio;
using net::ip::tcp;

}  // namespace

UiServer::UiServer(const ListenAddress& address, IBusPort& bus, std::function<std::string()> profilesJson,
                   std::function<std::string(std::int64_t, std::int64_t)> zoneOffsetsJson)
    : acceptor(network)
{
    // Each step runs only while error is clear, so the message below reports the first failure.
    boost::system::error_code error;
    acceptor.open(address.endpoint.protocol(), error);
#ifndef _WIN32
    // On Windows the same option lets another program bind the port while
    // this one listens on it (and take its connections): left off there.
    if (!error) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
#endif
    if (!error) {
        acceptor.bind(address.endpoint, error);
    }
    if (!error) {
        acceptor.listen(net::socket_base::max_listen_connections, error);
    }
    if (!error) {
        // Read back because port 0 lets the system choose: the URL and the Host check need the
        // real port.
        bound = acceptor.local_endpoint(error);
    }
    if (error) {
        throw std::runtime_error("cannot listen on " + address.endpoint.address().to_string() + " port " +
                                 std::to_string(address.endpoint.port()) + ": " + error.message());
    }
    context.reset(new UiContext{UiAccess(UiAccess::NewToken(), ListenAddress::HostText(bound),
                                         bound.address().is_unspecified()),
                                bus, std::move(profilesJson), std::move(zoneOffsetsJson),
                                UiConnections(kMaxConnections)});
}

UiServer::~UiServer() = default;

std::string UiServer::Url() const
{
    return "http://" + ListenAddress::HostText(bound) + "/?token=" + context->access.Token();
}

void UiServer::Run()
{
    // Must come before run(), which returns at once when no work is pending.
    Accept();
    network.run();
}

void UiServer::Stop()
{
    net::post(network, [this] {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        context->connections.CloseAll();
        // Makes run() return even if sessions still have operations pending.
        network.stop();
    });
}

void UiServer::Broadcast(std::string eventJson)
{
    net::post(network, [this, text = std::make_shared<const std::string>(std::move(eventJson))] {
        context->connections.Broadcast(text);
    });
}

void UiServer::Accept()
{
    acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        // Closing the acceptor in Stop ends the pending accept this way; not accepting again ends
        // the chain.
        if (error == net::error::operation_aborted) {
            return;
        }
        if (!error) {
            if (context->connections.MakeRoom()) {
                auto session = std::make_shared<HttpSession>(std::move(socket), *context);
                // The list keeps only a weak pointer, so this does not keep the session alive.
                context->connections.Add(session);
                session->Start();
            }
            // Otherwise the socket closes as it goes: every place is held
            // by a client that has shown the token.
        }
        Accept();
    });
}

}  // namespace Halvex::Host
