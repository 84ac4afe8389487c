#include "LocalClock.h"

#include "HvTime.h"

#include <cwchar>
#include <exception>

namespace Halvex::Host {

using Utilities::HvTime;

std::wstring UtcTextOfLocalClock(unsigned hour, unsigned minute)
{
    const HvTime now(Utilities::TimeInit::Now);
    const HvTime local(now.GetYear(), now.GetMonth(), now.GetDay(), hour, minute, 0);
    return local.GetUtcTime().ToString();
}

std::wstring LocalClockOfUtcText(const std::wstring& text)
{
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    if (std::swscanf(text.c_str(), L"%u-%u-%uT%u:%u:%u", &year, &month, &day, &hour, &minute, &second) != 6) {
        return text;
    }
    try {
        const HvTime local = HvTime(year, month, day, hour, minute, second).GetLocalTime();
        wchar_t clock[8];
        std::swprintf(clock, 8, L"%02u:%02u", local.GetHour() % 100, local.GetMinute() % 100);
        return clock;
    } catch (const std::exception&) {
        return text;
    }
}

}  // namespace Halvex::Host
