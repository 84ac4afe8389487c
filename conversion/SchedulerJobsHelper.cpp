#include "SchedulerJobsHelper.h"

#include "CivilDate.h"
#include "HvTime.h"
#include "IniFile.h"
#include "ScanProfile.h"
#include "SchedulerJobs.h"
#include "StringUtilities.h"
#include "WeekdayNames.h"

#include <boost/property_tree/json_parser.hpp>

#include <climits>
#include <cstdio>
#include <cwctype>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

using boost::property_tree::wptree;
using Halvex::Utilities::HvTime;
using Halvex::Utilities::SchedulerJob;

namespace {

// std::swscanf stores a %u number that does not fit an unsigned int, or a
// negative one, as an undefined value; glibc wraps it, so the hour
// "4294967304" would read as 8 and a nonsense text would become a valid
// stored time. This walks the text as the pattern "%u-%u-%uT%u:%u:%u" does
// and tells whether every number that the pattern reads fits. The fraction
// of a second after them is dropped unread, so it may be of any length.
bool PatternNumbersFit(std::wstring_view text)
{
    static const wchar_t separators[] = {L'-', L'-', L'T', L':', L':'};
    std::size_t pos = 0;
    for (std::size_t field = 0; field < 6; ++field) {
        while (pos < text.size() && std::iswspace(static_cast<std::wint_t>(text[pos]))) {
            ++pos;
        }
        bool negative = false;
        if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-')) {
            negative = text[pos] == L'-';
            ++pos;
        }
        const std::size_t start = pos;
        unsigned long long value = 0;
        for (; pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9'; ++pos) {
            value = value * 10 + static_cast<unsigned long long>(text[pos] - L'0');
            if (value > UINT_MAX) {
                return false;
            }
        }
        if (pos == start) {
            return true;  // reading stops here; nothing further is read
        }
        if (negative && value != 0) {
            return false;
        }
        if (field == 5 || pos >= text.size() || text[pos] != separators[field]) {
            return true;
        }
        ++pos;
    }
    return true;
}

// The stored time of day on day's date, read as local time, in UTC. A copy
// is placed, so that the caller's fallback still holds the stored value on
// its placeholder date.
HvTime PlacedInUtc(const HvTime& stored, unsigned year, unsigned month, unsigned day)
{
    HvTime placed = stored;
    placed.SetTime(year, month, day, stored.GetHour(), stored.GetMinute(), stored.GetSecond());
    return placed.GetUtcTime();
}

bool ShowsTimeOfDay(const HvTime& utc, const HvTime& stored)
{
    const HvTime local = utc.GetLocalTime();
    return local.GetHour() == stored.GetHour() && local.GetMinute() == stored.GetMinute() &&
           local.GetSecond() == stored.GetSecond();
}

// The stored time of day on the given date, in UTC. On the day that a
// clock change skips that time (02:30 where the clock goes from 02:00 to
// 03:00), the instant would read back as another time of day (03:30), and
// a client that sends the listed time back unchanged would move the job:
// the next day that shows the time is taken then, else the day before.
std::wstring PlaceOnDateInUtc(const HvTime& stored, const HvTime& day)
{
    const Halvex::CivilDate today{day.GetYear(), day.GetMonth(), day.GetDay()};
    const HvTime utc = PlacedInUtc(stored, today.year, today.month, today.day);
    if (ShowsTimeOfDay(utc, stored)) {
        return utc.ToString();
    }
    for (const Halvex::CivilDate other : {Halvex::NextDay(today), Halvex::PreviousDay(today)}) {
        try {
            const HvTime placed = PlacedInUtc(stored, other.year, other.month, other.day);
            if (ShowsTimeOfDay(placed, stored)) {
                return placed.ToString();
            }
        } catch (const std::exception&) {
            // Beyond the range HvTime holds: the given day's instant stands.
        }
    }
    return utc.ToString();
}

