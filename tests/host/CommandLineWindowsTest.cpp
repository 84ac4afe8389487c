/*
 * Checks how a Windows command line becomes UTF-8 arguments without the program's name, and where
 * text that has no UTF-8 form is turned away. The first test compares a table of lines with the
 * arguments each must give. The second hands the split result on to Arguments, whose constructor
 * throws the UsageError.
 */
#include "Arguments.h"
#include "CommandLineWindows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Halvex::Host::Arguments;
using Halvex::Host::ArgumentsOfCommandLine;
using Halvex::Host::OptionRule;
using Halvex::Host::UsageError;

namespace {

struct CommandLineCase {
    const char* name;
    const wchar_t* commandLine;
    std::vector<std::string> arguments;
};

TEST(ArgumentsOfCommandLine, GivesEachArgumentInUtf8AsItWasTyped)
{
    const CommandLineCase cases[] = {
        {"a slash in a name stays a slash", L"host.exe create --name \"Scan 1/2\"", {"create", "--name", "Scan 1/2"}},
        {"a backslash stays a backslash", L"host.exe --data C:\\data\\x list", {"--data", "C:\\data\\x", "list"}},
        {"letters beyond ASCII and beyond the BMP", L"host.exe \"Fr\u00FCh \U0001F30D\" \u65E5",
         {"Fr\xC3\xBCh \xF0\x9F\x8C\x8D", "\xE6\x97\xA5"}},
        {"quotes and an empty argument", L"host.exe \"a \\\"b\\\"\" \"\"", {"a \"b\"", ""}},
        {"the program's name alone", L"host.exe", {}},
    };
    for (const auto& row : cases) {
        const auto arguments = ArgumentsOfCommandLine(row.commandLine);
        ASSERT_TRUE(arguments.has_value()) << row.name;
        EXPECT_EQ(*arguments, row.arguments) << row.name;
    }
}

// A lone surrogate has no UTF-8: the argument is refused as bad usage, as
// bytes that are no UTF-8 are on Linux, and never read as other text.
TEST(ArgumentsOfCommandLine, AnArgumentWithALoneSurrogateIsRefusedAsNoUtf8)
{
    // The literal is in two parts because a hex escape takes every hex digit after it: written as
    // one, the b would be read as part of the number.
    const std::wstring loneHigh = L"host.exe create --name a\xD83D" L"b";
    const std::wstring loneLow = L"host.exe create --name a\xDE00";
    const std::wstring highAtTheEnd = L"host.exe create --name \xD83D";
    // Both halves are here, but a low one before a high one makes no pair.
    const std::wstring reversedPair = L"host.exe create --name \xDE00\xD83D";
    const std::vector<OptionRule> rules = {{"--name", true}};
    for (const auto& commandLine : {loneHigh, loneLow, highAtTheEnd, reversedPair}) {
        const auto arguments = ArgumentsOfCommandLine(commandLine.c_str());
        // The split still succeeds and gives create, --name and the bad name, so the refusal must
        // come from the parse below.
        ASSERT_TRUE(arguments.has_value());
        ASSERT_EQ(arguments->size(), 3u);
        try {
            Arguments parsed(*arguments, rules);
            ADD_FAILURE() << "taken as the name \"" << (*arguments)[2] << "\"";
        } catch (const UsageError& e) {
            EXPECT_STREQ(e.what(), "an argument is not valid UTF-8");
        }
    }
}

}  // namespace
