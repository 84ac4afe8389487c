#pragma once

#include "ISchedulerJobs.h"
#include "ProductExport.h"
#include "SchedulerJobErrors.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Halvex::Utilities {

class SchedulerJobsDatabase;

// The job store on SQLite: <data>/jobs.db in WAL mode. Every change is one
// transaction, durable when the call returns; ids are bound as parameters,
// never spliced into SQL or paths. Thread-safe; several processes may share
// one data folder, and a read never waits behind a change.
//
// Opening creates the folder and the database if missing; a database that
// has its schema is opened without writing anything, so a full disk, a
// folder that may not be written or another process holding the write lock
// does not keep it from opening. A store that cannot be written still
// serves every read, and each change then throws std::runtime_error saying
// why. Opening throws std::runtime_error (path and reason) when the database
// cannot be read, when its schema is newer than this program's (it is left
// as it is), or when the data folder is owned by another user or may be
// written by its group or by others (the rule the loader applies to its own
// folder).
//
// Limits, each refused with limit_error and nothing stored: a job's name
// holds at most maxNameCharacters characters, each of its other texts at
// most maxTextCharacters; the store holds at most maxJobs jobs.
class SchedulerJobs : public ISchedulerJobs {
public:
    static constexpr std::size_t maxNameCharacters = 1024;
    static constexpr std::size_t maxTextCharacters = 4096;
    static constexpr std::size_t maxJobs = 100000;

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

    // Why every change throws while this store cannot be written, in the
    // very text the change throws (the database's path and the reason:
    // the file or its folder may not be written, the log's files cannot be
    // made); empty while it can be. Found while opening, so asking writes
    // nothing and waits for no lock. A store that can be written may still
    // fail a change: a full disk, another process holding the write lock.
    HALVEX_PRODUCT_API std::string WhyChangesFail();

    // Waits until no connection elsewhere is in the middle of a change,
    // at most as long as this store waits for a lock. A change is written
    // to the log, then synced, and only then seen by readers: one that is
    // told of the log's write and reads at once may find the jobs as they
    // were. True when no change was in progress or it has finished; false
    // when the wait ran out, or this store cannot be written. Changes
    // nothing.
    HALVEX_PRODUCT_API bool WaitForChangesInProgress();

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
