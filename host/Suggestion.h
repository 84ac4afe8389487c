#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Halvex::Host {

// The candidate a person most likely meant by a misspelt word: the one
// nearest by edit distance (insertions, deletions, substitutions and
// swaps of two neighbours, case ignored), when it is near enough (one edit
// for short words, a third of the word's length for longer ones) and no
// other candidate is as near. nullopt otherwise, and for an exact match.
std::optional<std::wstring> ClosestMatch(const std::wstring& typed, const std::vector<std::wstring>& candidates);

// " (did you mean \"X\"?)" for the closest match, or empty.
std::string DidYouMean(const std::wstring& typed, const std::vector<std::wstring>& candidates);

// The one candidate that typed begins, or begins a word of, case ignored
// ("quick" for "Quick scan"), when exactly one candidate does; nullopt
// otherwise, and for an empty typed.
std::optional<std::wstring> OnlyOneStartingWith(const std::wstring& typed, const std::vector<std::wstring>& candidates);

// As DidYouMean, else the one candidate that typed begins (a name given in
// part, "full" for "Full scan").
std::string DidYouMeanName(const std::wstring& typed, const std::vector<std::wstring>& candidates);

// Case-insensitive equality by Unicode's simple case mapping.
bool EqualIgnoringCase(std::wstring a, std::wstring b);

}  // namespace Halvex::Host
