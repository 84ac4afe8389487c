#include "LocalSystem.h"

#include <locale.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <cstdint>

namespace Halvex::Host {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochIn1601Seconds = 11'644'473'600;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;

int Descriptor(Stream stream)
{
    switch (stream) {
    case Stream::Input:
        return STDIN_FILENO;
    case Stream::Output:
        return STDOUT_FILENO;
    case Stream::Error:
        break;
    }
    return STDERR_FILENO;
}

// wcwidth answers by the thread's character type locale, which in a program
// that never called setlocale is "C", where every non-ASCII character is
// unknown. A UTF-8 locale made once, applied for the call alone, leaves the
// rest of the program in "C".
locale_t Utf8Locale()
{
    static const locale_t locale = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return made != static_cast<locale_t>(nullptr) ? made : newlocale(LC_CTYPE_MASK, "C.utf8", nullptr);
    }();
    return locale;
}

}  // namespace

Utilities::HvTime UtcNow()
{
    // clock_gettime, not time(): time() reads a coarser clock that can lag
    // a second behind the one HvTime and the store use.
    timespec precise{};
    clock_gettime(CLOCK_REALTIME, &precise);
    const time_t now = precise.tv_sec;
    tm broken{};
    gmtime_r(&now, &broken);
    return Utilities::HvTime(static_cast<unsigned>(broken.tm_year + 1900), static_cast<unsigned>(broken.tm_mon + 1),
                             static_cast<unsigned>(broken.tm_mday), static_cast<unsigned>(broken.tm_hour),
                             static_cast<unsigned>(broken.tm_min), static_cast<unsigned>(broken.tm_sec));
}

std::wstring ZoneAbbreviation(const Utilities::HvTime& utc)
{
    const auto seconds = static_cast<std::int64_t>(utc.GetTicks() / kTicksPerSecond) - kUnixEpochIn1601Seconds;
    const auto instant = static_cast<time_t>(seconds);
    tm broken{};
    if (localtime_r(&instant, &broken) == nullptr || broken.tm_zone == nullptr) {
        return L"";
    }
    std::wstring name;
    for (const char* at = broken.tm_zone; *at != '\0'; ++at) {
        const char ch = *at;
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) {
            return L"";
        }
        name += static_cast<wchar_t>(ch);
    }
    return name;
}

int CharacterCells(wchar_t ch)
{
    const locale_t utf8 = Utf8Locale();
    if (utf8 == static_cast<locale_t>(nullptr)) {
        return 1;
    }
    const locale_t previous = uselocale(utf8);
    const int cells = wcwidth(ch);
    uselocale(previous);
    return cells < 0 ? 1 : cells;
}

bool IsTerminal(Stream stream)
{
    return ::isatty(Descriptor(stream)) == 1;
}

std::optional<unsigned> TerminalColumns()
{
    if (!IsTerminal(Stream::Output)) {
        return std::nullopt;
    }
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return size.ws_col;
}

}  // namespace Halvex::Host
