#pragma once

#include "SchedulerJob.h"

#include <string>
#include <vector>

namespace Halvex::Utilities {

// The store of scheduled jobs. Implementations are safe for several threads
// and several processes on one data folder. Failures are exceptions derived
// from std::exception; ToggleJob also throws activate_error and
// deactivate_error (SchedulerJobErrors.h).
class ISchedulerJobs {
public:
    ISchedulerJobs() = default;
    ISchedulerJobs(const ISchedulerJobs&) = delete;
    ISchedulerJobs& operator=(const ISchedulerJobs&) = delete;

    // The jobs as last read by ReloadJobs (empty before the first read).
    virtual std::vector<SchedulerJob> GetAllJobs() = 0;
    // Every stored job, freshly read, in the order of creation.
    virtual std::vector<SchedulerJob> ReloadJobs() = 0;
    // Flips the job's active flag. Throws std::out_of_range for an id the
    // store does not hold, activate_error / deactivate_error (by the
    // direction) when the new state cannot be written.
    virtual void ToggleJob(const std::wstring& id) = 0;
    // Removes the job. Throws std::out_of_range for an unknown id.
    virtual void DeleteJob(const std::wstring& id) = 0;
    // Stores job as a new job under a new unique id, written into job.id;
    // never overwrites a stored job. Durable when the call returns. Throws
    // limit_error, storing nothing, for a text of job longer than the store
    // allows or when the store holds as many jobs as it may.
    virtual void CreateJob(SchedulerJob& job) = 0;
    // Replaces the stored job with job.id. Throws std::out_of_range for an
    // unknown id, limit_error (nothing stored) for a text longer than the
    // store allows.
    virtual void ModifyJob(const SchedulerJob& job) = 0;
    // The stored job with id. Throws std::out_of_range for an unknown id.
    virtual SchedulerJob LoadJob(const std::wstring& id) = 0;
    // True when job.id names a stored job that may be changed.
    virtual bool CanUpdateJob(const SchedulerJob& job) = 0;
    // The job with id as last read by ReloadJobs. Throws std::out_of_range
    // when it is not among them.
    virtual SchedulerJob GetJobById(const std::wstring& id) = 0;
    virtual ~ISchedulerJobs() = default;

protected:
    // Removes the stored record of id; false when there was none.
    virtual bool DeleteJobFile(const std::wstring& id) = 0;
    // True when a record of id is stored.
    virtual bool IsJobFileExists(const std::wstring& id) = 0;
};

}  // namespace Halvex::Utilities
