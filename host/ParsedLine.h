#pragma once

#include "IMessage.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace Halvex::Host {

// The longest request line the host accepts, without its line break.
constexpr std::size_t kMaxLineBytes = 1024 * 1024;
// The deepest nesting of arrays and objects a request may have. Checked on
// the raw text before any parser sees it, so no input can exhaust the stack.
constexpr int kMaxNesting = 64;

// One input line turned into either a request or the reason it is not one.
struct ParsedLine {
    std::shared_ptr<IMessage> request;  // null when the line is refused
    std::wstring error;                 // why the line was refused; empty on success
    std::wstring command;               // the line's "command", when it could be read
    std::wstring replyTo;               // the line's "id", when it could be read
};

// Turns one line (UTF-8, without its line break) into a request: a JSON
// object with a non-empty text "command" and, when it has an "id", a text
// one. Anything else gives a ParsedLine
// without request and with a clear, one-line error. Never throws for any
// input except on memory exhaustion.
ParsedLine ParseRequestLine(std::string_view line);

// The failure reply for a refused line, as one line of compact JSON:
// "command" and "replyto" when known, "success" "false" and
// "payload.errormsg" the reason. What it repeats comes from a line of at
// most kMaxLineBytes, so the reply stays within six times that even when
// every character must be written as an escape.
std::wstring FailureReplyJson(const ParsedLine& refused);

}  // namespace Halvex::Host
