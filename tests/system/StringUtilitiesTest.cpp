/*
 * Checks lowercasing and the conversion between wide text and UTF-8 against tables of inputs and
 * exact results. The lowercase table runs once under each of two C locales and must give the same
 * answers in both. The UTF-8 tests convert valid text in both directions, then expect
 * std::invalid_argument for input that has no valid conversion. Each failure message carries the
 * row's name or text, so one loop can serve a whole table.
 */
#include "StringUtilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>
#include <vector>

using Halvex::Utilities::StringUtilities;

namespace {

struct LowerCase {
    const char* name;
    std::wstring input;
    std::wstring expected;
};

// Each character maps to a single character, so the length of the text never changes. The last row
// is built from a list of values because it contains a NUL, which would end a plain literal.
const LowerCase lowerCases[] = {
    {"ascii", L"Scan ALL 42 Drives", L"scan all 42 drives"},
    {"latin-1", L"\u00C4\u00D6\u00DC\u00C0\u00DE", L"\u00E4\u00F6\u00FC\u00E0\u00FE"},
    {"multiplication sign has no case", L"\u00D7", L"\u00D7"},
    {"latin extended-a", L"\u0141\u0152\u0178", L"\u0142\u0153\u00FF"},
    {"latin extended-b", L"\u01C4\u01C5\u0187", L"\u01C6\u01C6\u0188"},
    {"dotted capital I maps to i", L"\u0130", L"i"},
    {"dotless i stays", L"\u0131", L"\u0131"},
    {"greek", L"\u03A3\u0391\u03A3\u0386", L"\u03C3\u03B1\u03C3\u03AC"},
    {"cyrillic", L"\u0416\u0401\u0407\u0460", L"\u0436\u0451\u0457\u0461"},
    {"armenian", L"\u0531\u0556", L"\u0561\u0586"},
    {"georgian", L"\u10A0\u10C5\u1C90", L"\u2D00\u2D25\u10D0"},
    {"latin extended additional", L"\u1E00\u1E9E\u1EFE", L"\u1E01\u00DF\u1EFF"},
    {"fullwidth", L"\uFF21\uFF3A", L"\uFF41\uFF5A"},
    {"outside the basic plane", L"\U00010400\U0001E900", L"\U00010428\U0001E922"},
    {"lowercase and uncased text stays", L"\u00DF\u03C3\u0436 123 \U0001F600", L"\u00DF\u03C3\u0436 123 \U0001F600"},
    {"values that are no characters stay", std::wstring{wchar_t(0xD800), wchar_t(0x110000), wchar_t(0)},
     std::wstring{wchar_t(0xD800), wchar_t(0x110000), wchar_t(0)}},
};

class StringUtilitiesLocale : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // A null locale only asks for the current one. The answer is copied into a string because
        // a later setlocale call may overwrite the buffer it points to; TearDown needs the name to
        // restore the locale for other tests.
        previous = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, GetParam()) == nullptr) {
            GTEST_SKIP() << "locale " << GetParam() << " is not installed";
        }
    }
    void TearDown() override { std::setlocale(LC_ALL, previous.c_str()); }

    std::string previous;
};

