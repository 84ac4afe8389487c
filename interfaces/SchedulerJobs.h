#pragma once

#include "ISchedulerJobs.h"
#include "ProductExport.h"
#include "SchedulerJobErrors.h"

#include <memory>
#include <string>
#include <vector>

namespace Halvex::Utilities {

class SchedulerJobsDatabase;

// The job store on SQLite: <data>/jobs.db in WAL mode. Every change is one
// transaction, durable when the call returns; ids are bound as parameters,
// never spliced into SQL or paths. Thread-safe; several processes may share
// one data folder. Opening creates the folder and the database if missing
// and throws std::runtime_error (path and reason) when it cannot.
class SchedulerJobs : public ISchedulerJobs {
public:
    // The store of the current data folder (DataFolder.h).
    HALVEX_PRODUCT_API SchedulerJobs();
    // The store of dataFolder.
    HALVEX_PRODUCT_API explicit SchedulerJobs(const std::wstring& dataFolder);
    // The store of dataFolder, waiting at most busyTimeoutMilliseconds for
    // another connection's lock before a call fails (the others wait 30 s).
    HALVEX_PRODUCT_API SchedulerJobs(const std::wstring& dataFolder, int busyTimeoutMilliseconds);
    HALVEX_PRODUCT_API ~SchedulerJobs() override;

    HALVEX_PRODUCT_API std::vector<SchedulerJob> GetAllJobs() override;
    HALVEX_PRODUCT_API std::vector<SchedulerJob> ReloadJobs() override;
    HALVEX_PRODUCT_API void ToggleJob(const std::wstring& id) override;
    HALVEX_PRODUCT_API void DeleteJob(const std::wstring& id) override;
    HALVEX_PRODUCT_API void CreateJob(SchedulerJob& job) override;
    HALVEX_PRODUCT_API void ModifyJob(const SchedulerJob& job) override;
    HALVEX_PRODUCT_API SchedulerJob LoadJob(const std::wstring& id) override;
    HALVEX_PRODUCT_API bool CanUpdateJob(const SchedulerJob& job) override;
    HALVEX_PRODUCT_API SchedulerJob GetJobById(const std::wstring& id) override;

    // The path of the scan profile named by a job's data: data holds the
    // profile's file name inside <data>/profiles (see the library's README
    // for the exact form). Empty when data names no profile, or names one
    // outside that folder.
    HALVEX_PRODUCT_API static std::wstring GetScanProfileFromData(const std::wstring& data);

protected:
    HALVEX_PRODUCT_API bool DeleteJobFile(const std::wstring& id) override;
    HALVEX_PRODUCT_API bool IsJobFileExists(const std::wstring& id) override;

private:
    std::unique_ptr<SchedulerJobsDatabase> database;
};

}  // namespace Halvex::Utilities
