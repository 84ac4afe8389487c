#include "HostPlatform.h"

#include "CommandLineWindows.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

namespace Halvex::Host {

namespace {

// How long a last word to standard error may take before the process ends
// without it.
constexpr std::chrono::seconds kLastWord(1);

// UTF-8 of text, a code unit at a time: a pair of surrogates as the one
// character it stands for, any other code unit (a lone surrogate too) in
// the three-byte form of its value.
std::string Utf8Of(const std::wstring& text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = static_cast<unsigned>(text[i]);
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (static_cast<unsigned>(text[++i]) - 0xDC00);
        }
        if (value < 0x80) {
            bytes += static_cast<char>(value);
        } else if (value < 0x800) {
            bytes += static_cast<char>(0xC0 | (value >> 6));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            bytes += static_cast<char>(0xE0 | (value >> 12));
            bytes += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (value >> 18));
            bytes += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    return bytes;
}

// The console's code pages as the host found them. The console is the
// person's and outlives the host: the programs run at it afterwards show
// their text in these pages.
UINT consoleOutputPage = 0;
UINT consoleInputPage = 0;

void PutBackConsolePages()
{
    if (consoleOutputPage != 0) {
        SetConsoleOutputCP(consoleOutputPage);
    }
    if (consoleInputPage != 0) {
        SetConsoleCP(consoleInputPage);
    }
}

// At the process's end: what is still buffered was written for UTF-8.
void FlushAndPutBackConsolePages()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    PutBackConsolePages();
}

}  // namespace

std::optional<std::vector<std::string>> ArgumentsOfCommandLine(const wchar_t* commandLine)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(commandLine, &count);
    if (wide == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(Utf8Of(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

bool OpenClosedStandardDescriptors()
{
    for (int fd = kStandardInput; fd <= kStandardError; ++fd) {
        // A program started without one of them has no handle behind it.
        if (_get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2) {
            continue;
        }
        const int opened = _open("NUL", fd == kStandardInput ? _O_RDONLY : _O_WRONLY);
        if (opened < 0) {
            return false;
        }
        if (opened != fd) {
            const bool moved = _dup2(opened, fd) == 0;
            _close(opened);
            if (!moved) {
                return false;
            }
        }
    }
    return true;
}

void UseStandardStreamsAsBytes()
{
    for (int fd = kStandardInput; fd <= kStandardError; ++fd) {
        _setmode(fd, _O_BINARY);
    }
    // Without a console, both are 0 and nothing is to be put back.
    consoleOutputPage = GetConsoleOutputCP();
    consoleInputPage = GetConsoleCP();
    if (consoleOutputPage != 0 || consoleInputPage != 0) {
        std::atexit(FlushAndPutBackConsolePages);
    }
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    if (auto arguments = ArgumentsOfCommandLine(GetCommandLineW())) {
        return *arguments;
    }
    return std::vector<std::string>(argv + 1, argv + argc);
}

void WriteErrorWithoutWaiting(const std::string& text)
{
    // A write to a pipe cannot be asked whether it would wait: it is made on
    // a thread of its own, and not waited for long.
    const HANDLE error = reinterpret_cast<HANDLE>(_get_osfhandle(kStandardError));
    auto written = std::make_shared<std::promise<void>>();
    std::future<void> done = written->get_future();
    std::thread([error, text, written] {
        DWORD count = 0;
        WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &count, nullptr);
        written->set_value();
    }).detach();
    done.wait_for(kLastWord);
    // No exit handler runs for a process that ends at once; what is still
    // buffered, it leaves unwritten, since nobody may read it.
    PutBackConsolePages();
}

// Windows has no broken-pipe signal: a write to a pipe whose reader has gone
// fails by itself.
// The C runtime's descriptors are never non-blocking.
bool WaitForRoomAfter(int, int)
{
    return false;
}

void IgnoreBrokenPipes() {}

// The process heap of Windows is one for every thread already.
void KeepOneHeapForAllThreads() {}

// Windows cannot deny the process's own user its memory as POSIX's
// non-dumpable flag does; what it can is not to show the crash dialog,
// which offers to send a dump of it.
void ForbidMemoryDumps()
{
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace Halvex::Host
