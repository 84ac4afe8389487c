#pragma once

#include <string>

namespace Halvex::Host {

// A job's name as the client shows it to a person. A name that is empty or
// only blanks (another program, or the store, may hold one) would leave a
// row or a message unnamed: it shows as "(no name)", as on the page. Blanks
// are those the page trims: the white space and line ends of ECMAScript.
// Only for showing: a JOB argument matches the name as stored, and
// list --json gives it as stored.

// Whether name is empty or only blanks. The client makes no such name, as
// the page does not.
bool IsUnnamed(const std::wstring& name);

// For a table's cell: the name, or (no name).
std::wstring ShownName(const std::wstring& name);

// For a line of text: the name in double quotes, or (no name) without
// them, so that a job really named "(no name)" is told apart.
std::wstring QuotedName(const std::wstring& name);

}  // namespace Halvex::Host
