#pragma once

#include "HvTime.h"
#include "IMessage.h"
#include "IScanProfiles.h"
#include "SchedulerJob.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Converts between the job store's SchedulerJob records and the JSON trees
// the bus carries, in both directions. Failures are exceptions; nothing here
// catches what the support libraries throw, except where noted. The static
// operations keep no state; the members only read the scan profile store.
class SchedulerJobsHelper {
public:
    // profileStore resolves a profile's display name to its settings file.
    explicit SchedulerJobsHelper(std::shared_ptr<Halvex::Utilities::IScanProfiles> profileStore);

    // The array of job objects for the listed jobs, in the order given: only
    // records of type 1 or 2, category 0, visible and not hidden are listed.
    // The first failure ends the conversion; no partial array is returned.
    static boost::property_tree::wptree GetTreeFromJobs(std::vector<Halvex::Utilities::SchedulerJob> jobs);

    // The "ProfileName" of section "ControlCenter" in the profile's INI
    // file; empty when the file or the entry is missing.
    static std::wstring GetProfileNameFromFile(const std::wstring& path);

    // The "frequency" object of a job: "type", "days", "time".
    static boost::property_tree::wptree GetFrequencyTree(const Halvex::Utilities::SchedulerJob& job);

    // "daily" for 1, "weekly" for 2. Throws std::runtime_error for any other.
    static std::wstring GetFrequencyTypeName(std::uint32_t type);

    // One array element per set weekday bit, Sunday first; bits 7 and above
    // are ignored.
    static boost::property_tree::wptree GetDaysTree(std::uint32_t days);

    // The stored local time of day placed on today's date and converted to
    // UTC, in HvTime::ToString form. If placing or converting fails, the
    // stored value unconverted; a stored text that is not a stored time
    // throws std::invalid_argument.
    static std::wstring GetUtcTimeString(const std::wstring& storedTime);
    // As GetUtcTimeString, with day's date in place of today's.
    static std::wstring GetUtcTimeStringOn(const std::wstring& storedTime, const Halvex::Utilities::HvTime& day);

    // The job a create or modify request describes. Lenient: unknown values
    // fall back to defaults (inactive, daily, no weekdays, no profile).
    // Throws std::runtime_error for a null request, and whatever the profile
    // store or HvTime throws (an invalid start time).
    Halvex::Utilities::SchedulerJob GetJobFromMessage(const std::shared_ptr<IMessage>& message);

    // The settings file of the first profile whose display name is name,
    // compared exactly; empty when none is.
    std::wstring GetProfilePathFromName(const std::wstring& name);

    // The weekday set named by "payload.frequency.days"; 0 when the request
    // is null, its JSON cannot be read or the node is missing.
    static std::uint32_t GetDaysFromMessage(const std::shared_ptr<IMessage>& message);

    // The bit of a weekday name, matched without regard to case; 0 for any
    // other text.
    static std::uint32_t GetDayFlag(const std::wstring& dayName);

    // The UTC text "year-month-dayThour:minute:second[.fraction]" as the
    // stored form: the local time of day on 1601-01-01, HvTime::ToHexString.
    // Throws std::runtime_error when a number in it does not fit an unsigned
    // 32-bit value, and std::invalid_argument (from HvTime) for an
    // impossible date or time, such as a text that is no time at all.
    static std::wstring GetStoredTimeFromUtc(const std::wstring& utcTime);

private:
    std::shared_ptr<Halvex::Utilities::IScanProfiles> scanProfiles;
};
