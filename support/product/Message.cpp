#include "Message.h"

#include "JsonReader.h"
#include "JsonWriter.h"
#include "Sodium.h"
#include "StringUtilities.h"

#include <boost/property_tree/exceptions.hpp>

#include <algorithm>
#include <cwchar>
#include <optional>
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

// A payload's compact text (UTF-8 of characters up to U+00FF, as
// AppendJsonEscaped writes them) appended to wide text or to UTF-8.
void AppendCompact(std::wstring& out, const std::string& text)
{
    const std::size_t start = out.size();
    out.resize(start + text.size());
    wchar_t* at = &out[start];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80 || i + 1 == text.size()) {
            *at++ = static_cast<wchar_t>(byte);
        } else {
            *at++ = static_cast<wchar_t>(((byte & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        }
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
}

void AppendCompact(std::string& out, const std::string& text)
{
    out += text;
}

void AppendTree(std::wstring& out, const wptree& node)
{
    JsonWriterDetail::Write(out, node, 1, false);
}

void AppendTree(std::string& out, const wptree& node)
{
    // What the writer gives holds no character above U+00FF.
    std::wstring text;
    JsonWriterDetail::Write(text, node, 1, false);
    JsonEscapeDetail::AppendPlain(out, text.data(), text.size());
}

// The end of the JSON string that begins at text[at] (its opening quote).
std::size_t StringEnd(const std::string& text, std::size_t at)
{
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\') {
            ++at;
        }
    }
    return at + 1;
}

// The end of the JSON value that begins at text[at], in compact text that
// the message wrote itself.
std::size_t ValueEnd(const std::string& text, std::size_t at)
{
    if (text[at] == '"') {
        return StringEnd(text, at);
    }
    int depth = 0;
    while (at < text.size()) {
        const char ch = text[at];
        if (ch == '"') {
            at = StringEnd(text, at);
            continue;
        }
        ++at;
        if (ch == '{' || ch == '[') {
            ++depth;
        } else if ((ch == '}' || ch == ']') && --depth == 0) {
            return at;
        }
    }
    return at;
}

// The value of the first member key of the compact object text.
std::optional<std::string> MemberOf(const std::string& text, const std::wstring& key)
{
    if (text.size() < 2 || text[0] != '{') {
        return std::nullopt;
    }
    std::string wanted = "\"";
    AppendJsonEscapedUtf8(wanted, key);
    wanted += "\":";
    std::size_t at = 1;
    while (at < text.size() && text[at] == '"') {
        const std::size_t valueStart = StringEnd(text, at) + 1;
        const std::size_t valueEnd = ValueEnd(text, valueStart);
        if (text.compare(at, wanted.size(), wanted) == 0 && valueStart == at + wanted.size()) {
            return text.substr(valueStart, valueEnd - valueStart);
        }
        at = valueEnd + 1;
    }
    return std::nullopt;
}

}  // namespace

Message::Message() = default;

Message::Message(wptree initial)
{
    // Boost's tree has no move constructor; swapping avoids the deep copy.
    tree.swap(initial);
}

Message::~Message()
{
    for (auto& child : tree) {
        if (child.first == L"auth") {
            WipeTexts(child.second);
        }
    }
}

std::shared_ptr<Message> Message::FromJson(const std::wstring& json)
{
    // Swapped in rather than passed by value: the tree has no move
    // constructor, and the copy left behind would hold any credential.
    wptree parsed = ReadJsonObject(json, maxMessageDepth);
    auto message = std::make_shared<Message>();
    message->tree.swap(parsed);
    return message;
}

void Message::PutValue(const wchar_t* path, const wchar_t* value)
{
    std::wstring text = value == nullptr ? std::wstring() : std::wstring(value);
    Put(path, text);
}

void Message::PutText(IMessage& message, const wchar_t* path, const std::wstring& value)
{
    auto* const own = dynamic_cast<Message*>(&message);
    if (own == nullptr) {
        message.PutValue(path, value.c_str());
        return;
    }
    std::wstring text = value;
    own->Put(path, text);
}

void Message::Put(const wchar_t* path, std::wstring& text)
{
    const std::vector<std::wstring> keys = SplitPath(path);
    const bool secret = keys.front() == L"auth";
    struct WipeIfSecret {
        std::wstring& text;
        bool secret;
        ~WipeIfSecret()
        {
            if (secret) {
                Wipe(text);
            }
        }
    } wipe{text, secret};
    std::lock_guard<std::mutex> lock(mutex);
    if (pendingPayload && keys.front() == L"payload") {
        // A new member of the payload itself (the change event's "msg") is
        // added to the text; anything else needs the tree.
        std::vector<std::wstring>& topKeys = pendingPayload->topKeys;
        if (keys.size() == 2 && std::find(topKeys.begin(), topKeys.end(), keys[1]) == topKeys.end()) {
            std::string& payloadText = pendingPayload->text;
            if (topKeys.empty()) {
                payloadText = "{";
            } else {
                payloadText.back() = ',';
            }
            payloadText += '"';
            AppendJsonEscapedUtf8(payloadText, keys[1]);
            payloadText += "\":\"";
            AppendJsonEscapedUtf8(payloadText, text);
            payloadText += "\"}";
            topKeys.push_back(keys[1]);
            return;
        }
        ReadPendingPayload();
    }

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
    if (secret) {
        Wipe(node->data());
    }
    node->data() = text;
}

