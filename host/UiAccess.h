#pragma once

#include <string>
#include <string_view>

namespace Halvex::Host {

// Who may use the page and its bus: the holder of this run's token, reaching
// the host by the address it serves. Checked for every request, so a page of
// another site (a foreign Origin) or a name that an attacker re-points at
// this machine (a foreign Host) gets nothing even if it guessed the port.
class UiAccess {
public:
    // token: this run's secret. servedHost: the address and port as a Host
    // header names them ("127.0.0.1:8080", "[::1]:8080"). anyAddress: the host
    // listens on every address, so any address literal with the served port is
    // a Host of its own (never a name: names are what rebinding re-points).
    UiAccess(std::string token, std::string servedHost, bool anyAddress);

    const std::string& Token() const { return token; }

    // Whether target ("/path?query") carries this run's token as "token=".
    // Compared in constant time.
    bool HasToken(std::string_view target) const;
    // Whether a Host header names this host. For a loopback listener,
    // "localhost" with the served port counts too.
    bool IsOwnHost(std::string_view host) const;
    // Whether an Origin header is the page's own: "http://" and the request's
    // own Host, once that Host is known to be this host's.
    bool IsOwnOrigin(std::string_view origin, std::string_view host) const;

    // A fresh random token: 32 bytes from the system's random source
    // (libsodium), as hex. Throws std::runtime_error when libsodium cannot
    // start.
    static std::string NewToken();

private:
    std::string token;
    std::string servedHost;
    std::string servedPort;
    bool anyAddress;
    bool loopback;
};

// The path of target, without its query.
std::string_view TargetPath(std::string_view target);

// The value of the first "name=" in target's query, as it stands (not
// percent-decoded); false when the query has no such pair.
bool QueryParameter(std::string_view target, std::string_view name, std::string_view& value);

}  // namespace Halvex::Host