// basic_ptree offers only copying insertion; a list of thousands of jobs
// would copy every job object and every subtree several times over. These
// copy an empty node in and then move the text or swap the subtree into it.
// The empty nodes are built once: each is only a key, never data, and is
// only read, so sharing them between threads and calls is safe.
struct EmptyNodes {
    const wptree::value_type element{L"", wptree()};
    const wptree::value_type id{L"id", wptree()};
    const wptree::value_type name{L"name", wptree()};
    const wptree::value_type active{L"active", wptree()};
    const wptree::value_type scanProfile{L"scanprofile", wptree()};
    const wptree::value_type frequency{L"frequency", wptree()};
    const wptree::value_type type{L"type", wptree()};
    const wptree::value_type days{L"days", wptree()};
    const wptree::value_type time{L"time", wptree()};
};

const EmptyNodes& Nodes()
{
    static const EmptyNodes nodes;
    return nodes;
}

void AppendValue(wptree& parent, const wptree::value_type& emptyNode, std::wstring value)
{
    parent.push_back(emptyNode)->second.data().swap(value);
}

void AppendChild(wptree& parent, const wptree::value_type& emptyNode, wptree& child)
{
    parent.push_back(emptyNode)->second.swap(child);
}

}  // namespace

SchedulerJobsHelper::SchedulerJobsHelper(std::shared_ptr<Halvex::Utilities::IScanProfiles> profileStore)
    : scanProfiles(std::move(profileStore))
{
}

wptree SchedulerJobsHelper::GetTreeFromJobs(std::vector<SchedulerJob> jobs)
{
    wptree result;
    for (const SchedulerJob& job : jobs) {
        if ((job.type != 1 && job.type != 2) || job.category != 0 || !job.visible || job.hidden) {
            continue;
        }
        const std::wstring profileName =
            GetProfileNameFromFile(job.scanProfile.empty()
                                       ? Halvex::Utilities::SchedulerJobs::GetScanProfileFromData(job.data)
                                       : job.scanProfile);

        wptree entry;
        AppendValue(entry, Nodes().id, job.id);
        AppendValue(entry, Nodes().name, job.name);
        AppendValue(entry, Nodes().active, job.active ? L"true" : L"false");
        AppendValue(entry, Nodes().scanProfile, profileName);
        wptree frequency = GetFrequencyTree(job);
        AppendChild(entry, Nodes().frequency, frequency);
        AppendChild(result, Nodes().element, entry);
    }
    return result;
}

std::wstring SchedulerJobsHelper::GetProfileNameFromFile(const std::wstring& path)
{
    const auto iniFile = std::make_shared<Halvex::Utilities::IniFile>();
    static_cast<void>(iniFile->Load(path));
    return Halvex::Utilities::ProfileNameAsRead(iniFile->ReadString(L"ControlCenter", L"ProfileName", L""));
}

wptree SchedulerJobsHelper::GetFrequencyTree(const SchedulerJob& job)
{
    wptree frequency;
    AppendValue(frequency, Nodes().type, GetFrequencyTypeName(job.type));
    wptree days = GetDaysTree(job.days);
    AppendChild(frequency, Nodes().days, days);
    AppendValue(frequency, Nodes().time, GetUtcTimeString(job.time));
    return frequency;
}

std::wstring SchedulerJobsHelper::GetFrequencyTypeName(std::uint32_t type)
{
    switch (type) {
    case 1:
        return L"daily";
    case 2:
        return L"weekly";
    default:
        throw std::runtime_error("Job type specified is not allowed");
    }
}

wptree SchedulerJobsHelper::GetDaysTree(std::uint32_t days)
{
    wptree result;
    for (std::size_t i = 0; i < WeekdayNames.size(); ++i) {
        if ((days & (1u << i)) != 0) {
            AppendValue(result, Nodes().element, WeekdayNames[i]);
        }
    }
    return result;
}

