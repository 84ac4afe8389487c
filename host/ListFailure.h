#pragma once

#include <optional>
#include <string>

namespace Halvex::Host {

// Why the plug-in could not list the jobs of dataFolder, found through a
// job store of the host's own: the store's reason when it cannot read them
// (a text that is not UTF-8, a number out of range), or the first listed job
// whose stored start time does not read. nullopt when it finds nothing. The
// plug-in answers such a list only with "Internal error", never its reason.
std::optional<std::string> WhyTheJobsDoNotList(const std::wstring& dataFolder);

}  // namespace Halvex::Host
