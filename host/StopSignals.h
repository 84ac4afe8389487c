#pragma once

#include <chrono>
#include <memory>

namespace Halvex::Host {

// The requests from outside that the host stop: SIGTERM and SIGINT on
// POSIX; Ctrl+C, Ctrl+Break and closing the console (or logging off, or
// shutting down) on Windows. One object per process.
class StopSignals {
public:
    // Starts watching for them; from now on they no longer end the process
    // by themselves. Construct it before any thread starts: on POSIX the
    // signals are blocked, and threads inherit that. Throws
    // std::runtime_error when the system refuses.
    StopSignals();
    // The signals stay caught: one that came while stopping would otherwise
    // end the process on its way out. On Windows a console being closed is
    // let go on to end the process now.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    enum class Outcome { StopSignal, Woken, TimeOut };

    // Waits for the next stop signal, or for Wake, for at most timeout
    // (a negative timeout: no limit). Each stop signal is reported once; a
    // Wake stays, so every later Wait returns Woken. A failure of the system
    // counts as Woken. Call from one thread at a time.
    Outcome Wait(std::chrono::milliseconds timeout);

    // Makes a Wait under way, and every later one, return Woken. Thread-safe.
    void Wake();

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace Halvex::Host
