#pragma once

#include <string>

namespace Halvex::Utilities {

// A job's data text is lines of Key=Value. The file name the line
// "ScanProfile=<file>" gives (key without regard to ASCII case, blanks and
// tabs around key and value ignored; the first such line counts), or the
// empty string when there is none or the value could leave its folder: empty,
// ".", "..", or holding "/", "\" or NUL.
std::wstring ScanProfileFileNameFromData(const std::wstring& data);

}  // namespace Halvex::Utilities
