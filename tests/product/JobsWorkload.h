#pragma once

#include "SchedulerJobs.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// One worker's share of the concurrency tests, run by threads of the test and
// by the helper process alike. Every field of a job encodes (tag, index,
// version), so a record mixed from two writes shows.
namespace JobsWorkload {

constexpr int jobsPerWorker = 16;
constexpr int togglesPerSharedJob = 5;

inline Halvex::Utilities::SchedulerJob Make(const std::wstring& tag, int index, int version)
{
    const std::wstring text = tag + L"-" + std::to_wstring(index) + L"-v" + std::to_wstring(version);
    const auto number = static_cast<std::uint32_t>(version * 100000 + index);
    Halvex::Utilities::SchedulerJob job;
    job.name = text;
    job.extraText = text + L"-extra";
    job.data = text + L"-data";
    job.arguments = text + L"-arguments";
    job.category = number;
    job.type = static_cast<std::uint32_t>(version);
    job.extraNumber1 = number + 1;
    job.active = true;
    job.days = static_cast<std::uint32_t>(index) & 0x7F;
    job.time = text + L"-time";
    job.visible = version % 2 == 0;
    job.hidden = version % 2 == 1;
    job.scanProfile = text + L"-profile";
    job.extraNumber2 = number + 2;
    return job;
}

// The job of (tag, index) as the workload leaves it: modified, toggled once.
inline Halvex::Utilities::SchedulerJob Final(const std::wstring& tag, int index)
{
    auto job = Make(tag, index, 2);
    job.active = false;
    return job;
}

inline bool Survives(int index)
{
    return index % 2 == 1;
}

inline void Check(bool condition, const char* what)
{
    if (!condition) {
        throw std::runtime_error(what);
    }
}

// Creates, reads back, modifies, toggles and deletes its own jobs, and
// toggles every shared job togglesPerSharedJob times. Throws on any surprise.
inline void Run(Halvex::Utilities::ISchedulerJobs& jobs, const std::wstring& tag,
                const std::vector<std::wstring>& sharedIds)
{
    std::vector<std::wstring> ids;
    for (int i = 0; i < jobsPerWorker; ++i) {
        auto job = Make(tag, i, 1);
        jobs.CreateJob(job);
        ids.push_back(job.id);
    }
    for (int i = 0; i < jobsPerWorker; ++i) {
        auto expected = Make(tag, i, 1);
        expected.id = ids[static_cast<std::size_t>(i)];
        Check(jobs.LoadJob(expected.id) == expected, "a created job did not read back whole");
        auto changed = Make(tag, i, 2);
        changed.id = expected.id;
        jobs.ModifyJob(changed);
    }
    for (int round = 0; round < togglesPerSharedJob; ++round) {
        for (const auto& id : sharedIds) {
            jobs.ToggleJob(id);
        }
    }
    for (int i = 0; i < jobsPerWorker; ++i) {
        jobs.ToggleJob(ids[static_cast<std::size_t>(i)]);
        if (!Survives(i)) {
            jobs.DeleteJob(ids[static_cast<std::size_t>(i)]);
        }
    }
}

}  // namespace JobsWorkload
