#pragma once

#include <boost/property_tree/ptree.hpp>

#include <string>

// One bus message: a property tree whose every leaf is text. Top-level
// members are "id", "command", "address", "replyto", "success", "auth" and
// "payload"; paths are dotted ("payload.errormsg").
class IMessage {
public:
    IMessage() = default;
    IMessage(const IMessage&) = delete;
    IMessage& operator=(const IMessage&) = delete;

    // Stores value at path, creating missing levels. Throws
    // boost::property_tree::ptree_error for a path that cannot be created
    // (for instance below a leaf that already holds text).
    virtual void PutValue(const wchar_t* path, const wchar_t* value) = 0;

    // Replaces the payload with the JSON object in json. Throws
    // std::invalid_argument, leaving the message unchanged, when json is not
    // a JSON object.
    virtual void SetPayload(const std::wstring& json) = 0;

    // The text at path; an absent path, or a node with children, reads as
    // the empty string. Never throws for a well-formed path.
    virtual std::wstring GetValue(const wchar_t* path) = 0;

    // The whole message as compact JSON text on one line, with no line
    // break at the end. A credential never appears: "auth" is written as
    // {"password": "***"} whatever it holds.
    virtual std::wstring ToJson() = 0;

    // The message's tree, for readers that need more than one value.
    virtual const boost::property_tree::wptree& GetTree() const = 0;

    virtual ~IMessage() = default;
};