void Message::SetPayload(const std::wstring& json)
{
    // One level less than a whole message, so the message stays readable.
    // Kept as text: the tree is built only if someone reads the payload.
    std::optional<CompactObject> compact = ReadJsonObjectAsCompactText(json, maxMessageDepth - 1);
    wptree payload;
    if (!compact) {
        payload = ReadJsonObject(json, maxMessageDepth - 1);
    }
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = tree.find(L"payload");
    wptree& node =
        found == tree.not_found() ? tree.push_back(wptree::value_type(L"payload", wptree()))->second : found->second;
    node.swap(payload);
    pendingPayload = compact ? std::make_unique<CompactObject>(std::move(*compact)) : nullptr;
}

void Message::ReadPendingPayload() const
{
    if (!pendingPayload) {
        return;
    }
    // The compact text of an object without members is "", which is no
    // object to read.
    wptree payload;
    if (pendingPayload->text != "\"\"") {
        std::wstring text;
        AppendCompact(text, pendingPayload->text);
        payload = ReadJsonObject(text, maxMessageDepth - 1);
    }
    tree.find(L"payload")->second.swap(payload);
    pendingPayload.reset();
}

std::wstring Message::GetValue(const wchar_t* path)
{
    if (path == nullptr) {
        return std::wstring();
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (pendingPayload && std::wcsncmp(path, L"payload", 7) == 0 && (path[7] == L'\0' || path[7] == L'.')) {
        ReadPendingPayload();
    }
    const auto node = tree.get_child_optional(wptree::path_type(path, L'.'));
    if (!node || !node->empty()) {
        return std::wstring();
    }
    return node->data();
}

template <class Out>
void Message::WriteJson(Out& out) const
{
    // "auth" is written masked whatever it holds.
    bool representable = tree.data().empty();
    for (const auto& child : tree) {
        representable = representable && (child.first == L"auth" || JsonWriterDetail::IsRepresentable(child.second, 1));
    }
    if (!representable) {
        JsonWriterDetail::ThrowUnrepresentable();
    }
    out += '{';
    bool first = true;
    bool payloadWritten = false;
    for (const auto& child : tree) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += '"';
        JsonEscapeDetail::AppendEscaped(out, child.first);
        JsonEscapeDetail::AppendAscii(out, "\":", 2);
        if (child.first == L"auth") {
            static const char masked[] = "{\"password\":\"***\"}";
            JsonEscapeDetail::AppendAscii(out, masked, sizeof masked - 1);
        } else if (pendingPayload && !payloadWritten && child.first == L"payload") {
            // The first "payload", which SetPayload set.
            AppendCompact(out, pendingPayload->text);
            payloadWritten = true;
        } else {
            AppendTree(out, child.second);
        }
    }
    out += '}';
}

std::wstring Message::ToJson()
{
    // Written from the message itself, under its lock: no copy of the tree.
    std::lock_guard<std::mutex> lock(mutex);
    std::wstring out;
    out.reserve(pendingPayload ? pendingPayload->text.size() + 256 : 256);
    WriteJson(out);
    return out;
}

std::string Message::ToJsonUtf8(IMessage& message)
{
    auto* const own = dynamic_cast<Message*>(&message);
    if (own == nullptr) {
        return StringUtilities::ToUtf8(message.ToJson());
    }
    std::lock_guard<std::mutex> lock(own->mutex);
    std::string out;
    out.reserve(own->pendingPayload ? own->pendingPayload->text.size() + 256 : 256);
    own->WriteJson(out);
    return out;
}

std::optional<std::string> Message::PayloadMemberJson(IMessage& message, const std::wstring& key)
{
    auto* const own = dynamic_cast<Message*>(&message);
    if (own != nullptr) {
        std::lock_guard<std::mutex> lock(own->mutex);
        if (own->pendingPayload) {
            return MemberOf(own->pendingPayload->text, key);
        }
    }
    const wptree& tree = message.GetTree();
    const auto payload = tree.find(L"payload");
    if (payload == tree.not_found()) {
        return std::nullopt;
    }
    const auto member = payload->second.find(key);
    if (member == payload->second.not_found()) {
        return std::nullopt;
    }
    if (!JsonWriterDetail::IsRepresentable(member->second, 2)) {
        JsonWriterDetail::ThrowUnrepresentable();
    }
    std::string text;
    AppendTree(text, member->second);
    return text;
}

const wptree& Message::GetTree() const
{
    std::lock_guard<std::mutex> lock(mutex);
    ReadPendingPayload();
    return tree;
}

}  // namespace Halvex::Utilities
