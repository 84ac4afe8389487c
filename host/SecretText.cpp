/*
 * Overwrites secrets in strings, request trees and raw memory before their storage is given back.
 * SecretText does so for the text it owns when it is destroyed or assigned to, and
 * WipeRequestSecrets walks everything under a request's top-level "auth" members.
 */
#include "SecretText.h"

#include <sodium.h>

#include <utility>

namespace Halvex::Host {

SecretText::SecretText(std::wstring&& text_) : text(std::move(text_)) {}

SecretText::~SecretText()
{
    Wipe();
}

SecretText::SecretText(SecretText&& other) noexcept : text(std::move(other.text))
{
    // A short text lives inside the string object and is copied, not moved.
    other.Wipe();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept
{
    // Assigning an object to itself would otherwise wipe the text it should keep.
    if (this != &other) {
        Wipe();
        text = std::move(other.text);
        other.Wipe();
    }
    return *this;
}

void SecretText::Wipe()
{
    WipeText(text);
}

void WipeText(std::wstring& text)
{
    // Growing to the capacity allocates nothing and brings characters left past the current length
    // into the wipe.
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

void WipeMemory(void* data, std::size_t size)
{
    sodium_memzero(data, size);
}

void WipeBytes(std::string& bytes)
{
    bytes.resize(bytes.capacity());
    sodium_memzero(bytes.data(), bytes.size());
    bytes.clear();
}

void WipeRequestSecrets(const IMessage& request)
{
    WipeRequestSecrets(const_cast<boost::property_tree::wptree&>(request.GetTree()));
}

namespace {

void WipeTree(boost::property_tree::wptree& tree)
{
    for (auto& child : tree) {
        WipeTree(child.second);
    }
    WipeText(tree.data());
}

}  // namespace

void WipeRequestSecrets(boost::property_tree::wptree& request)
{
    // A request may name "auth" more than once, and nest objects in it.
    for (auto& child : request) {
        if (child.first == L"auth") {
            WipeTree(child.second);
        }
    }
}

void AppendWiping(std::string& bytes, char ch)
{
    if (bytes.size() == bytes.capacity()) {
        std::string larger;
        // Reserved first so the copy and the next appends fit: a full capacity of 64 grows to at
        // least 192.
        larger.reserve(bytes.capacity() * 2 + 64);
        larger = bytes;
        WipeBytes(bytes);
        bytes.swap(larger);
    }
    bytes += ch;
}

}  // namespace Halvex::Host
