/*
 * Decides whether a job's name would look empty to a person and, if so, puts a fixed text in its
 * place. Both display functions rest on the same test, so a table and a message agree.
 */
#include "JobName.h"

#include <algorithm>

namespace Halvex::Host {

namespace {

constexpr wchar_t kNoName[] = L"(no name)";

// What String.prototype.trim removes, as the page decides it.
bool IsBlank(wchar_t ch)
{
    switch (ch) {
    case L'\t':
    case L'\n':
    case L'\v':
    case L'\f':
    case L'\r':
    case L' ':
    case L'\u00A0':
    case L'\u1680':
    case L'\u2028':
    case L'\u2029':
    case L'\u202F':
    case L'\u205F':
    case L'\u3000':
    case L'\uFEFF':
        return true;
    default:
        // The spaces of fixed width lie in this range; U+200B, just past it, does not count as
        // blank.
        return ch >= L'\u2000' && ch <= L'\u200A';
    }
}

}  // namespace

bool IsUnnamed(const std::wstring& name)
{
    // all_of is true for an empty range, which covers the empty name.
    return std::all_of(name.begin(), name.end(), IsBlank);
}

std::wstring ShownName(const std::wstring& name)
{
    return IsUnnamed(name) ? kNoName : name;
}

std::wstring QuotedName(const std::wstring& name)
{
    return IsUnnamed(name) ? kNoName : L"\"" + name + L"\"";
}

}  // namespace Halvex::Host
