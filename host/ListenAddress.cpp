/*
 * Reads the address to listen on from text and writes a bound one back as text. Parse splits off
 * the port, checks it, settles the brackets and only then reads the address. Each refusal is a
 * UsageError that quotes the whole argument.
 */
#include "ListenAddress.h"

#include "Arguments.h"

#include <boost/asio/ip/address.hpp>

namespace Halvex::Host {

namespace {

namespace ip = boost::asio::ip;

}  // namespace

ListenAddress ListenAddress::Loopback()
{
    return {ip::tcp::endpoint(ip::address_v4::loopback(), 0)};
}

ListenAddress ListenAddress::Parse(const std::string& text)
{
    const auto refuse = [&text](const std::string& why) {
        return UsageError("--listen " + text + ": " + why + " (expected ADDR:PORT, such as 127.0.0.1:8080)");
    };
    // The last colon parts the two, since an IPv6 address has colons of its own: "[::1]:8080"
    // gives "[::1]" and "8080".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        throw refuse("no port");
    }
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    // The checks run in this order so that stoul sees only one to five digits: it cannot throw,
    // and at most 99999 reaches the range test.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) > 65535) {
        throw refuse("the port is not a number from 0 to 65535");
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (host.find(':') == std::string::npos) {
            throw refuse("brackets hold only an IPv6 address");
        }
    } else if (host.find(':') != std::string::npos) {
        // "::1:8080" could be an address with a port or a longer address, so it is not guessed at.
        throw refuse("an IPv6 address goes in brackets");
    }
    boost::system::error_code error;
    // This reads numeric addresses and looks up no names, so "localhost" is refused.
    const ip::address address = ip::make_address(host, error);
    if (error) {
        throw refuse("not an IP address");
    }
    return {ip::tcp::endpoint(address, static_cast<unsigned short>(std::stoul(port)))};
}

std::string ListenAddress::HostText(const ip::tcp::endpoint& bound)
{
    ip::address address = bound.address();
    if (address.is_unspecified()) {
        address = address.is_v6() ? ip::address(ip::address_v6::loopback()) : ip::address(ip::address_v4::loopback());
    }
    const std::string port = std::to_string(bound.port());
    return address.is_v6() ? "[" + address.to_string() + "]:" + port : address.to_string() + ":" + port;
}

}  // namespace Halvex::Host
