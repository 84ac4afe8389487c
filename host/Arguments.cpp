/*
 * Sorts a command's arguments into options and positionals in one left-to-right pass in the
 * constructor; the accessors only look up the result. Option names are matched as raw bytes
 * against the command's rules, while values and positionals go through Decode, which turns bad
 * UTF-8 into a UsageError. The first error throws, so no half-parsed object exists.
 */
#include "Arguments.h"

#include "StringUtilities.h"
#include "Suggestion.h"

#include <stdexcept>

namespace Halvex::Host {

namespace {

std::wstring Decode(const std::string& arg)
{
    try {
        return Utilities::StringUtilities::FromUtf8(arg);
    } catch (const std::invalid_argument&) {
        throw UsageError("an argument is not valid UTF-8");
    }
}

const OptionRule* Find(const std::vector<OptionRule>& rules, const std::string& name)
{
    for (const auto& rule : rules) {
        if (rule.name == name) {
            return &rule;
        }
    }
    return nullptr;
}

}  // namespace

Arguments::Arguments(const std::vector<std::string>& args, const std::vector<OptionRule>& rules)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" or an empty text is positional, but "-x" must match a rule. After "--" even a
        // second "--" is positional.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positionals.push_back(Decode(arg));
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        // Checked before the rules; the message leaves out what follows "=", so a typed password
        // is not echoed.
        if (name == "--password") {
            throw UsageError("a password is never taken from the command line; use --password-stdin or the prompt");
        }
        const OptionRule* rule = Find(rules, name);
        if (rule == nullptr) {
            std::vector<std::wstring> known;
            for (const auto& candidate : rules) {
                known.push_back(Decode(candidate.name));
            }
            throw UsageError("unknown option " + name + DidYouMean(Decode(name), known));
        }
        if (options.count(name) != 0) {
            throw UsageError(name + " given twice");
        }
        std::wstring value;
        if (equals != std::string::npos) {
            if (!rule->takesValue) {
                throw UsageError(name + " takes no value");
            }
            value = Decode(arg.substr(equals + 1));
        } else if (rule->takesValue) {
            // "--name -5" takes "-5" as the value, but one starting with "--" must be written
            // "--name=--value".
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
                throw UsageError(name + " needs a value");
            }
            value = Decode(args[++i]);
        }
        // A flag is stored as empty text, which Value returns; an absent option gives nullopt.
        options[name] = value;
    }
}

bool Arguments::Has(const std::string& name) const
{
    return options.count(name) != 0;
}

std::optional<std::wstring> Arguments::Value(const std::string& name) const
{
    const auto found = options.find(name);
    if (found == options.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace Halvex::Host
