/*
 * Turns the weekdays, time of day and profile name a person types into values the host can use,
 * and a weekday set back into short text. A weekday list is split at commas, each item becomes a
 * bit mask, and the masks are joined with OR, so order and repeats make no difference. The
 * position of a day in the name tables is also its bit number, which ties parsing and printing
 * together. Refused input leaves as a UsageError, and nothing is kept between calls except
 * constant tables.
 */
#include "ScheduleInput.h"

#include "Arguments.h"
#include "StringUtilities.h"
#include "Suggestion.h"

#include <optional>

namespace Halvex::Host {

namespace {

using Utilities::StringUtilities;

constexpr unsigned kAllDays = 0x7F;
constexpr unsigned kMondayToFriday = 0x3E;
// Bit 0 (Sunday) and bit 6 (Saturday): 1 + 64 = 0x41. Monday to Friday are bits 1 to 5, 0x3E, so
// the two masks share no bit and together make kAllDays.
constexpr unsigned kWeekend = 0x41;

// Must stay in the same order as WeekdayNames: DayIndex compares both tables at one index, and
// that index becomes the bit.
const wchar_t* const kShortNames[] = {L"sun", L"mon", L"tue", L"wed", L"thu", L"fri", L"sat"};

std::string Utf8(const std::wstring& text)
{
    return StringUtilities::ToUtf8(text);
}

std::wstring Trimmed(const std::wstring& text)
{
    const std::size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) {
        return L"";
    }
    // A character other than a blank or tab exists here, so find_last_not_of cannot return npos.
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

std::wstring Lower(std::wstring text)
{
    StringUtilities::ToLower(text);
    return text;
}

// Expects a word already trimmed and in lower case. Only a whole name matches, so "tues" gives
// nullopt.
std::optional<unsigned> DayIndex(const std::wstring& lowered)
{
    for (unsigned i = 0; i < 7; ++i) {
        if (lowered == WeekdayNames()[i] || lowered == kShortNames[i]) {
            return i;
        }
    }
    return std::nullopt;
}

std::vector<std::wstring> DayWords()
{
    std::vector<std::wstring> words = WeekdayNames();
    words.insert(words.end(), std::begin(kShortNames), std::end(kShortNames));
    words.insert(words.end(), {L"weekdays", L"weekend", L"all"});
    return words;
}

// Refuses item as typed, suggesting what the misspelt word in it (the
// item itself, or one end of a range) may have meant.
[[noreturn]] void RefuseDay(const std::wstring& item, const std::wstring& word)
{
    throw UsageError("--weekly wants weekdays such as mon-fri, mon,wed or weekend; \"" + Utf8(item) +
                     "\" is not one" + DidYouMean(word, DayWords()));
}

// Fixed words and single days are tried first; only what is left is split as a range.
unsigned ItemDays(const std::wstring& item)
{
    const std::wstring word = Lower(Trimmed(item));
    if (word == L"weekdays") {
        return kMondayToFriday;
    }
    if (word == L"weekend") {
        return kWeekend;
    }
    if (word == L"all") {
        return kAllDays;
    }
    if (const auto day = DayIndex(word)) {
        return 1u << *day;
    }
    std::size_t separator = word.find(L"..");
    std::size_t separatorLength = 2;
    if (separator == std::wstring::npos) {
        separator = word.find(L'-');
        separatorLength = 1;
    }
    if (separator == std::wstring::npos) {
        // RefuseDay does not return, so the split below always has a real separator position.
        RefuseDay(Trimmed(item), Trimmed(item));
    }
    const std::wstring firstWord = Trimmed(word.substr(0, separator));
    const std::wstring lastWord = Trimmed(word.substr(separator + separatorLength));
    const auto first = DayIndex(firstWord);
    const auto last = DayIndex(lastWord);
    if (!first || !last) {
        // Suggests for the end that is wrong: "mon-frx" looks up "frx". When both ends are wrong,
        // the first is used.
        RefuseDay(Trimmed(item), first ? lastWord : firstWord);
    }
    unsigned days = 0;
    // The bit is set before the test, so both ends are included and "mon-mon" is one day. The
    // modulo wraps past Saturday: "fri-mon" visits 5, 6, 0, 1 and gives 0x63.
    for (unsigned day = *first;; day = (day + 1) % 7) {
        days |= 1u << day;
        if (day == *last) {
            return days;
        }
    }
}

}  // namespace

const std::vector<std::wstring>& WeekdayNames()
{
    static const std::vector<std::wstring> names = {L"sunday",   L"monday", L"tuesday", L"wednesday",
                                                    L"thursday", L"friday", L"saturday"};
    return names;
}

unsigned ParseWeekdays(const std::wstring& text)
{
    if (Trimmed(text).empty()) {
        throw UsageError("--weekly needs at least one weekday, such as mon-fri");
    }
    unsigned days = 0;
    std::size_t start = 0;
    // The comparison includes size() so that a trailing comma is noticed: for "mon," start becomes
    // 4, equal to the size, and one more pass finds the empty entry. For "mon" start becomes 4
    // with size 3, and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find(L',', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        const std::wstring item = text.substr(start, end - start);
        if (Trimmed(item).empty()) {
            throw UsageError("--weekly has an empty entry in \"" + Utf8(text) + "\"");
        }
        days |= ItemDays(item);
        start = end + 1;
    }
    return days;
}

