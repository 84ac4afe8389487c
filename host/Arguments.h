#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Halvex::Host {

// Bad usage of the command line: the program exits with code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OptionRule {
    std::string name;  // with its dashes: "--name"
    bool takesValue = false;
};

// A command's arguments: options ("--name VALUE", "--name=VALUE", flags) in
// any order and positional arguments; "--" ends the options. Text is UTF-8.
class Arguments {
public:
    // Throws UsageError for an option the command does not know, one given
    // twice, a missing value, a value given to a flag, or text that is not
    // valid UTF-8.
    Arguments(const std::vector<std::string>& args, const std::vector<OptionRule>& rules);

    bool Has(const std::string& name) const;
    std::optional<std::wstring> Value(const std::string& name) const;
    const std::vector<std::wstring>& Positionals() const { return positionals; }

private:
    std::map<std::string, std::wstring> options;
    std::vector<std::wstring> positionals;
};

}  // namespace Halvex::Host
