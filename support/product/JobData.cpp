/*
 * Picks one file name out of a job's Key=Value text. The text is cut into lines at '\n', and the
 * part before a line's first '=' is trimmed and compared with the key. The first match ends the
 * search, even when its value is refused.
 */
#include "JobData.h"

namespace Halvex::Utilities {

namespace {

std::wstring Trim(const std::wstring& text)
{
    // '\r' is in the set because lines are cut at '\n' only, so CRLF text leaves one at each
    // line's end.
    const auto first = text.find_first_not_of(L" \t\r");
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    return text.substr(first, text.find_last_not_of(L" \t\r") - first + 1);
}

bool IsScanProfileKey(const std::wstring& text)
{
    static const std::wstring key = L"scanprofile";
    if (text.size() != key.size()) {
        return false;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        const wchar_t ch = (text[i] >= L'A' && text[i] <= L'Z') ? static_cast<wchar_t>(text[i] + 32) : text[i];
        if (ch != key[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::wstring ScanProfileFileNameFromData(const std::wstring& data)
{
    std::size_t start = 0;
    while (start <= data.size()) {
        const auto end = data.find(L'\n', start);
        const std::wstring line = data.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        const auto equals = line.find(L'=');
        if (equals != std::wstring::npos && IsScanProfileKey(Trim(line.substr(0, equals)))) {
            const std::wstring fileName = Trim(line.substr(equals + 1));
            // The length 3 makes the NUL one of the characters searched for; without it the set
            // would end before the NUL.
            if (fileName.empty() || fileName == L"." || fileName == L".." ||
                fileName.find_first_of(std::wstring(L"/\\\0", 3)) != std::wstring::npos) {
                return std::wstring();
            }
            return fileName;
        }
        if (end == std::wstring::npos) {
            break;
        }
        start = end + 1;
    }
    return std::wstring();
}

}  // namespace Halvex::Utilities
