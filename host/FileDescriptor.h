#pragma once

namespace Halvex::Host {

// Owns one open file descriptor of this process and closes it when it goes.
// Move-only; not thread-safe.
class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes fd over; a negative fd gives an object that owns nothing.
    explicit FileDescriptor(int owned) : fd(owned < 0 ? -1 : owned) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd; }
    bool IsOpen() const { return fd >= 0; }
    // Gives the descriptor up without closing it.
    int Release();
    // Closes the descriptor now (a failure to close is ignored: there is
    // nothing left to do with it).
    void Close();

private:
    int fd = -1;
};

}  // namespace Halvex::Host
