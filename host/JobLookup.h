#pragma once

#include "IMessage.h"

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
};

// The jobs of a "scheduler.getjoblist" reply, in its order; none when it
// holds no list. A field missing from a job stays empty.
std::vector<ListedJob> ListedJobsOf(const IMessage& reply);

// The job whose id is prefix, else the one job whose id starts with it.
// Throws CommandFailed when none does, or several do.
const ListedJob& FindJob(const std::vector<ListedJob>& jobs, const std::wstring& prefix);

}  // namespace Halvex::Host
