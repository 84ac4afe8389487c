#include "TerminalPassword.h"

#include "SecretText.h"
#include "SystemError.h"
#include "WindowsHandle.h"

#include <windows.h>

#include <cstdint>
#include <exception>
#include <stdexcept>

namespace Halvex::Host {

namespace {

// The console's input mode while echo is off, for the console's handler to
// put back: a person who presses Ctrl+C at the prompt keeps a console that
// echoes.
HANDLE echoInput = nullptr;
DWORD savedMode = 0;
volatile LONG echoOff = 0;

BOOL WINAPI RestoreEcho(DWORD)
{
    if (InterlockedCompareExchange(&echoOff, 0, 1) == 1) {
        SetConsoleMode(echoInput, savedMode);
    }
    // The next handler (the system's own) then ends the process.
    return FALSE;
}

void Write(HANDLE output, const std::wstring& text)
{
    DWORD written = 0;
    if (!WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        throw WindowsError("cannot write to the console", GetLastError());
    }
}

// One line of the console as UTF-16 units, turned into UTF-8 as it comes:
// only the bytes of line hold the password.
bool ReadConsoleLine(HANDLE input, std::string& line)
{
    wchar_t high = 0;
    bool gotAny = false;
    for (;;) {
        wchar_t unit = 0;
        DWORD got = 0;
        if (!ReadConsoleW(input, &unit, 1, &got, nullptr)) {
            throw WindowsError("cannot read the password", GetLastError());
        }
        if (got == 0) {
            return gotAny;
        }
        gotAny = true;
        if (unit == L'\n') {
            break;
        }
        if (unit == L'\r') {
            continue;
        }
        std::uint32_t value = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high = unit;
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            value = high != 0 ? 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) + (unit - 0xDC00u) : 0xFFFD;
        }
        high = 0;
        const auto put = [&line](std::uint32_t byte) { AppendWiping(line, static_cast<char>(byte)); };
        if (value < 0x80) {
            put(value);
        } else if (value < 0x800) {
            put(0xC0 | (value >> 6));
            put(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            put(0xE0 | (value >> 12));
            put(0x80 | ((value >> 6) & 0x3F));
            put(0x80 | (value & 0x3F));
        } else {
            put(0xF0 | (value >> 18));
            put(0x80 | ((value >> 12) & 0x3F));
            put(0x80 | ((value >> 6) & 0x3F));
            put(0x80 | (value & 0x3F));
        }
    }
    return true;
}

}  // namespace

bool ReadTerminalLine(const std::wstring& prompt, std::string& line)
{
    const WindowsHandle input(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
    const WindowsHandle output(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD mode = 0;
    if (!input.IsOpen() || !output.IsOpen() || !GetConsoleMode(input.Get(), &mode)) {
        throw std::runtime_error("a password is needed and there is no terminal to ask for it on; use --password-stdin");
    }
    echoInput = input.Get();
    savedMode = mode;
    SetConsoleCtrlHandler(RestoreEcho, TRUE);
    // Line input stays on, so the line is read whole; only echo goes.
    InterlockedExchange(&echoOff, 1);
    SetConsoleMode(input.Get(), (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    // The prompt comes only once echo is off: what is typed as soon as it
    // shows is not echoed.
    bool gotLine = false;
    std::exception_ptr failure;
    try {
        Write(output.Get(), prompt);
        gotLine = ReadConsoleLine(input.Get(), line);
        // Echo off swallowed the line break the person typed.
        Write(output.Get(), L"\r\n");
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // Put back whatever the console's handler did: one that began at a
    // Ctrl+C may not yet have reached SetConsoleMode when this handle closes.
    InterlockedExchange(&echoOff, 0);
    SetConsoleMode(input.Get(), savedMode);
    SetConsoleCtrlHandler(RestoreEcho, FALSE);
    if (failure) {
        std::rethrow_exception(failure);
    }
    return gotLine;
}

}  // namespace Halvex::Host
