#pragma once

#include <cstddef>
#include <memory>

namespace Halvex::Host {

// The process's standard input, read in pieces by one thread, and a way for
// another thread to make that reading stop at once. Construct it and call
// Read on one thread.
class StandardInput {
public:
    // Throws std::runtime_error when the system refuses what it needs.
    StandardInput();
    ~StandardInput();
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

    enum class Result { Data, End, Interrupted };

    // Waits until there is input, its end, or an Interrupt. Data: read
    // holds the count of bytes put into buffer, at least one. Throws
    // std::runtime_error ("cannot read standard input: <reason>") when
    // reading fails.
    Result Read(char* buffer, std::size_t size, std::size_t& read);

    // Makes a Read under way, and every later one, return Interrupted.
    // Thread-safe.
    void Interrupt();

private:
    struct State;
    // Shared: on Windows a thread of its own reads, and may outlive this.
    std::shared_ptr<State> state;
};

}  // namespace Halvex::Host
