/*
 * Checks the way of a single line from its bytes to a request, to a refusal, or to a request with
 * its secrets wiped. ParseRequestLine gives either a request or an error with as much of the id as
 * can be trusted to be a text; FailureReplyJson turns such a refusal into the reply.
 * WipeRequestSecrets works on the parsed request's own tree, which the last test then walks to see
 * what is left.
 */
#include "ParsedLine.h"
#include "SecretText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <functional>
#include <string>
#include <vector>

using Halvex::Host::FailureReplyJson;
using Halvex::Host::kMaxLineBytes;
using Halvex::Host::ParseRequestLine;
using Halvex::Host::WipeRequestSecrets;
using testing::HasSubstr;

namespace {

// The expected outcome of one refused line; reason needs to be only a part of the error, so the
// wording around it may change.
struct RefusedCase {
    const char* name;
    std::string line;
    const char* reason;
    const wchar_t* replyTo;
};

TEST(ParseRequestLine, RefusesWhatIsNotARequestWithAClearReason)
{
    // An "id" that is an object or an array refuses a line whose command is good, and leaves
    // replyTo empty. For the two UTF-8 rows, \xC3 wants a continuation byte and \x28 is none, and
    // \xED\xA0\x80 would encode the surrogate U+D800.
    const RefusedCase cases[] = {
        {"plain text", "hello", "not a JSON object", L""},
        {"a JSON string", "\"scheduler.getjoblist\"", "not a JSON object", L""},
        {"a number", "42", "not a JSON object", L""},
        {"an array", "[{\"command\":\"scheduler.getjoblist\"}]", "JSON array", L""},
        {"cut off", "{\"command\": ", "not valid JSON", L""},
        {"trailing garbage", "{\"command\":\"x\"} x", "not valid JSON", L""},
        {"no command", "{\"id\":\"r1\",\"payload\":{}}", "no \"command\"", L"r1"},
        {"empty object", "{}", "no \"command\"", L""},
        {"command is an object", "{\"id\":\"r2\",\"command\":{\"a\":\"b\"}}", "not a text", L"r2"},
        {"empty command", "{\"id\":\"r3\",\"command\":\"\"}", "empty", L"r3"},
        {"id is an object", "{\"id\":{\"a\":\"b\"},\"command\":\"scheduler.getjoblist\"}", "\"id\" is not a text", L""},
        {"id is an array", "{\"id\":[\"1\"],\"command\":\"scheduler.getjoblist\"}", "\"id\" is not a text", L""},
        {"invalid UTF-8", "{\"command\":\"x\",\"payload\":{\"name\":\"\xC3\x28\"}}", "not valid UTF-8", L""},
        {"encoded surrogate", "{\"command\":\"x\",\"n\":\"\xED\xA0\x80\"}", "not valid UTF-8", L""},
        {"deep arrays", std::string(5000, '['), "nested deeper", L""},
        {"deep objects inside a request",
         "{\"command\":\"x\",\"p\":" + [] {
             // Builds 100 objects, each the value of the one around it, and closes them all: the
             // JSON is well formed, so only its depth can be the reason for refusing it.
             std::string deep;
             for (int i = 0; i < 100; ++i) {
                 deep += "{\"a\":";
             }
             return deep + "1" + std::string(100, '}');
         }() + "}",
         "nested deeper", L""},
        {"too long", std::string(kMaxLineBytes + 1, ' ') + "{}", "longer than", L""},
    };
    for (const auto& row : cases) {
        const auto parsed = ParseRequestLine(row.line);
        EXPECT_EQ(parsed.request, nullptr) << row.name;
        EXPECT_THAT(std::string(parsed.error.begin(), parsed.error.end()), HasSubstr(row.reason)) << row.name;
        EXPECT_EQ(parsed.replyTo, row.replyTo) << row.name;
    }
}

TEST(ParseRequestLine, AcceptsRequestsAndBracketsInsideStrings)
{
    const std::string brackets(200, '[');
    const std::string lines[] = {
        "{\"command\":\"scheduler.getjoblist\"}",
        "  {\"id\":\"7\",\"command\":\"scheduler.deletejob\",\"payload\":{\"id\":\"abc\"}}  ",
        "{\"command\":\"scheduler.createjob\",\"payload\":{\"name\":\"" + brackets + "\\\"" + brackets + "\"}}",
        "{\"command\":\"scheduler.createjob\",\"payload\":{\"name\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80\"}}",
    };
    // The text is cut to 80 bytes in the messages, since the line with the brackets is over 400
    // bytes long.
    for (const auto& line : lines) {
        const auto parsed = ParseRequestLine(line);
        ASSERT_NE(parsed.request, nullptr) << line.substr(0, 80);
        EXPECT_TRUE(parsed.error.empty()) << line.substr(0, 80);
        EXPECT_FALSE(parsed.command.empty());
    }
    // The bytes of the last line must come out as characters: two bytes for the accented letter,
    // four for the emoji.
    EXPECT_EQ(ParseRequestLine(lines[3]).request->GetValue(L"payload.name"), L"Caf\u00E9 \U0001F600");
}

TEST(FailureReplyJson, NamesCommandAndRequestOnlyWhenKnown)
{
    // An empty command or replyTo leaves its key out of the reply altogether, rather than giving
    // it an empty value.
    Halvex::Host::ParsedLine refused;
    refused.error = L"request is empty";
    EXPECT_EQ(FailureReplyJson(refused), L"{\"success\":\"false\",\"payload\":{\"errormsg\":\"request is empty\"}}");
    refused.command = L"scheduler.x";
    refused.replyTo = L"9";
    EXPECT_EQ(FailureReplyJson(refused), L"{\"command\":\"scheduler.x\",\"replyto\":\"9\",\"success\":\"false\","
                                         L"\"payload\":{\"errormsg\":\"request is empty\"}}");
}

// Every "auth" of a request is wiped, however often it is named and however
// deep its values; nothing else is touched.
TEST(WipeRequestSecrets, WipesEveryAuthAtAnyDepth)
{
    // The three values of "auth" differ in shape: an object, an object with another inside it, and
    // a bare text. The tree keeps repeated keys as separate children.
    const auto parsed = ParseRequestLine(
        R"({"id":"7","command":"scheduler.delete","auth":{"password":"first"},"payload":{"id":"x"},)"
        R"("auth":{"password":"second","more":{"deep":"third"}},"auth":"fourth"})");
    ASSERT_NE(parsed.request, nullptr);
    WipeRequestSecrets(*parsed.request);
    const auto& tree = parsed.request->GetTree();
    std::vector<std::wstring> left;
    // Collects each text that is not empty in a node and below it. It is a std::function because
    // the lambda has to call itself.
    const std::function<void(const boost::property_tree::wptree&)> gather = [&](const auto& node) {
        if (!node.data().empty()) {
            left.push_back(node.data());
        }
        for (const auto& child : node) {
            gather(child.second);
        }
    };
    int auths = 0;
    // Looking "auth" up by its path would find only the first one, so the children are walked.
    for (const auto& child : tree) {
        if (child.first == L"auth") {
            ++auths;
            gather(child.second);
        }
    }
    // The nodes stay and only their texts go. Without this count, a tree with no "auth" at all
    // would pass the next check.
    EXPECT_EQ(auths, 3);
    EXPECT_THAT(left, testing::IsEmpty());
    // The payload's own "id" and the request's "id" show that the wipe kept to "auth".
    EXPECT_EQ(tree.get<std::wstring>(L"id"), L"7");
    EXPECT_EQ(tree.get<std::wstring>(L"payload.id"), L"x");
}

}  // namespace
