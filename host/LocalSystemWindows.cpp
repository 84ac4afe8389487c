#include "LocalSystem.h"

#include <windows.h>

#include <io.h>

namespace Halvex::Host {

namespace {

HANDLE HandleOf(Stream stream)
{
    switch (stream) {
    case Stream::Input:
        return reinterpret_cast<HANDLE>(_get_osfhandle(0));
    case Stream::Output:
        return reinterpret_cast<HANDLE>(_get_osfhandle(1));
    case Stream::Error:
        break;
    }
    return reinterpret_cast<HANDLE>(_get_osfhandle(2));
}

struct Range {
    unsigned first;
    unsigned last;
};

// The combining marks and zero-width characters of the Basic Multilingual
// Plane that a console draws on the cell before them.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF},
};

// The wide (East Asian) characters of the Basic Multilingual Plane.
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},
};

template <std::size_t N>
bool In(const Range (&ranges)[N], unsigned value)
{
    for (const Range& range : ranges) {
        if (value >= range.first && value <= range.last) {
            return true;
        }
    }
    return false;
}

}  // namespace

Utilities::HvTime UtcNow()
{
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return Utilities::HvTime(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
}

// Windows names its zones in words ("W. Europe Standard Time") and has no
// abbreviations: the caller shows the offset.
std::wstring ZoneAbbreviation(const Utilities::HvTime&)
{
    return L"";
}

// Windows has no wcwidth. A character beyond the Basic Multilingual Plane
// reaches here as two halves of a surrogate pair, which the caller counts
// itself.
int CharacterCells(wchar_t ch)
{
    const auto value = static_cast<unsigned>(ch);
    if (In(kZeroWidth, value)) {
        return 0;
    }
    return In(kWide, value) ? 2 : 1;
}

bool IsTerminal(Stream stream)
{
    DWORD mode = 0;
    return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

std::optional<unsigned> TerminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(HandleOf(Stream::Output), &info)) {
        return std::nullopt;
    }
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns <= 0) {
        return std::nullopt;
    }
    return static_cast<unsigned>(columns);
}

}  // namespace Halvex::Host
