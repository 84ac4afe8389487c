/*
 * Checks HvTime as a count of 100-nanosecond ticks from the start of 1601: its conversions between
 * UTC and local time, its text and hexadecimal forms, and the input it refuses. The zone tests go
 * through ZoneTest, which switches the process's zone for a test and skips rows or tests whose
 * zone cannot be had. The others need no zone and work from tables of dates and texts. Make builds
 * the values from calendar fields, Hex those with a fraction of a second.
 */
#include "HvTime.h"
#include "ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using Halvex::Utilities::HvTime;
using Halvex::Utilities::TimeInit;

namespace {

// Plain numbers without checks, so that a table can also hold dates that do not exist.
struct Civil {
    unsigned year, month, day, hour, minute, second;
};

HvTime Make(const Civil& c)
{
    return HvTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// Narrowed character by character so that failure messages can print it; this relies on ToString
// writing ASCII only.
std::string Show(const HvTime& t)
{
    std::string text;
    for (const wchar_t ch : t.ToString()) {
        text += static_cast<char>(ch);
    }
    return text;
}

// Sixteen padded uppercase digits, the form the text constructor accepts, plus one place for the
// terminating null. It reaches single ticks, which the calendar constructor cannot, as that stops
// at whole seconds.
std::wstring Hex(std::uint64_t ticks)
{
    wchar_t text[17];
    std::swprintf(text, 17, L"%016llX", static_cast<unsigned long long>(ticks));
    return text;
}

constexpr std::uint64_t ticksPerSecond = 10'000'000;
// 1970-01-01 as ticks since 1601: 11,644,473,600 seconds times 10,000,000.
constexpr std::uint64_t unixEpochTicks = 0x019DB1DED53E8000ull;

// Sets the zone for one test and puts the previous zone back afterwards.
// UseZone is false where the process cannot change its zone (Windows takes
// it from TZ at start): that zone's rows are left to the run in that zone.
class ZoneTest : public testing::Test {
protected:
    bool UseZone(const char* name)
    {
        // The zone held so far goes first and restores TZ, so that the new one saves the process's
        // own zone as the one to put back, not that of the row before.
        zone.reset();
        zone.emplace(name);
        return zone->Active();
    }

    // Goes with the fixture after each test, so the zone is restored even when a failed assertion
    // leaves the test early.
    std::optional<ScopedTimeZone> zone;
};

// Linux needs tzdata for zone names; Windows has its own zones.
bool HaveBerlin()
{
#if defined(_WIN32)
    return true;
#else
    struct stat info {};
    return stat("/usr/share/zoneinfo/Europe/Berlin", &info) == 0;
#endif
}

// Converting from in zone must give to; the table says in which direction. In toLocal,
// Asia/Kolkata at 12:00 UTC gives 17:30, as the zone is five and a half hours ahead.
struct Conversion {
    const char* zone;
    Civil from;
    Civil to;
};

// The value read as UTC, shown in local time.
const Conversion toLocal[] = {
    {"UTC-2", {2024, 1, 15, 6, 30, 0}, {2024, 1, 15, 8, 30, 0}},
    {"UTC-2", {2024, 7, 15, 6, 30, 0}, {2024, 7, 15, 8, 30, 0}},
    {"UTC-2", {2024, 12, 31, 23, 0, 0}, {2025, 1, 1, 1, 0, 0}},
    {"UTC-2", {1601, 1, 1, 0, 0, 0}, {1601, 1, 1, 2, 0, 0}},
    {"Europe/Berlin", {2024, 1, 15, 12, 0, 0}, {2024, 1, 15, 13, 0, 0}},
    {"Europe/Berlin", {2024, 7, 15, 12, 0, 0}, {2024, 7, 15, 14, 0, 0}},
    {"Europe/Berlin", {2024, 3, 31, 0, 59, 59}, {2024, 3, 31, 1, 59, 59}},
    {"Europe/Berlin", {2024, 3, 31, 1, 0, 0}, {2024, 3, 31, 3, 0, 0}},
    {"Europe/Berlin", {2024, 10, 27, 0, 59, 59}, {2024, 10, 27, 2, 59, 59}},
    {"Europe/Berlin", {2024, 10, 27, 1, 0, 0}, {2024, 10, 27, 2, 0, 0}},
    {"Europe/Berlin", {2100, 3, 28, 1, 0, 0}, {2100, 3, 28, 3, 0, 0}},
    {"Asia/Kolkata", {2024, 1, 15, 12, 0, 0}, {2024, 1, 15, 17, 30, 0}},
    {"Asia/Kolkata", {2024, 12, 31, 18, 30, 0}, {2025, 1, 1, 0, 0, 0}},
#if !defined(_WIN32)
    // Before the zone's first rule its local mean time holds. Windows keeps
    // no zone history that far back: its rules of today apply.
    {"Europe/Berlin", {1601, 1, 1, 0, 0, 0}, {1601, 1, 1, 0, 53, 28}},
#endif
};

// The value read as local time, shown in UTC.
const Conversion toUtc[] = {
    {"UTC-2", {2024, 1, 15, 8, 30, 0}, {2024, 1, 15, 6, 30, 0}},
    {"UTC-2", {2025, 1, 1, 1, 0, 0}, {2024, 12, 31, 23, 0, 0}},
    {"Europe/Berlin", {2024, 1, 15, 13, 0, 0}, {2024, 1, 15, 12, 0, 0}},
    {"Europe/Berlin", {2024, 7, 15, 14, 0, 0}, {2024, 7, 15, 12, 0, 0}},
    {"Europe/Berlin", {2024, 3, 31, 1, 59, 59}, {2024, 3, 31, 0, 59, 59}},
    {"Europe/Berlin", {2024, 3, 31, 3, 0, 0}, {2024, 3, 31, 1, 0, 0}},
    // The spring gap is read with the offset before it (+1).
    {"Europe/Berlin", {2024, 3, 31, 2, 0, 0}, {2024, 3, 31, 1, 0, 0}},
    {"Europe/Berlin", {2024, 3, 31, 2, 30, 0}, {2024, 3, 31, 1, 30, 0}},
    {"Europe/Berlin", {2024, 3, 31, 2, 59, 59}, {2024, 3, 31, 1, 59, 59}},
    // The doubled autumn hour is read as its first occurrence (+2).
    {"Europe/Berlin", {2024, 10, 27, 1, 59, 59}, {2024, 10, 26, 23, 59, 59}},
    {"Europe/Berlin", {2024, 10, 27, 2, 0, 0}, {2024, 10, 27, 0, 0, 0}},
    {"Europe/Berlin", {2024, 10, 27, 2, 30, 0}, {2024, 10, 27, 0, 30, 0}},
    {"Europe/Berlin", {2024, 10, 27, 3, 0, 0}, {2024, 10, 27, 2, 0, 0}},
    {"Asia/Kolkata", {2024, 1, 15, 17, 30, 0}, {2024, 1, 15, 12, 0, 0}},
#if !defined(_WIN32)
    {"Europe/Berlin", {1601, 1, 1, 0, 53, 28}, {1601, 1, 1, 0, 0, 0}},
#endif
};

TEST_F(ZoneTest, ConvertsBetweenUtcAndLocalTimeOnBothSidesOfEveryTransition)
{
    // An unknown zone name would quietly be taken as UTC and fail row after row, so the missing
    // data is reported up front.
    ASSERT_TRUE(HaveBerlin()) << "tzdata is not installed";
    bool anyRow = false;
    for (const Conversion& row : toLocal) {
        if (!UseZone(row.zone)) {
            continue;
        }
        anyRow = true;
        EXPECT_EQ(Show(Make(row.from).GetLocalTime()), Show(Make(row.to))) << row.zone << " " << Show(Make(row.from));
    }
    for (const Conversion& row : toUtc) {
        if (!UseZone(row.zone)) {
            continue;
        }
        anyRow = true;
        EXPECT_EQ(Show(Make(row.from).GetUtcTime()), Show(Make(row.to))) << row.zone << " " << Show(Make(row.from));
    }
    // Without this a process whose zone matches no row would pass having checked nothing.
    EXPECT_TRUE(anyRow) << "no row for the zone this process runs in";
}

TEST_F(ZoneTest, LocalTimeReadsBackAsTheSameInstantExceptInTheDoubledHour)
{
    ASSERT_TRUE(HaveBerlin()) << "tzdata is not installed";
    if (!UseZone("Europe/Berlin")) {
        GTEST_SKIP() << "runs where the process starts in Europe/Berlin";
    }
    // Berlin's clocks go back from 3:00 to 2:00 at 01:00 UTC that day. Local 2:00 to 3:00
    // therefore comes twice: from 00:00 UTC and again from 01:00 UTC, the range marked here with
    // its end excluded.
    const HvTime secondOccurrenceStart(2024, 10, 27, 1, 0, 0);
    const HvTime secondOccurrenceEnd(2024, 10, 27, 2, 0, 0);
    constexpr std::uint64_t hour = 3600 * ticksPerSecond;
    // Each start is noon UTC on the day before a change of clocks; 96 quarter-hour steps then run
    // across the change to 11:45 the next day.
    for (const Civil& start : {Civil{2024, 3, 30, 12, 0, 0}, Civil{2024, 10, 26, 12, 0, 0}}) {
        for (std::uint64_t step = 0; step < 24 * 4; ++step) {
            // The extra 1234 ticks, about 0.12 milliseconds, show that conversions keep the
            // fraction. ToString would hide them, hence the comparison by ticks.
            const HvTime utc(Hex(Make(start).GetTicks() + step * hour / 4 + 1234));
            const HvTime back = utc.GetLocalTime().GetUtcTime();
            const bool secondOccurrence = !(utc < secondOccurrenceStart) && utc < secondOccurrenceEnd;
            // 01:15 UTC becomes 2:15 local, which is read back as the first 2:15, at 00:15 UTC:
            // one hour early. Outside that hour the instant must return unchanged.
            EXPECT_EQ(back.GetTicks(), secondOccurrence ? utc.GetTicks() - hour : utc.GetTicks()) << Show(utc);
        }
    }
}

TEST_F(ZoneTest, ConversionsFromManyThreadsAgreeWithOneThread)
{
    ASSERT_TRUE(HaveBerlin()) << "tzdata is not installed";
    if (!UseZone("Europe/Berlin")) {
        GTEST_SKIP() << "runs where the process starts in Europe/Berlin";
    }
    std::vector<HvTime> inputs;
    for (unsigned day = 1; day <= 28; ++day) {
        for (unsigned hour = 0; hour < 24; ++hour) {
            // Days stop at 28 so that every month has them, and day % 12 + 1 spreads them over the
            // year: day 1 falls in February, day 12 in January. That makes 672 times in both
            // winter and summer offsets.
            inputs.emplace_back(2024, day % 12 + 1, day, hour, 30, 0);
        }
    }
    std::vector<std::uint64_t> expected;
    for (const HvTime& t : inputs) {
        // Folds both conversions into one number per input. It is worked out before the other
        // threads start, as the reference for them.
        expected.push_back(t.GetLocalTime().GetTicks() ^ t.GetUtcTime().GetTicks());
    }
    // Sized before the threads start, since each keeps a reference to its own element and growing
    // the outer vector would move them. With one element per thread and inputs only read, no lock
    // is needed.
    std::vector<std::vector<std::uint64_t>> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&inputs, &result] {
            for (const HvTime& t : inputs) {
                result.push_back(t.GetLocalTime().GetTicks() ^ t.GetUtcTime().GetTicks());
            }
        });
    }
    // All threads must end before the results are compared.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, expected);
    }
}

