#pragma once

// Job records for the conversion tests.

#include "HvTime.h"
#include "SchedulerJob.h"

#include <cstdint>
#include <string>

namespace SchedulerTest {

// A stored start time: the local time of day on 1601-01-01.
inline std::wstring StoredTime(unsigned hour, unsigned minute, unsigned second)
{
    return Halvex::Utilities::HvTime(1601, 1, 1, hour, minute, second).ToHexString();
}

// A job named "Job <id>" at 08:30; listed unless the arguments say otherwise.
inline Halvex::Utilities::SchedulerJob MakeJob(const std::wstring& id, std::uint32_t type = 2,
                                               std::uint32_t category = 0, bool visible = true, bool hidden = false)
{
    Halvex::Utilities::SchedulerJob job;
    job.id = id;
    job.name = L"Job " + id;
    job.type = type;
    job.category = category;
    job.visible = visible;
    job.hidden = hidden;
    job.time = StoredTime(8, 30, 0);
    return job;
}

}  // namespace SchedulerTest
