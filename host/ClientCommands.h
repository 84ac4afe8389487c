#pragma once

#include "Command.h"

namespace Halvex::Host {

// The commands for a person, rows of the command table. Each runs in this
// process: it checks its arguments, sends its requests to the plug-in
// through a ClientSession and prints the outcome on standard output.
int RunList(const Invocation& invocation);
int RunNext(const Invocation& invocation);
int RunCreate(const Invocation& invocation);
int RunModify(const Invocation& invocation);
int RunToggle(const Invocation& invocation);
int RunDelete(const Invocation& invocation);
int RunProfiles(const Invocation& invocation);
int RunSetPassword(const Invocation& invocation);

}  // namespace Halvex::Host
