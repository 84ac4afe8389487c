/*
 * Checks what an Exception reports back: its error code, its message with and without the code
 * suffix, and its source location. The objects are built directly and read through their getters;
 * nothing is thrown. No state is shared between the tests, so they can run in any order.
 */
#include "Exception.h"

#include <gtest/gtest.h>

#include <cstring>

using Halvex::Utilities::Exception;
using Halvex::Utilities::SourceLocation;

namespace {

TEST(Exception, WithoutErrorCodeTheCodeIsAllOnesAndTheFullMessageHasNoSuffix)
{
    const Exception error(L"Module name is empty", SourceLocation{L"Source\\Helper", 42});
    EXPECT_EQ(error.GetErrorCode(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(error.GetErrorCodeText(), L"18446744073709551615");
    EXPECT_EQ(error.GetFullMessage(), L"Module name is empty");
    EXPECT_EQ(error.GetMessageText(), L"Module name is empty");
    EXPECT_EQ(error.GetLocation(), L"Source\\Helper Line:42");
    // The wide message is not passed on through what(), which still gives the standard base
    // class's text.
    EXPECT_STREQ(error.what(), std::exception().what());
}

// The last case passes all ones explicitly and still expects a suffix, so the suffix depends on a
// code having been given, not on its value; 0 gets one too.
TEST(Exception, TheFullMessageCarriesTheErrorCodeInDecimal)
{
    const struct {
        std::uint64_t code;
        const wchar_t* suffix;
    } cases[] = {
        {0, L" (ErrorCode: 0)"},
        {126, L" (ErrorCode: 126)"},
        {4294967295u, L" (ErrorCode: 4294967295)"},
        {0xFFFFFFFFFFFFFFFFull, L" (ErrorCode: 18446744073709551615)"},
    };
    for (const auto& c : cases) {
        const Exception error(L"Error loading the binary: /x/y.so", c.code, SourceLocation{L"Source\\DelayHook", 7});
        EXPECT_EQ(error.GetFullMessage(), std::wstring(L"Error loading the binary: /x/y.so") + c.suffix) << c.code;
        EXPECT_EQ(error.GetMessageText(), L"Error loading the binary: /x/y.so");
        EXPECT_EQ(error.GetErrorCode(), c.code);
    }
}

TEST(Exception, ACopyKeepsEveryFieldAndSetLocationRebuildsOnlyTheLocation)
{
    Exception error(L"Error loading the function: F", 127, SourceLocation{L"Source\\DelayHook", 4294967295u});
    EXPECT_EQ(error.GetLocation(), L"Source\\DelayHook Line:4294967295");
    // Taken before SetLocation, so the checks below show that the copy does not follow a later
    // change to the original.
    const Exception copy = error;
    error.SetLocation(SourceLocation{L"Elsewhere", 1});
    EXPECT_EQ(error.GetLocation(), L"Elsewhere Line:1");
    EXPECT_EQ(error.GetFullMessage(), L"Error loading the function: F (ErrorCode: 127)");
    EXPECT_EQ(copy.GetLocation(), L"Source\\DelayHook Line:4294967295");
    EXPECT_EQ(copy.GetFullMessage(), L"Error loading the function: F (ErrorCode: 127)");
    EXPECT_EQ(copy.GetErrorCode(), 127u);
}

}  // namespace
