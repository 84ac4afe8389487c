#include "Suggestion.h"

#include "StringUtilities.h"

#include <algorithm>

namespace Halvex::Host {

namespace {

using Utilities::StringUtilities;

std::wstring Lower(std::wstring text)
{
    StringUtilities::ToLower(text);
    return text;
}

// Optimal string alignment distance: Levenshtein plus adjacent swaps, the
// commonest slip of a typist ("nmae").
std::size_t EditDistance(const std::wstring& a, const std::wstring& b)
{
    // d[i][j] is the distance between the first i characters of a and the first j of b; row and
    // column 0 cost one edit per character.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // For "nmae" and "name", d[3][3] is 2 by single edits; the swap makes it d[1][1] + 1 =
            // 1, and the equal last letters carry that 1 to the result.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// Whether text, or a word of it after a blank, begins with prefix.
bool AWordBeginsWith(const std::wstring& text, const std::wstring& prefix)
{
    for (std::size_t at = 0; at != std::wstring::npos;) {
        if (text.compare(at, prefix.size(), prefix) == 0) {
            return true;
        }
        at = text.find(L' ', at);
        if (at != std::wstring::npos) {
            at = text.find_first_not_of(L' ', at);
        }
    }
    return false;
}

std::string MeantText(const std::optional<std::wstring>& match)
{
    return match ? " (did you mean \"" + StringUtilities::ToUtf8(*match) + "\"?)" : "";
}

}  // namespace

bool EqualIgnoringCase(std::wstring a, std::wstring b)
{
    return Lower(std::move(a)) == Lower(std::move(b));
}

std::optional<std::wstring> ClosestMatch(const std::wstring& typed, const std::vector<std::wstring>& candidates)
{
    // Long texts (a pasted paragraph) are nobody's typo, and would cost a
    // table of their length squared.
    constexpr std::size_t kLongest = 200;
    if (typed.empty() || typed.size() > kLongest) {
        return std::nullopt;
    }
    const std::wstring lowered = Lower(typed);
    // A slip keeps most of a word: one character in three may be wrong, one
    // in any word longer than one, and none in a single character (which
    // any other would be as near as).
    const std::size_t allowed = std::min(std::max<std::size_t>(1, lowered.size() / 3), lowered.size() - 1);
    std::optional<std::wstring> best;
    std::size_t bestDistance = allowed + 1;
    bool tied = false;
    for (const auto& candidate : candidates) {
        if (candidate == typed || candidate.size() > kLongest) {
            continue;
        }
        const std::size_t distance = EditDistance(lowered, Lower(candidate));
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
            tied = false;
        } else if (distance == bestDistance && best && *best != candidate) {
            tied = true;
        }
    }
    if (tied) {
        return std::nullopt;
    }
    return best;
}

std::string DidYouMean(const std::wstring& typed, const std::vector<std::wstring>& candidates)
{
    return MeantText(ClosestMatch(typed, candidates));
}

std::optional<std::wstring> OnlyOneStartingWith(const std::wstring& typed, const std::vector<std::wstring>& candidates)
{
    if (typed.empty()) {
        return std::nullopt;
    }
    const std::wstring lowered = Lower(typed);
    std::optional<std::wstring> found;
    for (const auto& candidate : candidates) {
        if (AWordBeginsWith(Lower(candidate), lowered)) {
            if (found && *found != candidate) {
                return std::nullopt;
            }
            found = candidate;
        }
    }
    return found;
}

std::string DidYouMeanName(const std::wstring& typed, const std::vector<std::wstring>& candidates)
{
    auto match = ClosestMatch(typed, candidates);
    if (!match) {
        match = OnlyOneStartingWith(typed, candidates);
    }
    return MeantText(match);
}

}  // namespace Halvex::Host
