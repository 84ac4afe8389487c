#include "Arguments.h"
#include "Client.h"
#include "LineWriter.h"
#include "Server.h"
#include "Text.h"

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Halvex::Host;

int Usage(const std::wstring& problem)
{
    ReportError(problem + L" (see: scheduler-host --help)");
    return 2;
}

// A value before the command, decoded as strictly as a command's own
// options: a folder name that is not UTF-8 is refused, not altered.
std::optional<std::wstring> StrictUtf8(const std::string& value)
{
    const Arguments parsed({"--data", value}, {{"--data", true}});
    return parsed.Value("--data");
}

int RunServe(const std::vector<std::string>& args, std::optional<std::wstring> data)
{
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << UsageText("serve");
            return 0;
        }
    }
    try {
        const Arguments arguments(args, {{"--data", true}});
        if (!arguments.Positionals().empty()) {
            return Usage(L"serve takes no arguments");
        }
        if (auto own = arguments.Value("--data")) {
            data = own;
        }
    } catch (const UsageError& e) {
        return Usage(WideFromSystem(e.what()));
    }
    return Serve(data);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        std::optional<std::wstring> data;
        std::size_t at = 0;
        // Options before the command: --data DIR and --help.
        while (at < args.size() && args[at].rfind("-", 0) == 0) {
            const std::string& arg = args[at];
            if (arg == "--help" || arg == "-h") {
                std::cout << UsageText("");
                return 0;
            }
            if (arg == "--data" && at + 1 < args.size()) {
                data = StrictUtf8(args[at + 1]);
                at += 2;
            } else if (arg.rfind("--data=", 0) == 0) {
                data = StrictUtf8(arg.substr(7));
                ++at;
            } else {
                return Usage(L"unknown option " + WideFromSystem(arg));
            }
        }
        if (at == args.size()) {
            return Usage(L"no command given");
        }
        const std::string command = args[at];
        const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
        if (command == "serve") {
            return RunServe(rest, data);
        }
        return RunClientCommand(command, rest, data);
    } catch (const UsageError& e) {
        return Usage(WideFromSystem(e.what()));
    } catch (const std::exception& e) {
        ReportError(WideFromSystem(e.what()));
        return 1;
    }
}
