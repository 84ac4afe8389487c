#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace Halvex::Host {

// Where `scheduler-host ui` listens: "ADDR:PORT" with an IPv4 address or
// an IPv6 one in brackets; port 0 asks for a free port.
struct ListenAddress {
    boost::asio::ip::tcp::endpoint endpoint;

    // The default: loopback, a free port.
    static ListenAddress Loopback();
    // Throws UsageError naming the text and what is wrong with it.
    static ListenAddress Parse(const std::string& text);

    // The address and port as a URL or Host header writes them, for the
    // port actually bound: an unspecified address (every address) is named
    // by the loopback address of its family.
    static std::string HostText(const boost::asio::ip::tcp::endpoint& bound);
};

}  // namespace Halvex::Host
