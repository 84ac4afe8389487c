#pragma once

#include "Command.h"
#include "ListenAddress.h"

#include <optional>
#include <string>

namespace Halvex::Host {

// `scheduler-host ui`: serves the page and the bus (UiServer) at listen,
// prints the page's address with its token as the first line of standard
// output, and serves until SIGINT or SIGTERM. Changes that other processes
// make to the jobs reach every client as "joblistchanged". Returns the
// exit code: 0, or 1 when the plug-in cannot be loaded or the address
// cannot be served.
int ServeUi(const std::optional<std::wstring>& dataFolder, const ListenAddress& listen);

// The ui row of the command table: ServeUi at --listen (default: loopback,
// a free port). Throws UsageError for an address that is not ADDR:PORT.
int RunUi(const Invocation& invocation);

}  // namespace Halvex::Host
