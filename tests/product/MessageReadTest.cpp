/*
 * Holds Message::FromJson to Boost's property tree JSON reader, which serves as the reference for
 * which texts are valid and which tree they give. Hand-written valid texts are compared tree by
 * tree, hand-written invalid ones must fail with a given reason, and randomly altered documents
 * are then fed to both readers. BoostTree and OwnTree turn a refusal into an empty optional, so
 * the two verdicts can be compared directly. The nesting limit belongs to Message and is tested
 * without Boost.
 */
#include "Message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

using boost::property_tree::wptree;
using Halvex::Utilities::Message;
using testing::HasSubstr;

namespace {

// What Boost's reader makes of json, or nothing when it refuses it.
std::optional<wptree> BoostTree(const std::wstring& json)
{
    std::wistringstream stream(json);
    wptree tree;
    try {
        // Boost stores numbers and literals as the text they were written in, and array elements
        // as children with empty keys. Message has to reproduce that shape for the comparisons to
        // hold.
        boost::property_tree::read_json(stream, tree);
    } catch (const boost::property_tree::json_parser_error&) {
        return std::nullopt;
    }
    return tree;
}

// Counterpart of BoostTree for the reader under test. Catching std::invalid_argument alone is
// deliberate strictness: an exception of another type escapes and fails the calling test instead
// of counting as a refusal.
std::optional<wptree> OwnTree(const std::wstring& json)
{
    try {
        // The tree is placed in the returned optional before the temporary message pointer is
        // released at the end of the statement, so the result does not depend on the message
        // living on.
        return Message::FromJson(json)->GetTree();
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// Makes a failing text readable in the test log: printable ASCII stays as it is, and other
// characters become their decimal code in angle brackets. A line feed turns into <10> and U+00E9
// into <233>.
std::string Printable(const std::wstring& text)
{
    std::string out;
    for (wchar_t ch : text) {
        const auto unit = static_cast<std::uint32_t>(ch);
        if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            out += "<" + std::to_string(unit) + ">";
        }
    }
    return out;
}

std::wstring JobList(int jobs)
{
    std::wstring json = L"{\n    \"joblist\": [\n";
    for (int i = 0; i < jobs; ++i) {
        // The separator goes before an entry, not after it, so no trailing comma is left, which
        // would make the document invalid.
        json += i == 0 ? L"" : L",\n";
        json += L"        {\n            \"id\": \"job-" + std::to_wstring(i) +
                L"\",\n            \"name\": \"Job \\u00e9 \\ud83d\\ude00 " + std::to_wstring(i) +
                L"\",\n            \"active\": \"true\",\n            \"frequency\": {\n"
                L"                \"type\": \"weekly\",\n                \"days\": [\n"
                L"                    \"monday\",\n                    \"friday\"\n                ],\n"
                L"                \"time\": \"2026-12-22T07:30:00.000Z\"\n            }\n        }";
    }
    return json + L"\n    ]\n}\n";
}

}  // namespace

TEST(MessageFromJson, BuildsTheTreeBoostsReaderBuilds)
{
    struct Case {
        const char* name;
        std::wstring json;
    } cases[] = {
        {"empty object", L"{}"},
        {"blanks everywhere", L" \t\r\n{ \"a\" \n:\t\"b\" , \"c\":[ ] ,\"d\" : { } }\r\n "},
        {"empty key and value", L"{\"\": \"\"}"},
        {"literals as their text", L"{\"t\": true, \"f\": false, \"n\": null}"},
        {"numbers as written", L"{\"a\": [0, -0, 12, -7.25, 1e3, 1E+3, 2.5e-10, -0.0e0, 123456789012345678901234]}"},
        {"arrays with empty keys", L"{\"a\": [\"x\", [\"y\", []], {\"z\": \"1\"}, {}]}"},
        {"duplicate keys in order", L"{\"k\": \"1\", \"j\": \"2\", \"k\": {\"x\": \"3\"}, \"k\": \"4\"}"},
        {"short escapes", L"{\"e\": \"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\"}"},
        {"escaped key", L"{\"k\\u0065y\\n\": \"v\"}"},
        {"escaped NUL", L"{\"a\": \"x\\u0000y\"}"},
        {"BMP escapes", L"{\"a\": \"\\u00E9\\u4e2d\\uFFFF\\uFEFF\"}"},
        {"surrogate pair escapes", L"{\"a\": \"\\uD83D\\uDE00 \\udbff\\udfff \\uD800\\uDC00\"}"},
        {"characters beyond the BMP as they are", L"{\"\U0001F600\": \"\U0001F600\U0010FFFF\U00010000\"}"},
        {"other characters as they are", L"{\"a\": \"\u00e9\u4e2d\x7f\u2028 {[\\\"]}\"}"},
        {"nested objects", L"{\"a\": {\"b\": {\"c\": {\"d\": \"deep\"}}}, \"e\": \"after\"}"},
        {"job list document", JobList(50)},
    };
    for (const auto& row : cases) {
        const std::optional<wptree> expected = BoostTree(row.json);
        ASSERT_TRUE(expected.has_value()) << row.name << ": the case itself must be valid";
        // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its
        // own; a variable declared there would be gone before the comparison.
        std::shared_ptr<Message> message;
        ASSERT_NO_THROW(message = Message::FromJson(row.json)) << row.name;
        // Tree equality covers the data, the keys and the order of the children at every level, so
        // swapped duplicate keys would fail here.
        EXPECT_TRUE(message->GetTree() == *expected) << row.name;

        // The same text must give the same tree when it arrives as a payload. get_child throws if
        // no payload node exists.
        Message withPayload;
        withPayload.SetPayload(row.json);
        EXPECT_TRUE(withPayload.GetTree().get_child(L"payload") == *expected) << row.name;
    }
}

TEST(MessageFromJson, RefusesInvalidTextNamingWhereItFailed)
{
    // The reason is a part of the error text, not the whole. Positions count from 1: the unclosed
    // object has 9 characters, so its error is at column 10, just past the end. The raw NUL row
    // passes an explicit length of 11, since the string would otherwise end at the NUL.
    struct Case {
        const char* name;
        std::wstring json;
        const char* reason;
    } cases[] = {
        {"empty", L"", "JSON text is empty"},
        {"blanks only", L" \r\n\t", "JSON text is empty"},
        {"array at the top", L"[]", "not an object"},
        {"byte order mark", L"\uFEFF{}", "not an object"},
        {"text after the object", L"{}\n {}", "line 2, column 2"},
        {"unclosed object", L"{\"a\": \"b\"", "line 1, column 10: expected '}' or ','"},
        {"unclosed array", L"{\"a\": [\"b\"", "expected ']' or ','"},
        {"trailing comma in object", L"{\"a\": \"b\",}", "expected a key string"},
        {"trailing comma in array", L"{\"a\": [\"b\",]}", "expected a value"},
        {"unquoted key", L"{a: \"b\"}", "expected a key string"},
        {"single quotes", L"{'a': \"b\"}", "expected a key string"},
        {"missing colon", L"{\"a\" \"b\"}", "expected ':'"},
        {"missing value", L"{\"a\": }", "expected a value"},
        {"value cut off", L"{\"a\":", "expected a value"},
        {"misspelt true", L"{\"a\": tru}", "expected 'true'"},
        {"capital literal", L"{\"a\": True}", "expected a value"},
        {"misspelt null", L"{\"a\": nul}", "expected 'null'"},
        {"leading zero", L"{\"a\": 01}", "expected '}' or ','"},
        {"plus sign", L"{\"a\": +1}", "expected a value"},
        {"lone minus", L"{\"a\": -}", "expected digits after '-'"},
        {"dot without digits", L"{\"a\": 1.}", "expected a digit after '.'"},
        {"dot first", L"{\"a\": .5}", "expected a value"},
        {"exponent without digits", L"{\"a\": 1e+}", "expected a digit in the exponent"},
        {"unterminated string", L"{\"a\": \"b}", "unterminated string"},
        {"raw line break in string", L"{\"a\": \"b\nc\"}", "control character"},
        {"raw tab in string", L"{\"a\": \"b\tc\"}", "control character"},
        {"raw NUL in key", std::wstring(L"{\"a\0\": \"b\"}", 11), "control character"},
        {"unknown escape", L"{\"a\": \"\\x\"}", "invalid escape sequence"},
        {"short \\u escape", L"{\"a\": \"\\u12\"}", "invalid escape sequence"},
        {"\\u escape with a non-hex digit", L"{\"a\": \"\\u12G4\"}", "invalid escape sequence"},
        {"escape at the end", L"{\"a\": \"\\", "invalid escape sequence"},
        {"lone low surrogate", L"{\"a\": \"\\uDC00\"}", "stray low surrogate"},
        {"lone high surrogate", L"{\"a\": \"\\uD800\"}", "stray high surrogate"},
        {"high surrogate and another escape", L"{\"a\": \"\\uD800\\n\"}", "expected a code point reference"},
        {"two high surrogates", L"{\"a\": \"\\uD800\\uD800\"}", "expected a low surrogate"},
        {"high surrogate and a plain character", L"{\"a\": \"\\uD800\\u0041\"}", "expected a low surrogate"},
        {"comment", L"{/* no */}", "expected a key string"},
    };
    for (const auto& row : cases) {
        // Guards the table itself: a text that starts with a brace and that Boost accepts does not
        // belong here. Texts starting otherwise are exempt, because Boost takes a top-level array
        // that a message must refuse.
        EXPECT_FALSE(BoostTree(row.json).has_value() && row.json.find(L'{') == 0)
            << row.name << ": Boost's reader takes it";
        try {
            Message::FromJson(row.json);
            // Records a failure without leaving the loop, so the remaining rows are still tried.
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), HasSubstr(row.reason)) << row.name;
        }
    }
}

