#include "ScheduleInput.h"

#include "Arguments.h"
#include "StringUtilities.h"

namespace Halvex::Host {

namespace {

using Utilities::StringUtilities;

struct Weekday {
    const wchar_t* name;
    const wchar_t* shortName;
};
// Sunday first, as the plug-in numbers the days.
constexpr Weekday kWeekdays[] = {{L"sunday", L"sun"},   {L"monday", L"mon"}, {L"tuesday", L"tue"},
                                 {L"wednesday", L"wed"}, {L"thursday", L"thu"}, {L"friday", L"fri"},
                                 {L"saturday", L"sat"}};

std::string Utf8(const std::wstring& text)
{
    return StringUtilities::ToUtf8(text);
}

}  // namespace

std::pair<unsigned, unsigned> ParseClock(const std::wstring& text)
{
    const auto bad = [&] { return UsageError("--time wants HH:MM from 00:00 to 23:59, not \"" + Utf8(text) + "\""); };
    const std::size_t colon = text.find(L':');
    if (colon == std::wstring::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
        throw bad();
    }
    unsigned hour = 0;
    unsigned minute = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == colon) {
            continue;
        }
        if (text[i] < L'0' || text[i] > L'9') {
            throw bad();
        }
        unsigned& field = i < colon ? hour : minute;
        field = field * 10 + static_cast<unsigned>(text[i] - L'0');
    }
    if (hour > 23 || minute > 59) {
        throw bad();
    }
    return {hour, minute};
}

std::vector<std::wstring> ParseWeekdays(const std::wstring& text)
{
    bool chosen[7] = {};
    std::size_t start = 0;
    bool any = false;
    while (start <= text.size()) {
        std::size_t end = text.find(L',', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        std::wstring name = text.substr(start, end - start);
        name.erase(0, name.find_first_not_of(L' '));
        name.erase(name.find_last_not_of(L' ') + 1);
        StringUtilities::ToLower(name);
        bool known = false;
        for (int i = 0; i < 7; ++i) {
            if (name == kWeekdays[i].name || name == kWeekdays[i].shortName) {
                chosen[i] = true;
                known = true;
            }
        }
        if (!known) {
            throw UsageError("--weekly wants weekdays such as mon,fri; \"" + Utf8(name) + "\" is not one");
        }
        any = true;
        start = end + 1;
    }
    if (!any) {
        throw UsageError("--weekly needs at least one weekday");
    }
    std::vector<std::wstring> days;
    for (int i = 0; i < 7; ++i) {
        if (chosen[i]) {
            days.emplace_back(kWeekdays[i].name);
        }
    }
    return days;
}

std::wstring ShortWeekdayName(const std::wstring& fullName)
{
    for (const auto& weekday : kWeekdays) {
        if (fullName == weekday.name) {
            return weekday.shortName;
        }
    }
    return fullName;
}

}  // namespace Halvex::Host