std::wstring SchedulerJobsHelper::GetUtcTimeString(const std::wstring& storedTime)
{
    const HvTime stored(storedTime);
    try {
        const HvTime now(Halvex::Utilities::TimeInit::Now);
        return PlaceOnDateInUtc(stored, now);
    } catch (const std::exception&) {
        return stored.ToString();
    }
}

std::wstring SchedulerJobsHelper::GetUtcTimeStringOn(const std::wstring& storedTime, const HvTime& day)
{
    const HvTime stored(storedTime);
    try {
        return PlaceOnDateInUtc(stored, day);
    } catch (const std::exception&) {
        return stored.ToString();
    }
}

SchedulerJob SchedulerJobsHelper::GetJobFromMessage(const std::shared_ptr<IMessage>& message)
{
    SchedulerJob job;
    if (!message) {
        throw std::runtime_error("Cannot convert message to job. Message is empty");
    }
    job.id = message->GetValue(L"payload.id");
    job.extraText.clear();
    job.name = message->GetValue(L"payload.name");
    job.scanProfile = GetProfilePathFromName(message->GetValue(L"payload.scanprofile"));
    const std::wstring active = message->GetValue(L"payload.active");
    job.category = 0;
    job.active = active == L"true";
    const std::wstring type = message->GetValue(L"payload.frequency.type");
    job.type = type == L"weekly" ? 2 : 1;
    job.visible = true;
    job.hidden = false;
    job.data.clear();
    job.extraNumber2 = 0;
    job.extraNumber1 = 1;
    job.arguments = L"/STARTMINIMIZED";
    job.days = job.type == 2 ? GetDaysFromMessage(message) : 0;
    job.time = GetStoredTimeFromUtc(message->GetValue(L"payload.frequency.time"));
    return job;
}

std::wstring SchedulerJobsHelper::GetProfilePathFromName(const std::wstring& name)
{
    for (const Halvex::Utilities::ScanProfile& profile : scanProfiles->GetAllProfiles()) {
        if (profile.name == name) {
            return profile.filePath;
        }
    }
    return std::wstring();
}

std::uint32_t SchedulerJobsHelper::GetDaysFromMessage(const std::shared_ptr<IMessage>& message)
{
    if (!message) {
        return 0;
    }
    const std::wstring json = message->ToJson();
    wptree tree;
    try {
        std::wistringstream stream(json);
        boost::property_tree::read_json(stream, tree);
    } catch (...) {
        return 0;
    }
    const auto days = tree.get_child_optional(L"payload.frequency.days");
    if (!days) {
        return 0;
    }
    std::uint32_t result = 0;
    for (const auto& child : *days) {
        result |= GetDayFlag(child.second.data());
    }
    return result;
}

std::uint32_t SchedulerJobsHelper::GetDayFlag(const std::wstring& dayName)
{
    if (dayName.empty()) {
        return 0;
    }
    std::wstring lower = dayName;
    Halvex::Utilities::StringUtilities::ToLower(lower);
    for (std::size_t i = 0; i < WeekdayNames.size(); ++i) {
        if (lower == WeekdayNames[i]) {
            return 1u << i;
        }
    }
    return 0;
}

std::wstring SchedulerJobsHelper::GetStoredTimeFromUtc(const std::wstring& utcTime)
{
    if (!PatternNumbersFit(std::wstring_view(utcTime.c_str()))) {
        throw std::runtime_error("Start time holds a number out of range");
    }
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    // The count of numbers read is deliberately not tested: the numbers left
    // unread stay 0, and HvTime refuses the impossible dates that gives. The
    // fraction of a second is not read at all: it would be dropped, and a
    // long one would not fit the number it was read into.
    static_cast<void>(
        std::swscanf(utcTime.c_str(), L"%u-%u-%uT%u:%u:%u", &year, &month, &day, &hour, &minute, &second));
    const HvTime utc(year, month, day, hour, minute, second);
    const HvTime local = utc.GetLocalTime();
    const HvTime stored(1601, 1, 1, local.GetHour(), local.GetMinute(), local.GetSecond());
    return stored.ToHexString();
}
