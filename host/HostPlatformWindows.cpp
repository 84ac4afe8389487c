#include "HostPlatform.h"

#include "InstallLayout.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace Halvex::Host {

namespace {

// How long a last word to standard error may take before the process ends
// without it.
constexpr std::chrono::seconds kLastWord(1);

}  // namespace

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
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(NarrowPath(wide[i]));
    }
    LocalFree(wide);
    return arguments;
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
