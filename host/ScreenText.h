#pragma once

#include <string>
#include <vector>

namespace Halvex::Host {

// Text measured and cut by the screen cells it takes on a terminal, not by
// its characters: a CJK character or an emoji takes two cells, a combining
// accent none.

// The cells the whole text takes.
std::size_t CellWidth(const std::wstring& text);

// The text itself when it fits in cells; otherwise its longest beginning
// that fits with "…" after it. A cut never splits a character from the
// combining marks that follow it. cells 0 gives the empty text.
std::wstring FitToCells(const std::wstring& text, std::size_t cells);

// A table's rows, the first the header, laid out in columns two blanks
// apart and padded by cells. When the lines would be wider than width, the
// columns named in shrinkable, in that order, give up cells down to
// minimumCells each, cut with "…"; a line still wider is cut at width. So
// no line is ever wider than width.
struct TableLayout {
    std::size_t width = 80;
    std::vector<std::size_t> shrinkable;
    std::size_t minimumCells = 8;
};
std::vector<std::wstring> LayOutTable(const std::vector<std::vector<std::wstring>>& rows, const TableLayout& layout);

}  // namespace Halvex::Host
