/*
 * Pins down how Message behaves as a whole: what FromJson refuses, what ToJson writes and hides,
 * and how GetValue, PutValue and SetPayload treat paths and payloads. Many tests use ToJson as the
 * observer, comparing its exact text before and after a call to show that a refused change left
 * nothing behind. A recurring rule is that a message built through PutValue or SetPayload must
 * stay within the 256 levels that FromJson reads back.
 */
#include "Message.h"
#include "StringUtilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>

#include <stdexcept>
#include <string>

using Halvex::Utilities::Message;
using Halvex::Utilities::StringUtilities;
using testing::HasSubstr;
using testing::Not;

namespace {

std::string ToUtf8(const std::wstring& text)
{
    return StringUtilities::ToUtf8(text);
}

// The level count includes the outer object, so Nested(3) is {"a":[[]]}. The smallest useful
// argument is 2: with 1 the value is missing and the text is invalid, and with 0 the length wraps
// to a huge number.
std::wstring Nested(int levels)
{
    return L"{\"a\":" + std::wstring(static_cast<std::size_t>(levels - 1), L'[') +
           std::wstring(static_cast<std::size_t>(levels - 1), L']') + L"}";
}

}  // namespace

TEST(MessageFromJson, RejectsWhatIsNoJsonObject)
{
    // The depth rows have two kinds of text: the nested brackets are well formed and fail for
    // their depth alone, whereas the 5000 braces are also invalid as JSON. Either way the result
    // must be std::invalid_argument, not an exhausted stack.
    struct Case {
        const char* name;
        std::wstring json;
    } cases[] = {
        {"empty", L""},
        {"blanks", L"  \n"},
        {"array", L"[1, 2]"},
        {"string", L"\"text\""},
        {"number", L"42"},
        {"unclosed object", L"{\"a\": \"b\""},
        {"missing value", L"{\"a\": }"},
        {"trailing text", L"{} x"},
        {"bare word", L"{\"a\": nope}"},
        {"lone surrogate", L"{\"a\": \"\\uD800\"}"},
        {"raw control character", L"{\"a\": \"\x01\"}"},
        {"5000 nested brackets", Nested(5000)},
        {"5000 nested objects", std::wstring(5000, L'{')},
        {"257 levels", Nested(257)},
    };
    for (const auto& row : cases) {
        EXPECT_THROW(Message::FromJson(row.json), std::invalid_argument) << row.name;
    }
}

TEST(MessageFromJson, AcceptsTheDeepestAllowedNesting)
{
    // One object and 255 arrays, exactly at the limit; the 257-level row above is the first depth
    // past it.
    EXPECT_NO_THROW(Message::FromJson(Nested(256)));
}

TEST(MessageFromJson, BracketsInsideStringsDoNotCountAsNesting)
{
    // The 1000 brackets would exceed the limit if they were counted. The escaped quote before the
    // brace checks that it is not taken for the end of the string, after which the brace would
    // count as an opening one.
    const auto message = Message::FromJson(L"{\"text\": \"" + std::wstring(1000, L'[') + L"\\\"{\"}");
    EXPECT_EQ(message->GetValue(L"text"), std::wstring(1000, L'[') + L"\"{");
}

TEST(MessageJson, RoundTripsEveryCharacter)
{
    const std::wstring text = L"quote\" backslash\\ slash/ line\nbreak tab\t \U0001F600 \u00E9 \u4E2D";
    Message message;
    message.PutValue(L"command", L"test.command");
    message.PutValue(L"payload.text", text.c_str());
    const std::wstring json = message.ToJson();
    // The text contains a line feed, so this holds only if it is written as an escape.
    EXPECT_EQ(json.find(L'\n'), std::wstring::npos) << "one line";
    // U+1F600 is written as a surrogate pair: 0x1F600 - 0x10000 is 0xF600, whose upper ten bits
    // give 0xD800 + 0x3D = 0xD83D and whose lower ten give 0xDC00 + 0x200 = 0xDE00.
    EXPECT_THAT(json, HasSubstr(L"\\uD83D\\uDE00"));
    const auto back = Message::FromJson(json);
    EXPECT_EQ(back->GetValue(L"payload.text"), text);
    EXPECT_EQ(back->GetValue(L"command"), L"test.command");
}

TEST(MessageJson, NeverShowsTheCredential)
{
    Message message;
    message.PutValue(L"command", L"scheduler.createjob");
    message.PutValue(L"auth.password", L"s3cret-Passw0rd");
    message.PutValue(L"auth.user", L"someone");
    const std::wstring json = message.ToJson();
    EXPECT_THAT(json, Not(HasSubstr(L"s3cret")));
    EXPECT_THAT(json, Not(HasSubstr(L"someone")));
    // The whole auth node is replaced by a fixed object, which is why the user name is missing as
    // well as the password.
    EXPECT_THAT(json, HasSubstr(L"\"auth\":{\"password\":\"***\"}"));
    EXPECT_EQ(message.GetValue(L"auth.password"), L"s3cret-Passw0rd") << "the message itself keeps it";

    // Masking must not depend on the shape of auth or stop at the first one: here it is once a
    // plain string and once an object without a password, and both come out as the same fixed
    // object.
    const auto leaf = Message::FromJson(L"{\"auth\": \"s3cret\", \"auth\": {\"token\": \"s3cret\"}}");
    EXPECT_EQ(leaf->ToJson(), L"{\"auth\":{\"password\":\"***\"},\"auth\":{\"password\":\"***\"}}");
}

