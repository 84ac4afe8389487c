#include "UiAccess.h"

#include <boost/asio/ip/address.hpp>

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace Halvex::Host {

namespace {

constexpr std::size_t kTokenBytes = 32;

// Finds name in a query ("a=1&token=x") and sets value to what follows
// its '='; false when the query has no such pair.
bool QueryValue(std::string_view query, std::string_view name, std::string_view& value)
{
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            value = pair.substr(equals + 1);
            return true;
        }
        // This must come before the step below: npos + 1 wraps to 0, so the last pair would be
        // read forever.
        if (end == std::string_view::npos) {
            break;
        }
        query.remove_prefix(end + 1);
    }
    return false;
}

// Equal texts, in a time that does not depend on where they first differ.
bool SameSecret(std::string_view given, const std::string& expected)
{
    if (given.size() != expected.size()) {
        return false;
    }
    // Gathers the differing bits of all bytes, with no early exit; one mismatch, such as 'a' ^ 'b'
    // = 3, keeps it nonzero to the end.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

// Splits "host:port" or "[v6]:port"; false when there is no port.
bool SplitHostPort(std::string_view text, std::string_view& host, std::string_view& port)
{
    // The last colon, since an IPv6 host has its own: "[::1]:8080" gives "::1" and "8080". Without
    // brackets "::1:8080" is refused, as its port is ambiguous.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == text.size()) {
        return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return false;
    }
    return !host.empty();
}

// An address as a Host names it: hex digits, dots and colons, and after a
// '%' the zone an IPv6 link-local address names ("fe80::1%eth0"). The
// parser takes any text for a zone, and the Host comes back in the page's
// security policy, so nothing else is let through.
bool IsAddressLiteral(std::string_view host)
{
    const std::size_t percent = host.find('%');
    const std::string_view address = host.substr(0, percent);
    const std::string_view zone = percent == std::string_view::npos ? std::string_view() : host.substr(percent + 1);
    const auto isAddressCharacter = [](char ch) {
        return std::isxdigit(static_cast<unsigned char>(ch)) != 0 || ch == '.' || ch == ':';
    };
    const auto isZoneCharacter = [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '-' || ch == '_' || ch == '.';
    };
    if (!std::all_of(address.begin(), address.end(), isAddressCharacter) ||
        !std::all_of(zone.begin(), zone.end(), isZoneCharacter)) {
        return false;
    }
    boost::system::error_code error;
    boost::asio::ip::make_address(std::string(host), error);
    return !error;
}

}  // namespace

UiAccess::UiAccess(std::string token_, std::string servedHost_, bool anyAddress_)
    : token(std::move(token_)), servedHost(std::move(servedHost_)), anyAddress(anyAddress_), loopback(false)
{
    std::string_view host;
    std::string_view port;
    // If this fails, servedPort stays empty. SplitHostPort never yields an empty port, so
    // IsOwnHost then accepts only the exact servedHost.
    if (SplitHostPort(servedHost, host, port)) {
        servedPort = std::string(port);
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address(std::string(host), error);
        loopback = !error && address.is_loopback();
    }
}

bool UiAccess::HasToken(std::string_view target) const
{
    std::string_view value;
    return QueryParameter(target, "token", value) && SameSecret(value, token);
}

bool UiAccess::IsOwnHost(std::string_view hostHeader) const
{
    if (hostHeader == servedHost) {
        return true;
    }
    std::string_view host;
    std::string_view port;
    if (!SplitHostPort(hostHeader, host, port) || port != servedPort) {
        return false;
    }
    if (loopback && host == "localhost") {
        return true;
    }
    return anyAddress && IsAddressLiteral(host);
}

bool UiAccess::IsOwnOrigin(std::string_view origin, std::string_view host) const
{
    constexpr std::string_view scheme = "http://";
    // The Host must pass first: an Origin that merely equals its Host could name a foreign site in
    // both.
    return IsOwnHost(host) && origin.size() == scheme.size() + host.size() &&
           origin.substr(0, scheme.size()) == scheme && origin.substr(scheme.size()) == host;
}

std::string UiAccess::NewToken()
{
    // A repeated call returns 1, which is no failure.
    if (sodium_init() < 0) {
        throw std::runtime_error("cannot make a token: libsodium cannot be started");
    }
    unsigned char bytes[kTokenBytes];
    randombytes_buf(bytes, sizeof bytes);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        // High half first: 0x3F becomes "3f", so the token has 64 characters. None needs escaping
        // in a query, which QueryValue relies on by not decoding.
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

std::string_view TargetPath(std::string_view target)
{
    // Without a '?', find gives npos and the whole target is returned. The result points into
    // target's characters.
    return target.substr(0, target.find('?'));
}

bool QueryParameter(std::string_view target, std::string_view name, std::string_view& value)
{
    const std::size_t question = target.find('?');
    return question != std::string_view::npos && QueryValue(target.substr(question + 1), name, value);
}

}  // namespace Halvex::Host
