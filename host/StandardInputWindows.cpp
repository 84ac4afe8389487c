#include "StandardInput.h"

#include "SystemError.h"
#include "SystemHandle.h"

#include <windows.h>

#include <io.h>

#include <algorithm>

namespace Halvex::Host {

namespace {

// How often a pipe that has nothing to read is looked at again: an
// anonymous pipe cannot be waited on together with an event.
constexpr DWORD kPipePollMilliseconds = 15;
// A Ctrl+C at the console ends a read with nothing read; the handler that
// reports it runs on another thread, and is given this long to be seen.
constexpr DWORD kConsoleInterruptMilliseconds = 500;

}  // namespace

struct StandardInput::State {
    HANDLE input = INVALID_HANDLE_VALUE;
    DWORD type = FILE_TYPE_UNKNOWN;
    bool console = false;
    // Whether the input is a pipe that can be asked what it holds; else a
    // read blocks, and an interruption cancels it.
    bool peekable = false;
    SystemHandle interrupted;
    SystemHandle reader;
};

StandardInput::StandardInput() : state(std::make_unique<State>())
{
    state->input = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    state->type = GetFileType(state->input);
    DWORD mode = 0;
    state->console = state->type == FILE_TYPE_CHAR && GetConsoleMode(state->input, &mode);
    state->peekable = state->type == FILE_TYPE_PIPE;
    state->interrupted = SystemHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->interrupted.IsOpen()) {
        throw WindowsError("cannot make an event", GetLastError());
    }
    // A blocking read of the console or a file is cancelled through the
    // reading thread.
    HANDLE reader = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &reader, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
        state->reader = SystemHandle(reader);
    }
}

StandardInput::~StandardInput() = default;

StandardInput::Result StandardInput::Read(char* buffer, std::size_t size, std::size_t& read)
{
    const HANDLE interrupted = state->interrupted.Get();
    const auto wasInterrupted = [interrupted](DWORD milliseconds) {
        return WaitForSingleObject(interrupted, milliseconds) == WAIT_OBJECT_0;
    };
    if (wasInterrupted(0)) {
        return Result::Interrupted;
    }
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    while (state->peekable) {
        DWORD available = 0;
        if (!PeekNamedPipe(state->input, nullptr, 0, nullptr, &available, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) {
                return Result::End;
            }
            // Wine cannot look into a pipe of the POSIX system's (a program
            // started from a POSIX shell): that is read as a file is.
            if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
                throw WindowsError("cannot read standard input", error);
            }
            state->peekable = false;
        } else if (available > 0) {
            want = std::min(want, available);
            break;
        } else if (wasInterrupted(kPipePollMilliseconds)) {
            return Result::Interrupted;
        }
    }
    DWORD got = 0;
    if (!ReadFile(state->input, buffer, want, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return Result::End;
        }
        if (error == ERROR_OPERATION_ABORTED && wasInterrupted(kConsoleInterruptMilliseconds)) {
            return Result::Interrupted;
        }
        throw WindowsError("cannot read standard input", error);
    }
    if (got == 0) {
        return state->console && wasInterrupted(kConsoleInterruptMilliseconds) ? Result::Interrupted : Result::End;
    }
    read = got;
    return Result::Data;
}

void StandardInput::Interrupt()
{
    SetEvent(state->interrupted.Get());
    if (!state->peekable && state->reader.IsOpen()) {
        CancelSynchronousIo(state->reader.Get());
    }
}

}  // namespace Halvex::Host
