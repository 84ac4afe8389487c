#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace Halvex::Host {

// Splits a byte stream into lines at '\n' (a '\r' before it is dropped).
// A UTF-8 byte order mark that opens the stream, as Windows editors write
// one at the start of a file, is dropped; anywhere else it stays.
// A line longer than maxLineBytes is not kept: its first bytes are dropped
// with the rest of it, read away up to its line break, and onOverlong is
// called once in its place. Lines that hold only blanks are skipped. The
// bytes kept of a line are wiped once it is handed on: a request line may
// carry a password.
class LineSplitter {
public:
    using LineCallback = std::function<void(std::string_view line)>;
    using OverlongCallback = std::function<void()>;

    LineSplitter(std::size_t maxLineBytes, LineCallback onLine, OverlongCallback onOverlong);

    // Takes the next bytes of the stream; calls back for each line they end.
    void Feed(std::string_view bytes);
    // End of the stream: a last line without line break counts as a line.
    void Finish();

private:
    void Split(std::string_view bytes);
    void EndLine();
    void Clear();

    std::size_t maxLineBytes;
    LineCallback onLine;
    OverlongCallback onOverlong;
    std::string pending;
    bool discarding = false;
    // How much of a byte order mark the stream has begun with; past the
    // stream's first bytes, npos.
    std::size_t markMatched = 0;
};

}  // namespace Halvex::Host