TEST_F(ZoneTest, ConversionsOutsideTheRangeAreRefused)
{
    if (!UseZone("UTC-2")) {
        GTEST_SKIP() << "runs where the process starts in UTC-2";
    }
    // Two hours earlier would be 23:59:59 on the last day of 1600, before the first tick.
    EXPECT_THROW(HvTime(1601, 1, 1, 1, 59, 59).GetUtcTime(), std::invalid_argument);
    // Two hours later would be the start of 30828, past the last year accepted. One second less,
    // checked at the end of this test, just fits.
    EXPECT_THROW(HvTime(30827, 12, 31, 22, 0, 0).GetLocalTime(), std::invalid_argument);
    // The highest tick count can be held and written as hexadecimal, but neither conversion takes
    // it.
    EXPECT_THROW(HvTime(L"FFFFFFFFFFFFFFFF").GetLocalTime(), std::invalid_argument);
    EXPECT_THROW(HvTime(L"FFFFFFFFFFFFFFFF").GetUtcTime(), std::invalid_argument);
    EXPECT_EQ(Show(HvTime(30827, 12, 31, 21, 59, 59).GetLocalTime()), "30827-12-31T23:59:59.000Z");
}

TEST_F(ZoneTest, NowIsTheCurrentLocalTime)
{
    if (!UseZone("UTC-2")) {
        GTEST_SKIP() << "runs where the process starts in UTC-2";
    }
    // Bounds come from the same clock as HvTime: glibc's time() reads a coarse clock that can lag
    // clock_gettime by a few milliseconds, and so a second behind just after a second turns.
    const auto ticksOf = [](const timespec& t) {
        // Moves the Unix count to the 1601 start; nanoseconds divided by 100 are ticks.
        return unixEpochTicks + static_cast<std::uint64_t>(t.tv_sec) * ticksPerSecond +
               static_cast<std::uint64_t>(t.tv_nsec) / 100;
    };
    timespec before{};
    clock_gettime(CLOCK_REALTIME, &before);
    const HvTime now(TimeInit::Now);
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &after);
    // The zone has a fixed offset, so local time is UTC plus 72,000,000,000 ticks in any season.
    // Readings before and after bracket now without allowing for a tolerance.
    const std::uint64_t offset = 2 * 3600 * ticksPerSecond;
    EXPECT_GE(now.GetTicks(), ticksOf(before) + offset);
    EXPECT_LE(now.GetTicks(), ticksOf(after) + offset);
}

