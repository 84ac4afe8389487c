/*
 * Turns one request line into a message object or a refusal, and writes the reply for a refusal.
 * Length, blankness and nesting are tested on the raw bytes; only then is the text decoded and
 * parsed, and the rules for "id" and "command" come last. A line refused after parsing still
 * passes on whichever of the two could be read, so that FailureReplyJson can tie the reply to its
 * request.
 */
#include "ParsedLine.h"

#include "Message.h"
#include "SecretText.h"
#include "StringUtilities.h"
#include "TextSafety.h"

#include <boost/property_tree/ptree.hpp>

#include <exception>
#include <stdexcept>
#include <utility>

namespace Halvex::Host {

namespace {

using Utilities::Message;
using Utilities::StringUtilities;

// Deepest nesting of arrays and objects outside strings, stopping early
// once it passes the limit so that an absurd line costs no more than a scan.
int NestingDepth(std::string_view text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char ch : text) {
        // Brackets inside a string do not count, and a backslash takes the next character with it,
        // so an escaped quote does not end the string: {"a":"\"[["} has depth 1.
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (ch == '\\') {
                escaped = true;
            } else if (ch == '"') {
                inString = false;
            }
            continue;
        }
        if (ch == '"') {
            inString = true;
        } else if (ch == '[' || ch == '{') {
            ++depth;
            if (depth > deepest) {
                deepest = depth;
                if (deepest > kMaxNesting) {
                    break;
                }
            }
        } else if ((ch == ']' || ch == '}') && depth > 0) {
            // Closing brackets with nothing open are ignored; a negative depth would hide as many
            // later openings from the limit.
            --depth;
        }
    }
    return deepest;
}

// The four characters JSON allows as white space between tokens.
bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

// A parser's reason may span lines; a reply's errormsg, read by a person,
// must not.
std::wstring OneLine(const std::string& text)
{
    return SafeText(WideFromSystem(text), TextDestination::LogLine);
}

ParsedLine Refuse(std::wstring reason)
{
    ParsedLine result;
    result.error = std::move(reason);
    return result;
}

}  // namespace

ParsedLine ParseRequestLine(std::string_view line)
{
    if (line.size() > kMaxLineBytes) {
        return Refuse(L"request line is longer than " + std::to_wstring(kMaxLineBytes) + L" bytes");
    }
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) {
        ++start;
    }
    if (start == line.size()) {
        return Refuse(L"request is empty");
    }
    if (NestingDepth(line) > kMaxNesting) {
        return Refuse(L"request is nested deeper than " + std::to_wstring(kMaxNesting) + L" levels");
    }
    // The line may carry a password: the copies made of it here are wiped.
    std::string bytes(line);
    SecretText text;
    try {
        text = SecretText(StringUtilities::FromUtf8(bytes));
        WipeBytes(bytes);
    } catch (const std::exception& e) {
        WipeBytes(bytes);
        return Refuse(L"request is not valid UTF-8: " + OneLine(e.what()));
    }
    // The empty test above guarantees that start lies inside the line. Looking at the first
    // character here gives "[1]" and "42" a reason of their own before the parser runs.
    if (line[start] == '[') {
        return Refuse(L"request is a JSON array, not an object");
    }
    if (line[start] != '{') {
        return Refuse(L"request is not a JSON object");
    }
    std::shared_ptr<Message> message;
    try {
        message = Message::FromJson(text.Text());
    } catch (const std::exception& e) {
        return Refuse(L"request is not valid JSON: " + OneLine(e.what()));
    }

    ParsedLine result;
    const auto& tree = message->GetTree();
    const auto id = tree.get_child_optional(L"id");
    // A node with children is an object or array, so {"a":1} as "id" is refused. A missing "id"
    // passes, and replyTo stays empty.
    const bool idIsText = !id || id->empty();
    if (id && idIsText) {
        result.replyTo = id->data();
    }
    const auto command = tree.get_child_optional(L"command");
    const bool commandIsText = command && command->empty() && !command->data().empty();
    if (commandIsText) {
        result.command = command->data();
    }
    // An object or array as "id" could be answered by no "replyto": the
    // reply names the command only.
    if (!idIsText) {
        result.error = L"request's \"id\" is not a text";
    } else if (!command) {
        result.error = L"request has no \"command\"";
    } else if (!command->empty()) {
        result.error = L"request's \"command\" is not a text";
    } else if (command->data().empty()) {
        result.error = L"request's \"command\" is empty";
    } else {
        // The one branch that hands the message over; after the others, message still owns it.
        result.request = std::move(message);
    }
    // Without a request the message ends here, so the secrets in its tree are wiped before it is
    // released.
    if (!result.request) {
        WipeRequestSecrets(*message);
    }
    return result;
}

std::wstring FailureReplyJson(const ParsedLine& refused)
{
    boost::property_tree::wptree reply;
    // Empty stands for unknown in both fields, so a request whose "id" was an empty text gets no
    // "replyto" either.
    if (!refused.command.empty()) {
        reply.put(L"command", refused.command);
    }
    if (!refused.replyTo.empty()) {
        reply.put(L"replyto", refused.replyTo);
    }
    reply.put(L"success", L"false");
    // The dot separates path steps: errormsg is written inside an object named payload.
    reply.put(L"payload.errormsg", refused.error);
    return Message(std::move(reply)).ToJson();
}

}  // namespace Halvex::Host
