#include "JobListDocument.h"

#include "HvTime.h"
#include "JsonWriter.h"
#include "SchedulerJobs.h"
#include "SchedulerJobsHelper.h"
#include "WeekdayNames.h"

#include <exception>
#include <optional>
#include <unordered_map>

using Halvex::Utilities::HvTime;
using Halvex::Utilities::SchedulerJob;

namespace {

// A listed job takes some 420 characters; reserving for the whole list
// spares the copies of a growing text.
constexpr std::size_t charactersPerJob = 448;

// The UTC texts of the stored times of one list, as
// SchedulerJobsHelper::GetUtcTimeString gives them, all on the date of one
// reading of the clock. A stored text that is not a stored time throws
// each time it is asked for, as the converter does.
class UtcTimes {
public:
    const std::wstring& Of(const std::wstring& storedTime)
    {
        const auto found = texts.find(storedTime);
        if (found != texts.end()) {
            return found->second;
        }
        const HvTime stored(storedTime);
        std::wstring text;
        try {
            if (!today) {
                today.emplace(Halvex::Utilities::TimeInit::Now);
            }
            text = SchedulerJobsHelper::GetUtcTimeStringOn(storedTime, *today);
        } catch (const std::exception&) {
            text = stored.ToString();
        }
        return texts.emplace(storedTime, std::move(text)).first->second;
    }

private:
    std::optional<HvTime> today;
    std::unordered_map<std::wstring, std::wstring> texts;
};

// The profile names of one list: a profile file that the job before named
// too is not read again, so a profile shared by every job is read once.
// Jobs of a profile each are not hashed and kept for nothing.
class ProfileNames {
public:
    const std::wstring& Of(const std::wstring& path)
    {
        if (!known || path != lastPath) {
            name = SchedulerJobsHelper::GetProfileNameFromFile(path);
            lastPath = path;
            known = true;
        }
        return name;
    }

private:
    bool known = false;
    std::wstring lastPath;
    std::wstring name;
};

void AppendString(std::wstring& out, const std::wstring& value)
{
    out += L'"';
    Halvex::Utilities::AppendJsonEscaped(out, value);
    out += L'"';
}

}  // namespace

std::wstring JobListDocument::Write(const std::vector<SchedulerJob>& jobs)
{
    UtcTimes utcTimes;
    ProfileNames profileNames;
    std::wstring out;
    out.reserve(32 + jobs.size() * charactersPerJob);
    out += L"{\n    \"joblist\": ";
    bool anyJob = false;
    for (const SchedulerJob& job : jobs) {
        if ((job.type != 1 && job.type != 2) || job.category != 0 || !job.visible || job.hidden) {
            continue;
        }
        // In the converter's order: the profile name, then the time.
        const std::wstring& profileName =
            job.scanProfile.empty()
                ? profileNames.Of(Halvex::Utilities::SchedulerJobs::GetScanProfileFromData(job.data))
                : profileNames.Of(job.scanProfile);
        const std::wstring& time = utcTimes.Of(job.time);

        out += anyJob ? L",\n        {\n            \"id\": " : L"[\n        {\n            \"id\": ";
        anyJob = true;
        AppendString(out, job.id);
        out += L",\n            \"name\": ";
        AppendString(out, job.name);
        out += job.active ? L",\n            \"active\": \"true\"" : L",\n            \"active\": \"false\"";
        out += L",\n            \"scanprofile\": ";
        AppendString(out, profileName);
        out += L",\n            \"frequency\": {\n                \"type\": ";
        out += job.type == 2 ? L"\"weekly\"" : L"\"daily\"";
        out += L",\n                \"days\": ";
        bool anyDay = false;
        for (std::size_t i = 0; i < WeekdayNames.size(); ++i) {
            if ((job.days & (1u << i)) != 0) {
                out += anyDay ? L",\n                    " : L"[\n                    ";
                AppendString(out, WeekdayNames[i]);
                anyDay = true;
            }
        }
        out += anyDay ? L"\n                ],\n                \"time\": " : L"\"\",\n                \"time\": ";
        AppendString(out, time);
        out += L"\n            }\n        }";
    }
    out += anyJob ? L"\n    ]\n}\n" : L"\"\"\n}\n";
    return out;
}
