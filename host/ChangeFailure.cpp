/*
 * Opens a job store on the folder, asks it why changes fail, and turns an empty answer into
 * nullopt and an exception into its text.
 */
#include "ChangeFailure.h"

#include "SchedulerJobs.h"

#include <exception>

namespace Halvex::Host {

std::optional<std::string> WhyTheJobsCannotChange(const std::wstring& dataFolder)
{
    std::string reason;
    try {
        reason = Utilities::SchedulerJobs(dataFolder).WhyChangesFail();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    if (reason.empty()) {
        return std::nullopt;
    }
    return reason;
}

}  // namespace Halvex::Host