TEST(HvTime, EmptyIsTheFirstTickOf1601)
{
    const HvTime empty;
    EXPECT_EQ(empty.GetTicks(), 0u);
    EXPECT_EQ(empty, HvTime(TimeInit::Empty));
    EXPECT_EQ(empty.ToString(), L"1601-01-01T00:00:00.000Z");
    EXPECT_EQ(empty.ToHexString(), L"0000000000000000");
}

struct TextCase {
    Civil civil;
    const wchar_t* text;
    const wchar_t* hex;  // nullptr where the value is only checked by round trip
};

// 989680 in hexadecimal is 10,000,000, the ticks in one second. Years from 10000 on are written
// with five digits.
const TextCase textCases[] = {
    {{1601, 1, 1, 0, 0, 0}, L"1601-01-01T00:00:00.000Z", L"0000000000000000"},
    {{1601, 1, 1, 0, 0, 1}, L"1601-01-01T00:00:01.000Z", L"0000000000989680"},
    {{1970, 1, 1, 0, 0, 0}, L"1970-01-01T00:00:00.000Z", L"019DB1DED53E8000"},
    {{1900, 3, 1, 0, 0, 0}, L"1900-03-01T00:00:00.000Z", nullptr},
    {{2000, 2, 29, 12, 34, 56}, L"2000-02-29T12:34:56.000Z", nullptr},
    {{2024, 2, 29, 23, 59, 59}, L"2024-02-29T23:59:59.000Z", nullptr},
    {{9999, 12, 31, 23, 59, 59}, L"9999-12-31T23:59:59.000Z", nullptr},
    {{10000, 1, 1, 0, 0, 0}, L"10000-01-01T00:00:00.000Z", nullptr},
    {{30827, 12, 31, 23, 59, 59}, L"30827-12-31T23:59:59.000Z", nullptr},
};

