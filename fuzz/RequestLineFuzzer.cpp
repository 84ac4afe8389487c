#include "LineSplitter.h"
#include "ParsedLine.h"
#include "StringUtilities.h"

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Any bytes, split into lines as the host splits its input: every line is
// either a request with a command or refused with a reason, and the failure
// reply for a refused line is one line of valid UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto onLine = [](std::string_view line) {
        const Halvex::Host::ParsedLine parsed = Halvex::Host::ParseRequestLine(line);
        if (parsed.request) {
            if (!parsed.error.empty() || parsed.request->GetValue(L"command").empty()) {
                __builtin_trap();
            }
            return;
        }
        if (parsed.error.empty()) {
            __builtin_trap();
        }
        const std::wstring reply = Halvex::Host::FailureReplyJson(parsed);
        if (reply.find(L'\n') != std::wstring::npos) {
            __builtin_trap();
        }
        (void)Halvex::Utilities::StringUtilities::ToUtf8(reply);
    };
    Halvex::Host::LineSplitter splitter(4096, onLine, [] {});
    // Two pieces, so that a line split across reads is exercised too.
    splitter.Feed(input.substr(0, size / 2));
    splitter.Feed(input.substr(size / 2));
    splitter.Finish();
    return 0;
}
