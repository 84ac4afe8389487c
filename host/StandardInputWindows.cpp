#include "StandardInput.h"

#include "SecretText.h"
#include "SystemError.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace Halvex::Host {

namespace {

constexpr DWORD kChunkBytes = 64 * 1024;
// Pieces read ahead and not yet taken: the reading waits beyond this, so a
// fast writer cannot make the host hold unbounded input.
constexpr std::size_t kChunksAhead = 4;

}  // namespace

// No blocking read of a Windows pipe, console or file can be waited on
// together with an event, and Wine cannot cancel one of a POSIX pipe (a
// program started from a POSIX shell). So a thread of its own reads, and
// hands the pieces over; once interrupted, nobody waits for it any more: it
// ends with the input, or with the process.
struct StandardInput::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> chunks;
    std::size_t taken = 0;  // bytes of chunks.front() already handed out
    bool ended = false;
    DWORD error = ERROR_SUCCESS;
    bool interrupted = false;
    bool started = false;

    ~State()
    {
        for (auto& chunk : chunks) {
            WipeBytes(chunk);
        }
    }
};

StandardInput::StandardInput() : state(std::make_shared<State>()) {}

StandardInput::~StandardInput() = default;

StandardInput::Result StandardInput::Read(char* buffer, std::size_t size, std::size_t& read)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->started) {
        state->started = true;
        const HANDLE input = reinterpret_cast<HANDLE>(_get_osfhandle(0));
        std::thread([input, shared = state] {
            std::string chunk;
            for (;;) {
                chunk.assign(kChunkBytes, '\0');
                DWORD got = 0;
                const bool ok = ReadFile(input, chunk.data(), kChunkBytes, &got, nullptr) != 0;
                const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
                chunk.resize(got);
                std::unique_lock<std::mutex> reading(shared->mutex);
                if (got > 0) {
                    shared->changed.wait(reading, [&shared] {
                        return shared->interrupted || shared->chunks.size() < kChunksAhead;
                    });
                    shared->chunks.push_back(std::move(chunk));
                }
                if (!ok || got == 0) {
                    // The end of a pipe or a file is no error.
                    if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
                        shared->error = error;
                    }
                    shared->ended = true;
                }
                shared->changed.notify_all();
                if (shared->ended || shared->interrupted) {
                    return;
                }
            }
        }).detach();
    }
    state->changed.wait(lock, [this] { return state->interrupted || !state->chunks.empty() || state->ended; });
    if (state->interrupted) {
        return Result::Interrupted;
    }
    if (state->chunks.empty()) {
        if (state->error != ERROR_SUCCESS) {
            throw WindowsError("cannot read standard input", state->error);
        }
        return Result::End;
    }
    std::string& front = state->chunks.front();
    read = std::min(size, front.size() - state->taken);
    std::copy_n(front.data() + state->taken, read, buffer);
    state->taken += read;
    if (state->taken == front.size()) {
        // What was read may carry a password; the caller keeps its own copy.
        WipeBytes(front);
        state->chunks.pop_front();
        state->taken = 0;
        state->changed.notify_all();
    }
    return Result::Data;
}

void StandardInput::Interrupt()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->interrupted = true;
    state->changed.notify_all();
}

}  // namespace Halvex::Host
