#pragma once

namespace Halvex::Platform {

// An open file descriptor, closed with its owner. Move-only.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int Get() const { return fd; }
    bool IsOpen() const { return fd >= 0; }
    // Gives up ownership: the caller closes the descriptor returned.
    int Release();

private:
    int fd = -1;
};

}  // namespace Halvex::Platform
