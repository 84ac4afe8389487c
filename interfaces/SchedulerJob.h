#pragma once

#include "ProductExport.h"

#include <cstdint>
#include <string>

namespace Halvex::Utilities {

// One scheduled job as the job store keeps it. Built, copied and destroyed
// only through the library's own constructors, assignment and destructor.
class SchedulerJob {
public:
    // An empty job: empty texts, numbers 0, flags false.
    HALVEX_PRODUCT_API SchedulerJob();
    HALVEX_PRODUCT_API SchedulerJob(const SchedulerJob& other);
    HALVEX_PRODUCT_API SchedulerJob& operator=(const SchedulerJob& other);
    HALVEX_PRODUCT_API ~SchedulerJob();

    std::wstring name;
    std::wstring extraText;
    std::wstring id;
    std::wstring data;
    std::wstring arguments;
    std::uint32_t category;
    std::uint32_t type;  // 1 daily, 2 weekly
    std::uint32_t extraNumber1;
    bool active;
    std::uint32_t days;  // bit 0 Sunday ... bit 6 Saturday
    std::wstring time;   // HvTime::ToHexString of the local start time on 1601-01-01
    bool visible;
    bool hidden;
    std::wstring scanProfile;  // path of the profile's settings file
    std::uint32_t extraNumber2;

    friend bool operator==(const SchedulerJob& a, const SchedulerJob& b)
    {
        return a.name == b.name && a.extraText == b.extraText && a.id == b.id && a.data == b.data &&
               a.arguments == b.arguments && a.category == b.category && a.type == b.type &&
               a.extraNumber1 == b.extraNumber1 && a.active == b.active && a.days == b.days &&
               a.time == b.time && a.visible == b.visible && a.hidden == b.hidden &&
               a.scanProfile == b.scanProfile && a.extraNumber2 == b.extraNumber2;
    }
    friend bool operator!=(const SchedulerJob& a, const SchedulerJob& b) { return !(a == b); }
};

}  // namespace Halvex::Utilities
