/*
 * Turns the scheduler's job list into ListedJob records and finds the job a user means by id,
 * start of an id, or name. ListedJobsOf fills the vector that FindJob and ShortIdLength work on.
 * ShortIdLength ignores case as FindJob does, so a beginning cut to its length singles out a job
 * among differing ids.
 */
#include "JobLookup.h"

#include "Command.h"
#include "JobName.h"
#include "StringUtilities.h"
#include "Suggestion.h"

#include <boost/property_tree/ptree.hpp>

#include <set>
#include <utility>

namespace Halvex::Host {

namespace {

std::string Utf8(const std::wstring& text)
{
    return Utilities::StringUtilities::ToUtf8(text);
}

bool StartsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix)
{
    // The size test comes first: a shorter text could never equal the whole prefix.
    return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

AmbiguousJob::AmbiguousJob(const std::string& what, std::vector<std::wstring> candidateLines)
    : UsageError(what), candidates(std::move(candidateLines))
{
}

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
        // Only the exact text "true" counts as active; a missing field reads as inactive.
        listed.active = job.get<std::wstring>(L"active", L"") == L"true";
        listed.profile = job.get<std::wstring>(L"scanprofile", L"");
        listed.type = job.get<std::wstring>(L"frequency.type", L"");
        listed.time = job.get<std::wstring>(L"frequency.time", L"");
        listed.timeOfDay = TimeOfDayOfUtcText(listed.time);
        if (const auto days = job.get_child_optional(L"frequency.days")) {
            for (const auto& day : *days) {
                listed.days.push_back(day.second.data());
            }
        }
        jobs.push_back(std::move(listed));
    }
    return jobs;
}

// Returns a reference into jobs, so the vector must outlive its use and stay unchanged meanwhile.
const ListedJob& FindJob(const std::vector<ListedJob>& jobs, const std::wstring& job)
{
    std::vector<const ListedJob*> matches;
    for (const auto& listed : jobs) {
        if (EqualIgnoringCase(listed.id, job)) {
            // A whole id wins at once, even over earlier matches: with ids "abc1" and "abc", "abc"
            // means the second.
            return listed;
        }
        // One test for both, so a job that fits by id and by name is counted once.
        if (StartsWithIgnoringCase(listed.id, job) || EqualIgnoringCase(listed.name, job)) {
            matches.push_back(&listed);
        }
    }
    if (matches.empty()) {
        std::vector<std::wstring> names;
        for (const auto& listed : jobs) {
            names.push_back(listed.name);
        }
        throw CommandFailed("no scheduled scan has an id starting with \"" + Utf8(job) + "\" or the name \"" +
                            Utf8(job) + "\"" + DidYouMeanName(job, names));
    }
    if (matches.size() > 1) {
        // A short prefix may match hundreds: a screenful of them is enough
        // to pick from, and the rest are counted.
        constexpr std::size_t kShown = 10;
        // Eleven matches are all listed, as a line counting one more would save no room; twelve
        // give ten and "... and 2 more".
        const std::size_t shown = matches.size() > kShown + 1 ? kShown : matches.size();
        std::vector<std::wstring> candidates;
        for (std::size_t i = 0; i < shown; ++i) {
            candidates.push_back(matches[i]->id + L"  " + ShownName(matches[i]->name));
        }
        if (shown < matches.size()) {
            candidates.push_back(L"... and " + std::to_wstring(matches.size() - shown) +
                                 L" more (scheduler-host list shows them all)");
        }
        throw AmbiguousJob("\"" + Utf8(job) + "\" could mean " + std::to_string(matches.size()) +
                               " scheduled scans; give more of the id:",
                           std::move(candidates));
    }
    return *matches.front();
}

std::size_t ShortIdLength(const std::vector<ListedJob>& jobs)
{
    constexpr std::size_t kShortest = 6;
    // Starting at six makes an empty list, or one with only short ids, skip the loop and return
    // six.
    std::size_t longest = kShortest;
    for (const auto& job : jobs) {
        longest = std::max(longest, job.id.size());
    }
    for (std::size_t length = kShortest; length < longest; ++length) {
        std::set<std::wstring> seen;
        bool unique = true;
        for (const auto& job : jobs) {
            // An id shorter than length is taken whole. For "a1b2c3d4" and "a1b2c3e5" six
            // characters collide and seven differ, so the result is 7.
            std::wstring start = job.id.substr(0, length);
            Utilities::StringUtilities::ToLower(start);
            unique = unique && seen.insert(start).second;
        }
        if (unique) {
            return length;
        }
    }
    // Reached without a test at full length; equal ids end here too, since no length tells them
    // apart.
    return longest;
}

}  // namespace Halvex::Host
