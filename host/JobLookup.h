#pragma once

#include "Arguments.h"
#include "IMessage.h"
#include "LocalClock.h"

#include <optional>
#include <string>
#include <vector>

namespace Halvex::Host {

// One job as "scheduler.getjoblist" lists it.
struct ListedJob {
    std::wstring id;
    std::wstring name;
    bool active = false;
    std::wstring profile;
    std::wstring type;
    std::vector<std::wstring> days;
    std::wstring time;  // UTC, as listed
    // The local time of day it starts at, as stored; from the listed time
    // where the store's own text cannot be had. nullopt when neither reads.
    std::optional<TimeOfDay> timeOfDay;
};

// The jobs of a "scheduler.getjoblist" reply, in its order; none when it
// holds no list. A field missing from a job stays empty; timeOfDay is read
// from the listed time.
std::vector<ListedJob> ListedJobsOf(const IMessage& reply);

// JOB named more than one job: bad usage, with a line for each candidate.
class AmbiguousJob : public UsageError {
public:
    AmbiguousJob(const std::string& what, std::vector<std::wstring> candidates);
    // "ID  NAME", one per job that JOB could mean, the name as ShownName
    // gives it; past ten of them, the first ten and a line that counts the
    // rest.
    const std::vector<std::wstring>& Candidates() const { return candidates; }

private:
    std::vector<std::wstring> candidates;
};

// The job that JOB names: the job whose id is JOB, case ignored; else the
// one job whose id starts with JOB or whose name is JOB, case ignored.
// Throws CommandFailed when no job matches and AmbiguousJob when several do.
const ListedJob& FindJob(const std::vector<ListedJob>& jobs, const std::wstring& job);

// The shortest length, at least six, at which the ids' beginnings still
// tell every job apart.
std::size_t ShortIdLength(const std::vector<ListedJob>& jobs);

}  // namespace Halvex::Host