TEST(HvTime, TextFormsRoundTrip)
{
    for (const TextCase& row : textCases) {
        const HvTime t = Make(row.civil);
        EXPECT_EQ(t.ToString(), row.text);
        if (row.hex != nullptr) {
            EXPECT_EQ(t.ToHexString(), row.hex) << Show(t);
        }
        // Checks the way back from hexadecimal also for rows that give no expected digits.
        EXPECT_EQ(HvTime(t.ToHexString()), t) << Show(t);
        EXPECT_EQ(t.GetYear(), row.civil.year) << Show(t);
        EXPECT_EQ(t.GetMonth(), row.civil.month) << Show(t);
        EXPECT_EQ(t.GetDay(), row.civil.day) << Show(t);
        EXPECT_EQ(t.GetHour(), row.civil.hour) << Show(t);
        EXPECT_EQ(t.GetMinute(), row.civil.minute) << Show(t);
        EXPECT_EQ(t.GetSecond(), row.civil.second) << Show(t);
    }
}

TEST(HvTime, HexTextReadsAndWritesSixteenUppercaseDigits)
{
    const HvTime t(L"019DB1DED53E8000");
    EXPECT_EQ(t, HvTime(1970, 1, 1, 0, 0, 0));
    EXPECT_EQ(t.ToHexString(), L"019DB1DED53E8000");
    // 1234567 ticks are 0.1234567 seconds, of which the text shows the milliseconds, .123.
    EXPECT_EQ(HvTime(Hex(unixEpochTicks + 1234567)).ToString(), L"1970-01-01T00:00:00.123Z");
    EXPECT_EQ(HvTime(L"FFFFFFFFFFFFFFFF").ToHexString(), L"FFFFFFFFFFFFFFFF");
}

