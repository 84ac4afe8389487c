#pragma once

#include "IMessage.h"

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <string>

namespace Halvex::Host {

// A password while the host holds it. Its characters are wiped from memory
// (sodium_memzero) when it goes; it moves but never copies, so no copy of
// the host's is left unwiped. Not thread-safe.
class SecretText {
public:
    SecretText() = default;
    // Takes text's characters over without copying them.
    explicit SecretText(std::wstring&& text);
    ~SecretText();
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    const std::wstring& Text() const { return text; }

private:
    void Wipe();

    std::wstring text;
};

// Wipes size bytes at data (sodium_memzero, which the compiler keeps).
void WipeMemory(void* data, std::size_t size);

// Wipes the characters of a string and its spare room; it is then empty.
void WipeBytes(std::string& bytes);
void WipeText(std::wstring& text);

// Wipes the values under each of a request's "auth" members (its password)
// in place, at any depth. The
// message must be the host's own and no longer read by anyone else: once
// served, or refused. Its tree is changed through GetTree, since setting a
// value would free the old text unwiped.
void WipeRequestSecrets(const IMessage& request);
// The same for a request's tree before it becomes a message.
void WipeRequestSecrets(boost::property_tree::wptree& request);

// Appends ch to bytes; when bytes must grow, its old buffer is wiped before
// it is given back, so a secret read a character at a time leaves no copy.
void AppendWiping(std::string& bytes, char ch);

}  // namespace Halvex::Host