TEST(MessageJson, LeavesAuthOutWhenAbsent)
{
    Message message;
    message.PutValue(L"command", L"x");
    EXPECT_EQ(message.ToJson(), L"{\"command\":\"x\"}");
}

TEST(MessageGetValue, ReadsAbsentPathsAndObjectsAsEmpty)
{
    const auto message = Message::FromJson(L"{\"payload\": {\"a\": \"1\", \"b\": {\"c\": \"2\"}}}");
    EXPECT_EQ(message->GetValue(L"payload.a"), L"1");
    EXPECT_EQ(message->GetValue(L"payload.b.c"), L"2");
    // An object has no text of its own, so it reads the same as a missing path; a caller cannot
    // tell the two apart by GetValue.
    EXPECT_EQ(message->GetValue(L"payload.b"), L"");
    EXPECT_EQ(message->GetValue(L"payload.missing"), L"");
    EXPECT_EQ(message->GetValue(L"nothing.at.all"), L"");
    EXPECT_EQ(message->GetValue(nullptr), L"");
}

TEST(MessagePutValue, CreatesMissingLevelsAndReplacesValues)
{
    Message message;
    message.PutValue(L"payload.exceptionid", L"one");
    // The second put overwrites the first node instead of adding a duplicate key, and the key
    // keeps its place before errormsg.
    message.PutValue(L"payload.exceptionid", L"two");
    message.PutValue(L"payload.errormsg", L"text");
    EXPECT_EQ(message.ToJson(), L"{\"payload\":{\"exceptionid\":\"two\",\"errormsg\":\"text\"}}");
}

TEST(MessagePutValue, RefusesPathsThatCannotBeCreatedAndLeavesTheMessageAlone)
{
    Message message;
    message.PutValue(L"payload.leaf", L"text");
    const std::wstring before = message.ToJson();
    struct Case {
        const wchar_t* path;
    } cases[] = {{L"payload.leaf.below"}, {L"payload"}, {L"payload..x"}, {L""}, {L".x"}};
    for (const auto& row : cases) {
        EXPECT_THROW(message.PutValue(row.path, L"v"), boost::property_tree::ptree_error) << row.path;
        EXPECT_EQ(message.ToJson(), before) << row.path;
    }
}

TEST(MessagePutValue, KeepsTheMessageWithinTheDepthFromJsonReads)
{
    // Joins the given number of steps with dots, so pathOf(3) is a.a.a.
    auto pathOf = [](int steps) {
        std::wstring path = L"a";
        for (int i = 1; i < steps; ++i) {
            path += L".a";
        }
        return path;
    };
    Message message;
    // A path of n steps makes n nested objects counting the root, so 256 steps reach the limit
    // exactly and the result must still be readable by FromJson.
    message.PutValue(pathOf(256).c_str(), L"deepest");
    EXPECT_EQ(Message::FromJson(message.ToJson())->GetValue(pathOf(256).c_str()), L"deepest");
    Message other;
    EXPECT_THROW(other.PutValue(pathOf(257).c_str(), L"v"), boost::property_tree::ptree_error);
    EXPECT_THROW(other.PutValue(pathOf(100000).c_str(), L"v"), boost::property_tree::ptree_error);
    // Refusal must come without side effects: none of the upper levels of the long paths may
    // remain.
    EXPECT_EQ(other.ToJson(), L"{}");
}

TEST(MessageSetPayload, ReplacesThePayloadWithAnObject)
{
    Message message;
    message.PutValue(L"command", L"c");
    message.PutValue(L"payload.old", L"1");
    message.SetPayload(L"{\"joblist\": [{\"id\": \"a\"}, {\"id\": \"b\"}]}");
    EXPECT_EQ(message.ToJson(), L"{\"command\":\"c\",\"payload\":{\"joblist\":[{\"id\":\"a\"},{\"id\":\"b\"}]}}");
}

