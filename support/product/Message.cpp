#include "Message.h"

#include "JsonReader.h"
#include "JsonWriter.h"

#include <boost/property_tree/exceptions.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace Halvex::Utilities {

namespace {

using boost::property_tree::wptree;

constexpr int maxMessageDepth = 256;

std::vector<std::wstring> SplitPath(const wchar_t* path)
{
    if (path == nullptr) {
        throw std::invalid_argument("message path is null");
    }
    std::vector<std::wstring> keys;
    std::wstring text(path);
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find(L'.', start);
        keys.push_back(text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start));
        if (keys.back().empty()) {
            throw boost::property_tree::ptree_bad_path("message path has an empty step", wptree::path_type(text, L'.'));
        }
        if (dot == std::wstring::npos) {
            return keys;
        }
        // Deeper paths would make a message FromJson refuses, and a tree
        // whose recursive copy and destruction could exhaust the stack.
        if (keys.size() == static_cast<std::size_t>(maxMessageDepth)) {
            throw boost::property_tree::ptree_bad_path("message path is too deep", wptree::path_type(text, L'.'));
        }
        start = dot + 1;
    }
}

}  // namespace

Message::Message() = default;

Message::Message(wptree initial)
{
    // Boost's tree has no move constructor; swapping avoids the deep copy.
    tree.swap(initial);
}

Message::~Message() = default;

std::shared_ptr<Message> Message::FromJson(const std::wstring& json)
{
    return std::make_shared<Message>(ReadJsonObject(json, maxMessageDepth));
}

void Message::PutValue(const wchar_t* path, const wchar_t* value)
{
    const std::vector<std::wstring> keys = SplitPath(path);
    const std::wstring text = value == nullptr ? std::wstring() : std::wstring(value);
    std::lock_guard<std::mutex> lock(mutex);

    // Check the whole path before changing anything, so a refused put leaves
    // the message as it was.
    const wptree* existing = &tree;
    for (std::size_t i = 0; i < keys.size() && existing != nullptr; ++i) {
        const auto found = existing->find(keys[i]);
        if (found == existing->not_found()) {
            existing = nullptr;
            break;
        }
        existing = &found->second;
        const bool last = i + 1 == keys.size();
        if (!last && !existing->data().empty()) {
            throw boost::property_tree::ptree_bad_path("message path runs below a text value", wptree::path_type(path, L'.'));
        }
        if (last && !existing->empty()) {
            throw boost::property_tree::ptree_bad_path("message path names an object, not a text value",
                                                       wptree::path_type(path, L'.'));
        }
    }

    wptree* node = &tree;
    for (const auto& key : keys) {
        auto found = node->find(key);
        node = found == node->not_found() ? &node->push_back(wptree::value_type(key, wptree()))->second
                                          : &found->second;
    }
    node->data() = text;
}

void Message::SetPayload(const std::wstring& json)
{
    // One level less than a whole message, so the message stays readable.
    wptree payload = ReadJsonObject(json, maxMessageDepth - 1);
    std::lock_guard<std::mutex> lock(mutex);
    auto found = tree.find(L"payload");
    if (found == tree.not_found()) {
        tree.push_back(wptree::value_type(L"payload", wptree()))->second.swap(payload);
    } else {
        found->second.swap(payload);
    }
}

std::wstring Message::GetValue(const wchar_t* path)
{
    if (path == nullptr) {
        return std::wstring();
    }
    std::lock_guard<std::mutex> lock(mutex);
    const auto node = tree.get_child_optional(wptree::path_type(path, L'.'));
    if (!node || !node->empty()) {
        return std::wstring();
    }
    return node->data();
}

std::wstring Message::ToJson()
{
    wptree copy;
    {
        std::lock_guard<std::mutex> lock(mutex);
        copy = tree;
    }
    wptree masked;
    masked.put(L"password", L"***");
    for (auto& child : copy) {
        if (child.first == L"auth") {
            child.second = masked;
        }
    }
    return WriteJsonText(copy, false, false);
}

const wptree& Message::GetTree() const
{
    return tree;
}

}  // namespace Halvex::Utilities
