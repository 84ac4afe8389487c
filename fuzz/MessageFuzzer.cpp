#include "Message.h"
#include "StringUtilities.h"

#include <boost/property_tree/json_parser.hpp>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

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
    return 0;
}
