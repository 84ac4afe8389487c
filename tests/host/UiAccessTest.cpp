// Which Host headers a ui host takes as its own.
#include "UiAccess.h"

#include <gtest/gtest.h>

#include <string>

using Halvex::Host::UiAccess;

TEST(UiAccess, AHostOnEveryAddressTakesAddressesWithItsPortAndNothingElse)
{
    const UiAccess everywhere(std::string(64, 'a'), "0.0.0.0:8080", true);
    const struct {
        const char* host;
        bool own;
    } cases[] = {
        {"0.0.0.0:8080", true},
        {"192.168.1.20:8080", true},
        {"[::1]:8080", true},
        // A zone by number; by name too where the system names them.
        {"[fe80::1%3]:8080", true},
        {"192.168.1.20:8081", false},
        {"example.com:8080", false},
        {"localhost:8080", false},
        // The Host is repeated in the page's security policy: a zone may
        // carry nothing that policy would read.
        {"[fe80::1%; script-src *]:8080", false},
        {"[fe80::1%eth0 'unsafe-inline']:8080", false},
        {"[fe80::1%eth0%eth1]:8080", false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(everywhere.IsOwnHost(row.host), row.own) << row.host;
    }
}
