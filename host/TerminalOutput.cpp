/*
 * Writes lines, tables and JSON to std::cout, with lines and table cells made fit for a terminal
 * first. The print functions do not check the stream; a failed write stays recorded in it until
 * FlushOutput, called after them, turns it into an exception.
 */
#include "TerminalOutput.h"

#include "LocalSystem.h"
#include "ScreenText.h"
#include "SystemError.h"
#include "TextSafety.h"

#include <cerrno>
#include <iostream>
#include <stdexcept>

namespace Halvex::Host {

std::string SafeForTerminal(const std::wstring& text)
{
    return SafeLine(text, TextDestination::Terminal);
}

void Print(const std::wstring& line)
{
    std::cout << SafeForTerminal(line) << '\n';
}

void PrintJson(const JsonValue& document)
{
    std::cout << document.Text() << '\n';
}

void PrintTable(const std::vector<std::vector<std::wstring>>& rows, const std::vector<std::size_t>& shrinkable)
{
    TableLayout layout;
    layout.width = TerminalColumns().value_or(80);
    layout.shrinkable = shrinkable;
    // Made safe before they are measured: what replaces a control
    // character takes a cell of its own.
    std::vector<std::vector<std::wstring>> shown = rows;
    for (auto& row : shown) {
        for (auto& cell : row) {
            cell = SafeText(cell, TextDestination::Terminal);
        }
    }
    for (const auto& line : LayOutTable(shown, layout)) {
        Print(line);
    }
}

void FlushOutput()
{
    // Cleared so that a value left by an earlier call is not taken for the reason.
    errno = 0;
    std::cout.flush();
    if (!std::cout) {
        const int error = errno;
        if (error != 0) {
            throw SystemError("cannot write to standard output", error);
        }
        // The stream may have failed in an earlier print, with no errno left by this flush.
        throw std::runtime_error("cannot write to standard output");
    }
}

}  // namespace Halvex::Host
