/*
 * Closes the owned descriptor on destruction or when another is moved in.
 */
#include "FileDescriptor.h"

#include <unistd.h>

namespace Halvex::Platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without this test, a self-move would close fd and keep its stale number.
    if (this != &other) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = other.Release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (fd >= 0) {
        ::close(fd);
    }
}

int FileDescriptor::Release()
{
    const int released = fd;
    fd = -1;
    return released;
}

}  // namespace Halvex::Platform
