#pragma once

#include <optional>
#include <string>

namespace Halvex::Host {

// Why no change of the jobs of dataFolder can be stored, found through a job
// store of the host's own without writing: the store's reason when the
// database or its folder cannot be written (or the store cannot be opened at
// all), in one line naming the database. nullopt when it finds nothing: a
// change may still have failed for a passing reason (a full disk, another
// process holding the write lock). The plug-in refuses a change only with
// its fixed text, never the store's reason, and logs none.
std::optional<std::string> WhyTheJobsCannotChange(const std::wstring& dataFolder);

}  // namespace Halvex::Host
