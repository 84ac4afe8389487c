/*
 * Starts a job with its numbers at zero and its flags off.
 */
#include "SchedulerJob.h"

namespace Halvex::Utilities {

SchedulerJob::SchedulerJob()
    : category(0), type(0), extraNumber1(0), active(false), days(0), visible(false), hidden(false),
      extraNumber2(0)
{
}

// Declaring the copies suppresses the implicit moves, so std::move on a job still copies.
SchedulerJob::SchedulerJob(const SchedulerJob& other) = default;
SchedulerJob& SchedulerJob::operator=(const SchedulerJob& other) = default;
SchedulerJob::~SchedulerJob() = default;

}  // namespace Halvex::Utilities
