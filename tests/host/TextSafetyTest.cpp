/*
 * Pins down how text is made harmless for three destinations: a JSON line, a log line and a
 * terminal. The tests are tables of rows, each giving an input and the exact bytes expected, with
 * the row's name printed on failure. SafeLine is checked against literal bytes first; SafeJsonLine
 * is then checked against SafeLine, so its expectations rest on that first table. The malformed
 * UTF-8 rows are shared by the SafeJsonLine and WideFromSystem tests, which holds both to the same
 * reading of bad bytes.
 */
#include "TextSafety.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

using Halvex::Host::kLongestLogLine;
using Halvex::Host::SafeJsonLine;
using Halvex::Host::SafeLine;
using Halvex::Host::TextDestination;

namespace {

// Bytes as the system gives them, and the text WideFromSystem reads from
// them.
struct SystemText {
    const char* name;
    std::string bytes;
    // One U+FFFD stands for each bad byte, not for each broken sequence: E2 82 at the end of the
    // input gives two.
    std::wstring text;
};

// Bytes that begin no valid UTF-8 sequence, each read as U+FFFD.
const SystemText kMalformedUtf8[] = {
    {"a stray byte among good ones", "a\xFF\xC3\xA9", L"a\uFFFD\u00E9"},
    {"cut short at the end", "a\xE2\x82", L"a\uFFFD\uFFFD"},
    {"an overlong form", "\xC0\xAF", L"\uFFFD\uFFFD"},
    {"an encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
};

struct SafetyCase {
    const char* name;
    std::wstring text;
    std::string jsonLine;  // the UTF-8 bytes written for each destination
    std::string logLine;
    std::string terminal;
};

// U+FFFD in UTF-8, three bytes. It is a std::string so that the tables can join it to literals
// with +.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(TextSafety, EachDestinationNeutralisesWhatCouldHarmIt)
{
    const SafetyCase cases[] = {
        {"plain text and non-ASCII letters pass", L"Caf\u00E9 \U0001F600 \u00A0x", "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xC2\xA0x",
         "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xC2\xA0x", "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xC2\xA0x"},
        {"line break and escape", L"a\nb\x1B[2J", "a b [2J", "a b [2J", "a" + kReplacement + "b" + kReplacement + "[2J"},
        {"carriage return and tab", L"a\rb\tc", "a b c", "a b c", "a" + kReplacement + "b" + kReplacement + "c"},
        {"DEL stays in JSON only", L"a\x7F" L"b", "a\x7F" "b", "a b", "a" + kReplacement + "b"},
        {"C1 controls", L"a\u0085b\u009Bc\u0080d\u009Fe", "a\\u0085b\\u009bc\\u0080d\\u009fe", "a b c d e",
         "a" + kReplacement + "b" + kReplacement + "c" + kReplacement + "d" + kReplacement + "e"},
        {"line and paragraph separators", L"a\u2028b\u2029c", "a\\u2028b\\u2029c", "a b c",
         "a" + kReplacement + "b" + kReplacement + "c"},
        {"right-to-left override", L"txt.\u202Eexe", "txt.\xE2\x80\xAE" "exe", "txt." + kReplacement + "exe",
         "txt." + kReplacement + "exe"},
        {"isolates, embeddings and marks", L"\u2066a\u2069\u202Ab\u202C\u200Fc\u061C",
         "\xE2\x81\xA6" "a\xE2\x81\xA9\xE2\x80\xAA" "b\xE2\x80\xAC\xE2\x80\x8F" "c\xD8\x9C",
         kReplacement + "a" + kReplacement + kReplacement + "b" + kReplacement + kReplacement + "c" + kReplacement,
         kReplacement + "a" + kReplacement + kReplacement + "b" + kReplacement + kReplacement + "c" + kReplacement},
        {"lone surrogate", std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"b", "a" + kReplacement + "b",
         "a" + kReplacement + "b", "a" + kReplacement + "b"},
        {"surrogates in the wrong order are two lone ones",
         std::wstring(L"a") + static_cast<wchar_t>(0xDE00) + static_cast<wchar_t>(0xD83D) + L"b",
         "a" + kReplacement + kReplacement + "b", "a" + kReplacement + kReplacement + "b",
         "a" + kReplacement + kReplacement + "b"},
        {"escaped text in JSON keeps its backslash", L"\"\\\\\u0085\"", "\"\\\\\\u0085\"", "\"\\\\ \"",
         "\"\\\\" + kReplacement + "\""},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(SafeLine(row.text, TextDestination::JsonLine), row.jsonLine) << row.name;
        EXPECT_EQ(SafeLine(row.text, TextDestination::LogLine), row.logLine) << row.name;
        EXPECT_EQ(SafeLine(row.text, TextDestination::Terminal), row.terminal) << row.name;
    }
}

TEST(TextSafety, AJsonLineGivenAsUtf8IsMadeSafeAsItsTextWouldBe)
{
    std::vector<SystemText> cases = {
        {"plain ASCII", "{\"a\":\"b c\"}", L"{\"a\":\"b c\"}"},
        {"non-ASCII letters", "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xC2\xA0x", L"Caf\u00E9 \U0001F600 \u00A0x"},
        {"controls and DEL", "a\nb\x1B[2J\x7F", L"a\nb\x1B[2J\x7F"},
        {"C1 controls", "a\xC2\x85" "b\xC2\x9B" "c\xC2\x80" "d\xC2\x9F" "e", L"a\u0085b\u009Bc\u0080d\u009Fe"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", L"a\u2028b\u2029c"},
        {"right-to-left override", "txt.\xE2\x80\xAE" "exe", L"txt.\u202Eexe"},
    };
    // The text column already holds U+FFFD here, so these rows require bad bytes to come out as
    // replacement characters do.
    cases.insert(cases.end(), std::begin(kMalformedUtf8), std::end(kMalformedUtf8));
    for (const auto& row : cases) {
        // This proves agreement only: a fault common to both functions would pass here and must be
        // caught by the literal bytes of the first table.
        EXPECT_EQ(SafeJsonLine(row.bytes), SafeLine(row.text, TextDestination::JsonLine)) << row.name;
    }
}

TEST(TextSafety, OnlyLogLinesAreCut)
{
    const std::wstring longText(kLongestLogLine + 100, L'x');
    const std::string logged = SafeLine(longText, TextDestination::LogLine);
    // The limit counts wide characters, with the ellipsis as one of them. The ellipsis takes three
    // bytes in UTF-8, so the cut line is kLongestLogLine + 2 bytes long.
    EXPECT_EQ(logged, std::string(kLongestLogLine - 1, 'x') + "\xE2\x80\xA6");
    // A text of exactly the limit is left whole, without an ellipsis.
    EXPECT_EQ(SafeLine(std::wstring(kLongestLogLine, L'x'), TextDestination::LogLine), std::string(kLongestLogLine, 'x'));
    EXPECT_EQ(SafeLine(longText, TextDestination::JsonLine).size(), longText.size());
    EXPECT_EQ(SafeLine(longText, TextDestination::Terminal).size(), longText.size());
    // A character beyond the Basic Multilingual Plane is kept whole or cut
    // whole, where wchar_t is 16 bits wide too.
    const std::wstring emoji = L"\U0001F600";
    // The emoji ends at the last place before the ellipsis, whether it takes one wchar_t or two,
    // and "yz" pushes the text one past the limit.
    const std::wstring before(kLongestLogLine - 1 - emoji.size(), L'x');
    EXPECT_EQ(SafeLine(before + emoji + L"yz", TextDestination::LogLine),
              std::string(before.size(), 'x') + "\xF0\x9F\x98\x80\xE2\x80\xA6");
    // With a 16-bit wchar_t the cut would fall between the emoji's two halves; with a 32-bit one
    // the emoji still fits. The results differ, so only the ending and the absence of half a pair
    // are checked.
    const std::wstring straddling(kLongestLogLine - 2, L'x');
    const std::string cut = SafeLine(straddling + emoji + L"yz", TextDestination::LogLine);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
    // ED is the lead byte of any surrogate written as UTF-8, and neither the x, the emoji nor the
    // ellipsis contains it.
    EXPECT_EQ(cut.find("\xED"), std::string::npos) << "half a pair written as UTF-8";
}

}  // namespace

namespace {

TEST(WideFromSystem, DecodesUtf8AndReplacesEachByteThatBeginsNoValidSequence)
{
    // U+202E comes through unchanged: decoding replaces only malformed bytes and leaves direction
    // controls to SafeLine.
    std::vector<SystemText> cases = {
        {"ASCII", "cannot open x", L"cannot open x"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x80\xAE\xF0\x9F\x98\x80", L"\u00E9\u202E\U0001F600"},
    };
    cases.insert(cases.end(), std::begin(kMalformedUtf8), std::end(kMalformedUtf8));
    for (const auto& row : cases) {
        EXPECT_EQ(Halvex::Host::WideFromSystem(row.bytes), row.text) << row.name;
    }
}

}  // namespace
