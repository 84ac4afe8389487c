#pragma once

#include "OwnedHandle.h"

#include <unistd.h>

namespace Halvex {

struct PosixDescriptorKind {
    using Native = int;
    static constexpr int None() { return -1; }
    static constexpr bool Names(int fd) { return fd >= 0; }
    // Not retried on EINTR: on Linux the descriptor is closed even then, and
    // a retry could close one that another thread has just opened.
    static bool Close(int fd) { return ::close(fd) == 0; }
};

// An open POSIX file descriptor of this process, closed with its owner.
using FileDescriptor = OwnedHandle<PosixDescriptorKind>;

}  // namespace Halvex
