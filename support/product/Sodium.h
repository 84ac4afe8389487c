#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace Halvex::Utilities {

// Initialises libsodium once per process; safe to call from any thread.
// Throws std::runtime_error when the library cannot start.
void EnsureSodium();

// Overwrites every character of secret with zeros in a way the compiler may
// not drop, then empties it. Only the string's present buffer is wiped: a
// copy made earlier, or a buffer left behind when the string grew, is not.
void Wipe(std::string& secret) noexcept;
void Wipe(std::wstring& secret) noexcept;

// Wipes every text in the tree, keys aside: where a tree may hold a
// credential and nothing tells which part.
void WipeTexts(boost::property_tree::wptree& node) noexcept;

// Wipes the string it guards when it goes out of scope, on every path.
template <typename Text>
class WipeOnExit {
public:
    explicit WipeOnExit(Text& secret_) : secret(secret_) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { Wipe(secret); }

private:
    Text& secret;
};

}  // namespace Halvex::Utilities
