#pragma once

#include "SchedulerJob.h"

#include <string>
#include <vector>

// The job-list document: the JSON text whose root has the one member
// "joblist", the array of the listed jobs.
class JobListDocument {
public:
    // The document for jobs, written straight from the records: the text
    // WriteJsonText gives, pretty printed with its closing line break, for
    // a root holding SchedulerJobsHelper::GetTreeFromJobs(jobs) under
    // "joblist", byte for byte, without a tree per job. Lists the same jobs
    // and fails in the same way: the first exception (an unreadable stored
    // time, the job store's library, the INI reader) leaves with no
    // document. Every listed time falls on the date of one reading of the
    // clock; each distinct stored time is converted once per call, and a
    // profile file named by consecutive jobs is read once.
    static std::wstring Write(const std::vector<Halvex::Utilities::SchedulerJob>& jobs);
};