TEST(HvTime, ImpossibleDatesAndTimesAreRefused)
{
    // 1900 has no 29 February because it divides by 100 but not by 400, while 2000 in textCases
    // has one. Second 60 is refused, so leap seconds cannot be expressed. The largest unsigned
    // year would expose a range check done after the arithmetic has wrapped.
    const Civil impossible[] = {
        {1600, 12, 31, 23, 59, 59}, {30828, 1, 1, 0, 0, 0}, {0, 1, 1, 0, 0, 0},       {2024, 0, 1, 0, 0, 0},
        {2024, 13, 1, 0, 0, 0},     {2024, 1, 0, 0, 0, 0},  {2024, 1, 32, 0, 0, 0},   {2024, 4, 31, 0, 0, 0},
        {2023, 2, 29, 0, 0, 0},     {1900, 2, 29, 0, 0, 0}, {2024, 2, 30, 0, 0, 0},   {2024, 1, 1, 24, 0, 0},
        {2024, 1, 1, 0, 60, 0},     {2024, 1, 1, 0, 0, 60}, {4294967295u, 1, 1, 0, 0, 0},
    };
    for (const Civil& c : impossible) {
        EXPECT_THROW(Make(c), std::invalid_argument) << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                                     << ":" << c.minute << ":" << c.second;
        // SetTime must check its fields before it changes anything: after a refused call the old
        // value still stands.
        HvTime t(2020, 5, 6, 7, 8, 9);
        const HvTime unchanged = t;
        EXPECT_THROW(t.SetTime(c.year, c.month, c.day, c.hour, c.minute, c.second), std::invalid_argument);
        EXPECT_EQ(t, unchanged);
    }
    HvTime t;
    t.SetTime(2024, 2, 29, 23, 59, 59);
    EXPECT_EQ(t.ToString(), L"2024-02-29T23:59:59.000Z");
}

TEST(HvTime, MalformedTextsAreRefused)
{
    // Apart from the empty text and those one character short or long, the entries have sixteen
    // characters, so their length alone does not give them away. Spaces, signs and 0x are there
    // because the C library's number parsers accept them. The entry with a null inside needs its
    // length spelled out, or it would end at the null.
    const std::wstring malformed[] = {
        L"",
        L"019DB1DED53E800",
        L"019DB1DED53E80000",
        L" 019DB1DED53E8000",
        L"019DB1DED53E800 ",
        L"019DB1DED53E800G",
        L"0x9DB1DED53E8000",
        L"+19DB1DED53E8000",
        L"-000000000000001",
        L"1970-01-01T00:00",
        std::wstring(L"019DB1DE\0D53E800", 16),
        L"\uFF10\uFF11\uFF19DB1DED53E8000",  // fullwidth digits
        L"019db1ded53e8000",                  // lowercase, which ToHexString never writes
        L"019DB1DED53E800f",
    };
    for (const std::wstring& text : malformed) {
        // The braces matter: HvTime(text) as a statement would declare an empty HvTime named text,
        // and nothing would throw.
        EXPECT_THROW(HvTime{text}, std::invalid_argument) << text.size() << " characters";
    }
}

}  // namespace