TEST(MessageFromJson, NamesTheDepthLimit)
{
    // The object and 300 arrays make 301 levels. The brackets are balanced, so depth is the one
    // ground for refusing the text.
    const std::wstring deep = L"{\"a\":" + std::wstring(300, L'[') + std::wstring(300, L']') + L"}";
    try {
        Message::FromJson(deep);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "JSON text nests deeper than 256 levels");
    }
}

// Valid documents cut, doubled or altered at random places: whatever
// Boost's reader accepts must give the same tree, and whatever it refuses
// must be refused. The seed is fixed, so a failure repeats.
TEST(MessageFromJson, AgreesWithBoostOnAlteredDocuments)
{
    const std::wstring seeds[] = {
        L"{\"a\": [1, -2.5e+3, true, false, null, \"s\\u00e9\\uD83D\\uDE00\\n\"], \"b\": {\"c\": {}, \"d\": []}}",
        L"{\"k\\\"ey\": \"v\", \"k\\\"ey\": [\"\", {\"x\": 0}], \"\U0001F600\": \"\\/\"}",
        JobList(2),
    };
    // Mostly characters that mean something to a JSON reader, so that an edit often lands on a
    // grammar rule, plus control characters and characters outside ASCII.
    const wchar_t alphabet[] = L"{}[]:,\"\\/ \t\r\nu0123456789abcdefABCDEF+-.eEtrunlsx\x01\x1f\u00e9\U0001F600";
    std::mt19937 random(20261222);
    auto pick = [&random](std::size_t bound) {
        // The bound must be at least 1: the distribution includes both ends, and bound - 1 would
        // wrap around for zero.
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 20000; ++round) {
        std::wstring json = seeds[pick(std::size(seeds))];
        const std::size_t edits = 1 + pick(3);
        // The empty check protects pick(json.size()) from a zero bound. Three edits add at most 7
        // characters apiece, so the nesting stays far below the 256 levels at which Message would
        // refuse a text for its depth.
        for (std::size_t e = 0; e < edits && !json.empty(); ++e) {
            const std::size_t at = pick(json.size());
            const wchar_t ch = alphabet[pick(std::size(alphabet) - 1)];
            switch (pick(4)) {
            case 0:
                json[at] = ch;
                break;
            case 1:
                json.insert(at, 1, ch);
                break;
            case 2:
                json.erase(at, 1);
                break;
            default:
                // Doubles up to 7 characters in place: with "abcd", position 1 and length 2 the
                // result is "abcbcd". A length of 0 leaves the text unchanged. substr returns a
                // separate string, so inserting into the source is well defined.
                json.insert(at, json.substr(at, pick(8)));
                break;
            }
        }
        const std::size_t first = json.find_first_not_of(L" \t\r\n");
        std::optional<wptree> expected = BoostTree(json);
        // Boost's reader also takes a value that is no object, and skips a
        // leading byte order mark; neither is a message.
        if (first == std::wstring::npos || json[first] != L'{') {
            expected.reset();
        }
        const std::optional<wptree> actual = OwnTree(json);
        // The verdicts are compared before the trees, and the first disagreement ends the test
        // with the offending text printed.
        ASSERT_EQ(actual.has_value(), expected.has_value()) << Printable(json);
        if (actual) {
            ASSERT_TRUE(*actual == *expected) << Printable(json);
            ++accepted;
        } else {
            ++refused;
        }
    }
    // Both outcomes must have been exercised, or the comparison says little.
    EXPECT_GT(accepted, 500);
    EXPECT_GT(refused, 500);
}
