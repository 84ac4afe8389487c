#include "Message.h"
#include "StringUtilities.h"

#include <boost/property_tree/json_parser.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using Halvex::Utilities::Message;

// A payload set from text, kept as compact UTF-8, against the same payload
// read into a tree at once: the same JSON, in UTF-8 and wide, and the same
// text for each of its members.
void ComparePayloadKeptAsText(const std::wstring& json)
{
    std::shared_ptr<Message> reference;
    auto fromText = std::make_shared<Message>();
    try {
        reference = Message::FromJson(L"{\"payload\":" + json + L"}");
        fromText->SetPayload(json);
    } catch (const std::invalid_argument&) {
        return;
    }
    std::wstring expected;
    try {
        expected = reference->ToJson();
    } catch (const std::exception&) {
        return;
    }
    if (Message::ToJsonUtf8(*fromText) != Halvex::Utilities::StringUtilities::ToUtf8(expected) ||
        fromText->ToJson() != expected) {
        __builtin_trap();
    }
    for (const auto& member : reference->GetTree().get_child(L"payload")) {
        if (Message::PayloadMemberJson(*fromText, member.first) != Message::PayloadMemberJson(*reference, member.first)) {
            __builtin_trap();
        }
    }
}

}  // namespace

// The message reader against Boost's JSON reader: for every text both
// accept, the same tree; a text only one of them accepts is a finding,
// except where the message reader refuses on purpose (a root that is not
// an object, nesting past its limit).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::wstring json;
    try {
        json = Halvex::Utilities::StringUtilities::FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::invalid_argument&) {
        return 0;
    }
    // Boost's reader recurses without limit; keep its input shallow.
    int depth = 0;
    for (wchar_t ch : json) {
        depth += (ch == L'[' || ch == L'{') ? 1 : 0;
    }
    if (depth > 200) {
        return 0;
    }
    boost::property_tree::wptree expected;
    bool boostAccepts = true;
    try {
        std::wistringstream stream(json);
        boost::property_tree::read_json(stream, expected);
    } catch (const boost::property_tree::json_parser_error&) {
        boostAccepts = false;
    }
    try {
        const auto message = Halvex::Utilities::Message::FromJson(json);
        if (!boostAccepts || message->GetTree() != expected) {
            __builtin_trap();
        }
    } catch (const std::invalid_argument&) {
        // Boost reads a top-level array or a bare value into a tree too;
        // the message reader wants an object.
        std::size_t first = json.find_first_not_of(L" \t\r\n");
        const bool object = first != std::wstring::npos && json[first] == L'{';
        if (boostAccepts && object) {
            __builtin_trap();
        }
    }
    ComparePayloadKeptAsText(json);
    return 0;
}
