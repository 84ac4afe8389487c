#include "TerminalOutput.h"

#include "StringUtilities.h"

#include <algorithm>
#include <iostream>

namespace Halvex::Host {

void Print(const std::wstring& line)
{
    std::wstring shown = line;
    for (wchar_t& ch : shown) {
        if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) {
            ch = 0xFFFD;
        }
    }
    std::cout << Utilities::StringUtilities::ToUtf8(shown) << '\n';
}

void PrintTable(const std::vector<std::vector<std::wstring>>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const auto& row : rows) {
        std::wstring line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line.append(widths[i] - row[i].size() + 2, L' ');
            }
        }
        Print(line);
    }
}

}  // namespace Halvex::Host
