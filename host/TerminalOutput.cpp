#include "TerminalOutput.h"

#include "TextSafety.h"

#include <algorithm>
#include <iostream>

namespace Halvex::Host {

void Print(const std::wstring& line)
{
    std::cout << SafeLine(line, TextDestination::Terminal) << '\n';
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
