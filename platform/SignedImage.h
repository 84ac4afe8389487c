#pragma once

#include "windows.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace Halvex::Platform {

// An open file descriptor, closed with its owner.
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
    int Release();

private:
    int fd = -1;
};

// A library file that proved to be unchanged since it was signed, held as a
// sealed memory file: nobody can change these bytes any longer.
struct SignedImage {
    FileDescriptor file;    // the file it was read from, still open
    FileDescriptor sealed;  // the sealed memory file holding its bytes
    dev_t device = 0;       // identity of the file it was read from
    ino_t inode = 0;
    std::vector<std::string> needed;  // the libraries it names as needed
};

// Opens the file at path (not following a final symbolic link), checks that
// it is a regular file that neither it nor its folder is writable by group or
// others, copies its bytes into a memory file, seals that, and checks the
// Ed25519 signature in "<path>.sig" against the sealed bytes with key.
// Returns ERROR_SUCCESS and fills image, or the last-error code of the first
// check that failed (see LoadLibraryExW).
DWORD OpenSignedImage(const std::string& path, const unsigned char* key, SignedImage& image);

// The DT_NEEDED names of the ELF image in bytes; empty when there are none or
// the image is not a well-formed 64-bit ELF file.
std::vector<std::string> NeededLibraries(const unsigned char* bytes, std::size_t size);

}  // namespace Halvex::Platform
