#include "JobLookup.h"

#include "Command.h"
#include "StringUtilities.h"

#include <boost/property_tree/ptree.hpp>

#include <utility>

namespace Halvex::Host {

namespace {

std::string Utf8(const std::wstring& text)
{
    return Utilities::StringUtilities::ToUtf8(text);
}

}  // namespace

std::vector<ListedJob> ListedJobsOf(const IMessage& reply)
{
    std::vector<ListedJob> jobs;
    const auto list = reply.GetTree().get_child_optional(L"payload.joblist");
    if (!list) {
        return jobs;
    }
    for (const auto& entry : *list) {
        const boost::property_tree::wptree& job = entry.second;
        ListedJob listed;
        listed.id = job.get<std::wstring>(L"id", L"");
        listed.name = job.get<std::wstring>(L"name", L"");
        listed.active = job.get<std::wstring>(L"active", L"") == L"true";
        listed.profile = job.get<std::wstring>(L"scanprofile", L"");
        listed.type = job.get<std::wstring>(L"frequency.type", L"");
        listed.time = job.get<std::wstring>(L"frequency.time", L"");
        if (const auto days = job.get_child_optional(L"frequency.days")) {
            for (const auto& day : *days) {
                listed.days.push_back(day.second.data());
            }
        }
        jobs.push_back(std::move(listed));
    }
    return jobs;
}

const ListedJob& FindJob(const std::vector<ListedJob>& jobs, const std::wstring& prefix)
{
    const ListedJob* found = nullptr;
    std::size_t matches = 0;
    for (const auto& job : jobs) {
        if (job.id == prefix) {
            return job;
        }
        if (job.id.compare(0, prefix.size(), prefix) == 0) {
            found = &job;
            ++matches;
        }
    }
    if (matches == 0) {
        throw CommandFailed("no scheduled scan has an id starting with \"" + Utf8(prefix) + "\"");
    }
    if (matches > 1) {
        throw CommandFailed("the id \"" + Utf8(prefix) + "\" is ambiguous: " + std::to_string(matches) +
                            " scheduled scans start with it");
    }
    return *found;
}

}  // namespace Halvex::Host