TimeOfDay ParseTimeOfDay(const std::wstring& typed)
{
    const auto refuse = [&]() -> UsageError {
        return UsageError("--time wants a time of day such as 08:30, 8:30pm or noon, not \"" + Utf8(typed) + "\"");
    };
    std::wstring text = Lower(Trimmed(typed));
    if (text == L"noon") {
        return TimeOfDay{12, 0};
    }
    if (text == L"midnight") {
        return TimeOfDay{0, 0};
    }
    // A trailing am or pm, with or without a blank or dots before it.
    std::optional<bool> afternoon;
    for (const auto& [suffix, pm] : {std::pair<const wchar_t*, bool>{L"a.m.", false}, {L"p.m.", true},
                                     {L"am", false}, {L"pm", true}}) {
        const std::wstring ending = suffix;
        // Strictly longer, so a bare "pm" is not stripped to nothing; it stays whole and fails the
        // digit check.
        if (text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0) {
            afternoon = pm;
            text = Trimmed(text.substr(0, text.size() - ending.size()));
            break;
        }
    }
    const std::size_t colon = text.find(L':');
    // Without a colon, npos makes this the whole text, so "8pm", already cut to "8", is all hour.
    const std::wstring hourText = text.substr(0, colon);
    const std::wstring minuteText = colon == std::wstring::npos ? L"" : text.substr(colon + 1);
    const auto digits = [](const std::wstring& part, std::size_t most) {
        if (part.empty() || part.size() > most) {
            return false;
        }
        for (const wchar_t ch : part) {
            if (ch < L'0' || ch > L'9') {
                return false;
            }
        }
        return true;
    };
    // The minutes may be left out only with am or pm ("8pm").
    if (!digits(hourText, 2) || (colon == std::wstring::npos ? !afternoon : minuteText.size() != 2 ||
                                                                                !digits(minuteText, 2))) {
        throw refuse();
    }
    // The digit check leaves one or two ASCII digits, so stoul can neither throw nor overflow.
    unsigned hour = static_cast<unsigned>(std::stoul(hourText));
    const unsigned minute = minuteText.empty() ? 0 : static_cast<unsigned>(std::stoul(minuteText));
    if (minute > 59) {
        throw refuse();
    }
    if (afternoon) {
        if (hour < 1 || hour > 12) {
            throw refuse();
        }
        // 12 % 12 is 0, so 12am becomes 0 and 12pm becomes 12, while 8pm becomes 8 + 12 = 20.
        hour = hour % 12 + (*afternoon ? 12 : 0);
    } else if (hour > 23) {
        throw refuse();
    }
    return TimeOfDay{hour, minute};
}

std::wstring ResolveProfile(const std::wstring& typed, const std::vector<std::wstring>& names)
{
    // A profile file whose name cannot be read lists with an empty one.
    if (typed.empty()) {
        throw UsageError("--profile must not be empty");
    }
    std::vector<std::wstring> matches;
    for (const auto& name : names) {
        // An exact match wins at once, even when names differing only in case were collected
        // before it.
        if (name == typed) {
            return name;
        }
        if (EqualIgnoringCase(name, typed)) {
            matches.push_back(name);
        }
    }
    if (matches.size() == 1) {
        return matches[0];
    }
    if (matches.size() > 1) {
        throw UsageError("the scan profile \"" + Utf8(typed) + "\" is ambiguous: " + std::to_string(matches.size()) +
                              " profiles have that name in another case; give it exactly");
    }
    throw UsageError("there is no scan profile named \"" + Utf8(typed) + "\"" + DidYouMeanName(typed, names) +
                          "; scheduler-host profiles lists them");
}

std::wstring WeekdaysText(unsigned days)
{
    // Bits above Saturday are dropped, so they cannot hide the "all days" or "no days" cases.
    days &= kAllDays;
    if (days == kAllDays) {
        return L"all days";
    }
    if (days == 0) {
        return L"no days";
    }
    // Runs of three or more days, Monday first, as a range; Sunday counts
    // as the last day of the week so that "sat-sun" and "mon-sun" read
    // naturally.
    static const unsigned order[] = {1, 2, 3, 4, 5, 6, 0};
    std::wstring text;
    // Here i and end are positions in order, not bit numbers. A run does not wrap from Sunday to
    // Monday: 0x63 gives "mon,fri-sun".
    for (std::size_t i = 0; i < 7;) {
        if ((days >> order[i] & 1) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end + 1 < 7 && (days >> order[end + 1] & 1) != 0) {
            ++end;
        }
        if (!text.empty()) {
            text += L",";
        }
        text += kShortNames[order[i]];
        // A difference of 2 means three days. A run of two is written as both names, and a single
        // day has been added already.
        if (end - i >= 2) {
            text += std::wstring(L"-") + kShortNames[order[end]];
        } else if (end == i + 1) {
            text += std::wstring(L",") + kShortNames[order[end]];
        }
        i = end + 1;
    }
    return text;
}

}  // namespace Halvex::Host
