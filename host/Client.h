#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Halvex::Host {

// The person-facing commands: list, create, modify, toggle, delete,
// profiles, set-password. Each runs in this process: it loads the plug-in,
// sends its request through the bus and prints the outcome. args are the
// arguments after the command's name. Returns the exit code: 0 success,
// 1 the command failed, 2 bad usage; errors are one line on stderr.
int RunClientCommand(const std::string& command, const std::vector<std::string>& args,
                     const std::optional<std::wstring>& dataFolder);

// True for the names RunClientCommand serves.
bool IsClientCommand(const std::string& command);

// The usage text of one command (or of the program for an empty name).
std::string UsageText(const std::string& command);

}  // namespace Halvex::Host
