#include "Sodium.h"

#include <boost/property_tree/ptree.hpp>

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace Halvex::Utilities {

void EnsureSodium()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = sodium_init() >= 0; });
    if (!started) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

namespace {

// Grows the string to its capacity first, which never reallocates, so that
// the bytes past its end are wiped through the string's own size.
template <typename Text>
void WipeWhole(Text& secret) noexcept
{
    secret.resize(secret.capacity());
    // sodium_memzero needs no sodium_init.
    sodium_memzero(secret.data(), secret.size() * sizeof(typename Text::value_type));
    secret.clear();
}

}  // namespace

void Wipe(std::string& secret) noexcept
{
    WipeWhole(secret);
}

void Wipe(std::wstring& secret) noexcept
{
    WipeWhole(secret);
}

void WipeTexts(boost::property_tree::wptree& node) noexcept
{
    Wipe(node.data());
    for (auto& child : node) {
        WipeTexts(child.second);
    }
}

}  // namespace Halvex::Utilities
