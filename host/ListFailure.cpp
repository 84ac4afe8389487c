#include "ListFailure.h"

#include "LocalClock.h"
#include "SchedulerJobs.h"
#include "StringUtilities.h"

#include <exception>
#include <vector>

namespace Halvex::Host {

namespace {

// What a line shows of a stored text, which another program may have made
// of any length.
std::string Shown(const std::wstring& text)
{
    constexpr std::size_t kMaxCharacters = 40;
    if (text.size() <= kMaxCharacters) {
        return Utilities::StringUtilities::ToUtf8(text);
    }
    std::size_t size = kMaxCharacters;
    // Never half of a surrogate pair, where wchar_t is UTF-16.
    if (sizeof(wchar_t) == 2 && text[size - 1] >= 0xD800 && text[size - 1] <= 0xDBFF) {
        --size;
    }
    return Utilities::StringUtilities::ToUtf8(text.substr(0, size)) + "…";
}

// The plug-in lists only these.
bool IsListed(const Utilities::SchedulerJob& job)
{
    return job.category == 0 && (job.type == 1 || job.type == 2) && job.visible && !job.hidden;
}

}  // namespace

std::optional<std::string> WhyTheJobsDoNotList(const std::wstring& dataFolder)
{
    std::vector<Utilities::SchedulerJob> jobs;
    try {
        jobs = Utilities::SchedulerJobs(dataFolder).ReloadJobs();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    for (const auto& job : jobs) {
        if (IsListed(job) && !TimeOfDayOfStored(job.time)) {
            return "the job " + Shown(job.id) + " stores a start time that does not read (\"" + Shown(job.time) +
                   "\")";
        }
    }
    return std::nullopt;
}

}  // namespace Halvex::Host