TEST_P(StringUtilitiesLocale, ToLowerFollowsUnicodeSimpleCaseMapping)
{
    for (const LowerCase& row : lowerCases) {
        std::wstring text = row.input;
        StringUtilities::ToLower(text);
        EXPECT_EQ(text, row.expected) << row.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, StringUtilitiesLocale, testing::Values("C", "C.UTF-8"));

struct Utf8Case {
    const char* name;
    std::wstring text;
    std::string bytes;
};

// The rows sit on the edges of each length: U+07FF is the last character of two bytes, U+0800 the
// first of three, U+FFFF the last of three and U+10000 the first of four. In the last row the byte
// literals are split because a hex escape would take the following "cd" or "ef" as more digits.
const Utf8Case utf8Cases[] = {
    {"empty", L"", ""},
    {"ascii", L"abc", "abc"},
    {"embedded NUL", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    {"two bytes", L"\u00C4\u07FF", "\xC3\x84\xDF\xBF"},
    {"three bytes", L"\u0800\u20AC\uFFFF", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
    {"four bytes", L"\U00010000\U0001F600\U0010FFFF", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
    {"ascii around other characters", L"ab\u00C4cd\U0001F600ef\u20AC", "ab\xC3\x84" "cd\xF0\x9F\x98\x80" "ef\xE2\x82\xAC"},
};

TEST(StringUtilitiesUtf8, RoundTripsEveryScalarValueExactly)
{
    for (const Utf8Case& row : utf8Cases) {
        EXPECT_EQ(StringUtilities::ToUtf8(row.text), row.bytes) << row.name;
        EXPECT_EQ(StringUtilities::FromUtf8(row.bytes), row.text) << row.name;
    }
}

TEST(StringUtilitiesUtf8, ToUtf8RefusesValuesThatAreNoScalarValues)
{
    // D800 and DFFF are the two ends of the surrogate range. The valid "ok" in front shows that
    // one bad value refuses the whole text.
    std::vector<std::wstring> bad = {std::wstring(L"ok") + wchar_t(0xD800), std::wstring(L"ok") + wchar_t(0xDFFF)};
    if constexpr (sizeof(wchar_t) == 4) {
        bad.push_back(std::wstring(L"ok") + static_cast<wchar_t>(0x110000));
    } else {
        // UTF-16: a surrogate that is not one of a high-low pair.
        bad.push_back(std::wstring(L"ok") + wchar_t(0xD800) + L"x");
        bad.push_back(std::wstring(L"ok") + wchar_t(0xDC00) + wchar_t(0xD800));
        // The last two units form a valid pair, but the first is left without a partner.
        bad.push_back(std::wstring(L"ok") + wchar_t(0xD800) + wchar_t(0xD800) + wchar_t(0xDC00));
    }
    for (const std::wstring& text : bad) {
        EXPECT_THROW(StringUtilities::ToUtf8(text), std::invalid_argument) << testing::PrintToString(text);
    }
}

struct BadUtf8 {
    const char* name;
    std::string bytes;
    std::size_t offset;
};

// The offset is where the bad sequence starts, not where the fault becomes visible: "ab" followed
// by E2 82 gives 2, although the data runs out at 4. In the last row, 40 letters and one character
// of two bytes put FF at 42.
const BadUtf8 badUtf8[] = {
    {"0xFF", "ab\xFF", 2},
    {"0xFE", "\xFE", 0},
    {"lone continuation", "a\x80", 1},
    {"overlong two bytes", "ab\xC0\xAF", 2},
    {"overlong three bytes", "\xE0\x80\xAF", 0},
    {"overlong four bytes", "xyz\xF0\x80\x80\xAF", 3},
    {"surrogate", "a\xED\xA0\x80", 1},
    {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
    {"lead byte above F4", "\xF5\x80\x80\x80", 0},
    {"truncated at end", "ab\xE2\x82", 2},
    {"cut short by ascii", "\xE2\x41\x42", 0},
    {"bad after good", "\xC3\x84\xC3", 2},
    {"bad after a long ascii run", std::string(40, 'a') + "\xC3\x84" + "\xFF", 42},
};

TEST(StringUtilitiesUtf8, FromUtf8RefusesInvalidBytesNamingTheOffset)
{
    for (const BadUtf8& row : badUtf8) {
        try {
            StringUtilities::FromUtf8(row.bytes);
            // Reached only if nothing was thrown. It records the failure without leaving the loop,
            // so the remaining rows are still tried.
            ADD_FAILURE() << row.name << ": no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), testing::HasSubstr("byte offset " + std::to_string(row.offset))) << row.name;
        }
    }
}

}  // namespace
