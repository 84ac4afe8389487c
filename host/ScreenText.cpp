/*
 * Measures, cuts and pads text by terminal cells. CellWidth and FitToCells both step through a
 * text with CharacterAt, so where wchar_t has 16 bits a surrogate pair is counted and cut as one.
 * LayOutTable first settles the column widths, then fits and pads each cell to them.
 */
#include "ScreenText.h"

#include "LocalSystem.h"

#include <algorithm>
#include <numeric>

namespace Halvex::Host {

namespace {

constexpr wchar_t kEllipsis = L'\u2026';
constexpr std::size_t kColumnGap = 2;

bool IsHighSurrogate(wchar_t ch)
{
    return ch >= 0xD800 && ch <= 0xDBFF;
}

// Cells of the character at text[at], and how many wchar_t it spans (two
// for a surrogate pair where wchar_t is 16 bits wide).
std::pair<std::size_t, std::size_t> CharacterAt(const std::wstring& text, std::size_t at)
{
    const wchar_t ch = text[at];
    if (sizeof(wchar_t) == 2 && IsHighSurrogate(ch) && at + 1 < text.size()) {
        return {2, 2};
    }
    return {static_cast<std::size_t>(CharacterCells(ch)), 1};
}

}  // namespace

std::size_t CellWidth(const std::wstring& text)
{
    std::size_t cells = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [width, span] = CharacterAt(text, at);
        cells += width;
        at += span;
    }
    return cells;
}

std::wstring FitToCells(const std::wstring& text, std::size_t cells)
{
    if (CellWidth(text) <= cells) {
        return text;
    }
    if (cells == 0) {
        return L"";
    }
    // Room for the ellipsis, which takes one cell.
    const std::size_t room = cells - 1;
    std::size_t used = 0;
    std::size_t end = 0;
    while (end < text.size()) {
        const auto [width, span] = CharacterAt(text, end);
        // A character of no width is taken even when the room is used up, which keeps an accent
        // with its letter.
        if (width > 0 && used + width > room) {
            break;
        }
        used += width;
        end += span;
    }
    return text.substr(0, end) + kEllipsis;
}

std::vector<std::wstring> LayOutTable(const std::vector<std::vector<std::wstring>>& rows, const TableLayout& layout)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length; the longest sets the number of columns.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], CellWidth(row[i]));
        }
    }
    const auto total = [&] {
        const std::size_t gaps = widths.empty() ? 0 : (widths.size() - 1) * kColumnGap;
        return std::accumulate(widths.begin(), widths.end(), gaps);
    };
    for (const std::size_t column : layout.shrinkable) {
        // Sums the widths afresh for each column, since an earlier one may have given up enough.
        if (column >= widths.size() || total() <= layout.width) {
            continue;
        }
        const std::size_t excess = total() - layout.width;
        // A column already at or below the minimum gives nothing, and the unsigned subtraction
        // cannot wrap. With a total of 90 for a width of 80, a column of 15 and a minimum of 8,
        // the excess is 10 and the spare 7, leaving 3 for the next column.
        const std::size_t spare = widths[column] > layout.minimumCells ? widths[column] - layout.minimumCells : 0;
        widths[column] -= std::min(excess, spare);
    }

    std::vector<std::wstring> lines;
    for (const auto& row : rows) {
        std::wstring line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::wstring cell = FitToCells(row[i], widths[i]);
            line += cell;
            if (i + 1 < row.size()) {
                // Measures the cut cell again, because a two-cell character that did not fit can
                // leave it a cell short of the column.
                line.append(widths[i] - CellWidth(cell) + kColumnGap, L' ');
            }
        }
        lines.push_back(FitToCells(line, layout.width));
    }
    return lines;
}

}  // namespace Halvex::Host
