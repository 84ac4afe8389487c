#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Halvex {

// Windows hands a path in the extended-length form ("\\?\C:\data",
// "\\?\UNC\server\share\data") to the file system as it is, which is what
// lets such a path run past the usual 260 characters: '/' is not taken for
// a separator in it, an empty part is not dropped and "." and ".." are not
// resolved, so "\\?\C:\data/jobs.db" names no file ("Invalid name"). The
// product joins paths with '/'; these make a joined path one the system
// reads as meant, as it would read the ordinary form. Neither '/', an empty
// part, "." nor ".." can be a name on Windows, so no path that named a file
// before names another now. Pure text: used where paths reach the system.

template <class Char>
bool IsVerbatimPath(const std::basic_string<Char>& path)
{
    return path.size() >= 4 && path[0] == Char('\\') && path[1] == Char('\\') && path[2] == Char('?') &&
           path[3] == Char('\\');
}

// How many characters of path, in the extended-length form, are its root:
// "\\?\C:\", "\\?\UNC\server\share\" (or as much of it as is there), or
// "\\?\" and the device's name and separator ("\\?\Volume{...}\"). 0 for a
// path in another form.
template <class Char>
std::size_t VerbatimRootLength(const std::basic_string<Char>& path)
{
    if (!IsVerbatimPath(path)) {
        return 0;
    }
    auto isSeparator = [](Char ch) { return ch == Char('\\') || ch == Char('/'); };
    // Past the next separator after from, or to the end.
    auto pastPart = [&path, &isSeparator](std::size_t from) {
        while (from < path.size() && !isSeparator(path[from])) {
            ++from;
        }
        return from < path.size() ? from + 1 : from;
    };
    const bool unc = path.size() >= 8 && (path[4] == Char('U') || path[4] == Char('u')) &&
                     (path[5] == Char('N') || path[5] == Char('n')) && (path[6] == Char('C') || path[6] == Char('c')) &&
                     isSeparator(path[7]);
    if (unc) {
        return pastPart(pastPart(8));
    }
    return pastPart(4);
}

// path itself unless it is in the extended-length form; then with '\' for
// every '/', no empty or "." part, and each ".." taking away the part
// before it, never the root: "\\?\C:\a/./b\..\c" is "\\?\C:\a\c". A '\' at
// the end stays.
template <class Char>
std::basic_string<Char> ResolveVerbatimPath(const std::basic_string<Char>& path)
{
    const std::size_t rootLength = VerbatimRootLength(path);
    if (rootLength == 0) {
        return path;
    }
    auto isSeparator = [](Char ch) { return ch == Char('\\') || ch == Char('/'); };
    std::basic_string<Char> root = path.substr(0, rootLength);
    for (Char& ch : root) {
        ch = isSeparator(ch) ? Char('\\') : ch;
    }
    std::vector<std::basic_string<Char>> parts;
    for (std::size_t at = rootLength; at < path.size();) {
        std::size_t end = at;
        while (end < path.size() && !isSeparator(path[end])) {
            ++end;
        }
        std::basic_string<Char> part = path.substr(at, end - at);
        if (part == std::basic_string<Char>{Char('.'), Char('.')}) {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != std::basic_string<Char>(1, Char('.'))) {
            parts.push_back(std::move(part));
        }
        at = end + 1;
    }
    std::basic_string<Char> result = root;
    for (const auto& part : parts) {
        if (!isSeparator(result.back())) {
            result += Char('\\');
        }
        result += part;
    }
    if (isSeparator(path.back()) && !isSeparator(result.back())) {
        result += Char('\\');
    }
    return result;
}

}  // namespace Halvex
