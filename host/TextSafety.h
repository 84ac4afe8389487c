#pragma once

#include <cstddef>
#include <string>

namespace Halvex::Host {

// Text the host writes comes partly from outside (job names, ids, commands,
// the system's error texts). Where it goes decides what in it is made
// harmless; this is the one place that decides it.
enum class TextDestination {
    // A line of JSON text for a program. It stays valid JSON with the same
    // values: U+0080 to U+009F, U+2028 and U+2029, which JSON allows raw in
    // strings but common JSON-lines readers split lines at, are written as
    // \u escapes; a C0 control character, which a JSON writer only leaves
    // between tokens, becomes a blank. DEL stays.
    JsonLine,
    // A log line on standard error, read by a person: every control
    // character (C0, DEL, C1, the line and paragraph separators) becomes a
    // blank, so the line stays one line; a bidirectional control (override,
    // embedding, isolate, mark) becomes U+FFFD, so the line reads in the
    // order it was written. At most kLongestLogLine characters: a longer
    // line is cut and ends in "…".
    LogLine,
    // A person's terminal: every control character and bidirectional
    // control becomes U+FFFD, so no escape sequence reaches the terminal and
    // nothing is hidden or reordered; that something stood there shows.
    Terminal,
};

// Log lines longer than this many characters are cut.
constexpr std::size_t kLongestLogLine = 8 * 1024;

// text made safe for destination (see TextDestination), as text. A lone
// surrogate or a value beyond U+10FFFF, which no UTF-8 can hold, becomes
// U+FFFD everywhere.
std::wstring SafeText(const std::wstring& text, TextDestination destination);

// The same as UTF-8 bytes, ready to be written as one line (the line break
// is not added).
std::string SafeLine(const std::wstring& text, TextDestination destination);

// SafeLine(text, TextDestination::JsonLine) for the text whose UTF-8 is
// utf8, without a wide copy: a line of megabytes that needs nothing made
// safe comes back as it went in. A byte that begins no valid UTF-8 sequence
// becomes U+FFFD, as WideFromSystem reads it.
std::string SafeJsonLine(std::string utf8);

// Whether ch changes the order text is shown in, or hides that it was
// changed: the Arabic letter mark, the left-to-right and right-to-left
// marks, the embeddings and overrides, and the isolates. The client's JSON
// output writes these as escapes.
bool IsBidirectionalControl(wchar_t ch);

// UTF-8 to text for messages from the system (error texts, dlerror,
// arguments), which need not be valid UTF-8: each byte that does not begin
// a valid sequence becomes U+FFFD instead of an error.
std::wstring WideFromSystem(const std::string& bytes);

// This module uses no support library, so that an error line can still be
// written when a support library is the thing refused.

}  // namespace Halvex::Host
