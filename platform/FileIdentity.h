#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace Halvex::Platform {

// Which file a descriptor, a path or a mapping leads to: its device and
// inode, as the kernel tells them apart. Two paths, or a path and a mapped
// library, are the same file exactly when their identities are equal.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    static FileIdentity Of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

}  // namespace Halvex::Platform
