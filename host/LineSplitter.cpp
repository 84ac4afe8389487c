/*
 * Cuts a stream that arrives in chunks of any size into lines and reports them through callbacks.
 * Feed settles the byte order mark, then Split gathers a line in pending until its '\n', and
 * EndLine picks the callback. Pending, discarding and markMatched carry a half-read line or mark
 * from one Feed to the next.
 */
#include "LineSplitter.h"

#include "SecretText.h"

#include <utility>

namespace Halvex::Host {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

}  // namespace

LineSplitter::LineSplitter(std::size_t maxLineBytes_, LineCallback onLine_, OverlongCallback onOverlong_)
    : maxLineBytes(maxLineBytes_), onLine(std::move(onLine_)), onOverlong(std::move(onOverlong_))
{
    // Room for the longest line from the start: a string that grows gives
    // its old buffers back unwiped.
    pending.reserve(maxLineBytes + 1);
}

void LineSplitter::Feed(std::string_view bytes)
{
    // The mark may come in pieces; bytes that only began like it are the
    // stream's own.
    while (markMatched != std::string_view::npos && !bytes.empty()) {
        if (bytes.front() != kByteOrderMark[markMatched]) {
            const std::string_view begun = kByteOrderMark.substr(0, markMatched);
            markMatched = std::string_view::npos;
            // The matched bytes may have come in an earlier chunk, so they are replayed from the
            // constant: after EF BB, a 41 sends EF BB here and 41 below.
            Split(begun);
            break;
        }
        bytes.remove_prefix(1);
        if (++markMatched == kByteOrderMark.size()) {
            markMatched = std::string_view::npos;
        }
    }
    Split(bytes);
}

void LineSplitter::Split(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t newline = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, newline);
        if (!discarding) {
            // A '\r' that ends the line does not count against the limit.
            const std::size_t limit = maxLineBytes + 1;
            // With maxLineBytes 4, "abcd\r" and "abcde" both fit these 5 bytes; EndLine then drops
            // the '\r' of the first and refuses the second.
            if (pending.size() + piece.size() > limit) {
                discarding = true;
                Clear();
            } else {
                pending.append(piece);
            }
        }
        if (newline == std::string_view::npos) {
            return;
        }
        EndLine();
        bytes.remove_prefix(newline + 1);
    }
}

void LineSplitter::Finish()
{
    if (markMatched != std::string_view::npos) {
        const std::string_view begun = kByteOrderMark.substr(0, markMatched);
        markMatched = std::string_view::npos;
        Split(begun);
    }
    // An overlong line leaves pending empty, so discarding alone must still lead to its callback.
    if (discarding || !pending.empty()) {
        EndLine();
    }
}

void LineSplitter::EndLine()
{
    if (!discarding && !pending.empty() && pending.back() == '\r') {
        pending.pop_back();
    }
    if (discarding || pending.size() > maxLineBytes) {
        discarding = false;
        Clear();
        onOverlong();
        return;
    }
    bool blank = true;
    for (char ch : pending) {
        if (!IsBlank(ch)) {
            blank = false;
            break;
        }
    }
    if (!blank) {
        // The view points into pending, which is wiped next: the callback must copy what it keeps.
        onLine(pending);
    }
    Clear();
}

void LineSplitter::Clear()
{
    // Wiped before clear(), which sets the size to 0 and would leave nothing to wipe by.
    WipeMemory(pending.data(), pending.size());
    pending.clear();
}

}  // namespace Halvex::Host
