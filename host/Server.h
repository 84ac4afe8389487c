#pragma once

#include "Command.h"

#include <optional>
#include <string>

namespace Halvex::Host {

// `scheduler-host serve`: speaks the bus as JSON lines. One request per line
// on standard input; every reply and every "service.scheduler" event one
// line on standard output, in the order the plug-in sends them; log lines on
// standard error. Requests are served by a small pool of threads. Ends at
// end of input after finishing every request. SIGTERM/SIGINT close the
// input: the requests already queued are finished, and lines read but not
// yet queued are neither carried out nor answered. Returns the exit
// code: 0, or 1 when the plug-in cannot be loaded or standard output fails.
int Serve(const std::optional<std::wstring>& dataFolder);

// The serve row of the command table: Serve on the chosen data folder.
int RunServe(const Invocation& invocation);

}  // namespace Halvex::Host
