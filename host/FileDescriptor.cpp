#include "FileDescriptor.h"

#include <unistd.h>

namespace Halvex::Host {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        Close();
        fd = other.Release();
    }
    return *this;
}

int FileDescriptor::Release()
{
    const int released = fd;
    fd = -1;
    return released;
}

void FileDescriptor::Close()
{
    if (fd >= 0) {
        // Not retried on EINTR: on Linux the descriptor is closed even then,
        // and a retry could close one another thread has just opened.
        ::close(fd);
        fd = -1;
    }
}

}  // namespace Halvex::Host