// A payload set from text is kept as text until someone reads it as a
// tree; every reading must be what the tree read at once would give.
TEST(MessageSetPayload, ReadsAsIfTheTreeWereBuiltAtOnce)
{
    const struct {
        const char* name;
        std::wstring json;
    } cases[] = {
        {"empty object", L"{}"},
        {"one member", L"{\"a\":\"b\"}"},
        {"pretty document", L"{\n    \"joblist\": [\n        {\n            \"id\": \"a\"\n        }\n    ]\n}\n"},
        {"words and numbers", L"{\"t\":true,\"f\":false,\"n\":null,\"i\":-12,\"x\":1.5e+3}"},
        {"empty containers inside", L"{\"o\":{},\"a\":[],\"l\":[[],{}]}"},
        {"arrays of objects", L"{\"list\":[{\"id\":\"1\",\"days\":[\"monday\",\"friday\"]},{\"id\":\"2\"}]}"},
        {"duplicate keys", L"{\"a\":\"1\",\"a\":\"2\",\"msg\":\"old\"}"},
        {"escapes", L"{\"s\":\"\\u00e9 \\ud83d\\ude00 \\n \\/ \\\" \\\\ \\u0001 \\u2028\"}"},
        {"only empty keys", L"{\"\":\"x\",\"\":\"y\"}"},
        {"empty keys inside", L"{\"a\":{\"\":\"x\",\"\":{\"b\":\"c\"}}}"},
        {"an empty key beside others", L"{\"\":\"x\",\"b\":\"y\"}"},
        {"msg already there", L"{\"msg\":{\"deep\":\"x\"}}"},
        {"characters up to U+00FF as they are", L"{\"s\":\"caf\u00e9 \u0085 \u00ff\",\"\u00e9\":\"k\"}"},
        {"brackets and quotes inside strings", L"{\"a\":\"[{\\\"\",\"list\":[\"]\",{\"}\":\"{\"}],\"msg\":\"m\"}"},
    };
    const std::wstring members[] = {L"a", L"msg", L"list", L"s", L"", L"o", L"l", L"\u00e9", L"missing"};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Here the payload is parsed together with the message around it. It sits between command
        // and success, so equal JSON also requires SetPayload to keep the payload in its old
        // position.
        const auto reference = [&row] {
            return Message::FromJson(L"{\"command\":\"c\",\"payload\":" + row.json + L",\"success\":\"true\"}");
        };
        const auto fromText = [&row] {
            auto message = Message::FromJson(L"{\"command\":\"c\",\"payload\":{\"old\":\"1\"},\"success\":\"true\"}");
            message->SetPayload(row.json);
            return message;
        };
        // Each check builds a fresh message, because an earlier reading could already have turned
        // the payload text into a tree and hidden a fault in reading it as text.
        EXPECT_EQ(fromText()->ToJson(), reference()->ToJson());
        EXPECT_EQ(fromText()->GetTree(), reference()->GetTree());
        EXPECT_EQ(fromText()->GetValue(L"payload.a"), reference()->GetValue(L"payload.a"));
        EXPECT_EQ(fromText()->GetValue(L"success"), L"true");
        EXPECT_EQ(Message::ToJsonUtf8(*fromText()), ToUtf8(reference()->ToJson()));
        for (const std::wstring& member : members) {
            EXPECT_EQ(Message::PayloadMemberJson(*fromText(), member), Message::PayloadMemberJson(*reference(), member))
                << ToUtf8(member);
        }

        // The change event's put, then every reading again.
        auto message = fromText();
        auto expected = reference();
        // Whether the put is allowed depends on the payload: where msg already is an object with
        // children, text cannot replace it. The reference decides, and the message set from text
        // must agree.
        bool threw = false;
        try {
            expected->PutValue(L"payload.msg", L"joblistchanged \"now\"");
        } catch (const boost::property_tree::ptree_error&) {
            threw = true;
        }
        if (threw) {
            EXPECT_THROW(message->PutValue(L"payload.msg", L"joblistchanged \"now\""), boost::property_tree::ptree_error);
        } else {
            message->PutValue(L"payload.msg", L"joblistchanged \"now\"");
        }
        // Taken before the readings that follow, so that the last check can show they left the
        // output as it was.
        const std::wstring json = message->ToJson();
        EXPECT_EQ(json, expected->ToJson());
        EXPECT_EQ(message->GetValue(L"payload.msg"), expected->GetValue(L"payload.msg"));
        EXPECT_EQ(message->GetTree(), expected->GetTree());
        EXPECT_EQ(Message::ToJsonUtf8(*message), ToUtf8(json));
        EXPECT_EQ(Message::PayloadMemberJson(*message, L"msg"), Message::PayloadMemberJson(*expected, L"msg"));
        EXPECT_EQ(message->ToJson(), json) << "reading the tree changes nothing";
    }
}

TEST(MessageSetPayload, RefusesNonObjectsAndDeepTextLeavingTheMessageUnchanged)
{
    Message message;
    message.PutValue(L"payload.keep", L"1");
    const std::wstring before = message.ToJson();
    // Nested(256) is a valid message by itself, but as a payload it sits one level deeper, at 257.
    // Nested(255) below ends at exactly 256 and is accepted.
    for (const std::wstring& json : {std::wstring(L"[]"), std::wstring(L"{"), std::wstring(L"7"), Nested(5000),
                                     Nested(256)}) {
        // The label is cut to 20 characters because the deepest text is about 10000 characters
        // long.
        EXPECT_THROW(message.SetPayload(json), std::invalid_argument) << json.substr(0, 20);
        EXPECT_EQ(message.ToJson(), before);
    }
    message.SetPayload(Nested(255));
    EXPECT_NO_THROW(Message::FromJson(message.ToJson())) << "a message with the deepest payload stays readable";
}
