#pragma once

#include "FileDescriptor.h"
#include "FileIdentity.h"
#include "windows.h"

#include <string>
#include <vector>

namespace Halvex::Platform {

// A library file that proved to be unchanged since it was signed, held as a
// sealed memory file: nobody can change these bytes any longer.
struct SignedImage {
    FileDescriptor file;    // the file it was read from, still open
    FileDescriptor sealed;  // the sealed memory file holding its bytes
    FileIdentity identity;  // of the file it was read from
    std::vector<std::string> needed;  // the libraries it names as needed
};

// Opens the file at path (not following a final symbolic link), checks that
// it is a regular file that neither it nor its folder is writable by group or
// others, copies its bytes into a memory file, seals that, checks that the
// copy is a whole ELF image and that the Ed25519 signature in "<path>.sig"
// holds for it with key. Returns ERROR_SUCCESS and fills image, or the
// last-error code of the first check that failed: ERROR_MOD_NOT_FOUND
// (missing), ERROR_BAD_EXE_FORMAT (not a regular file), ERROR_ACCESS_DENIED
// (writable by others), ERROR_HANDLE_EOF (cut short), ERROR_INVALID_IMAGE_HASH
// (signature missing or wrong).
DWORD OpenSignedImage(const std::string& path, const unsigned char* key, SignedImage& image);

// Whether fd is a memory file sealed against every change of its bytes.
bool IsSealedImage(int fd);

// Checks that the sealed memory file fd holds exactly the bytes that the
// signature in "<path>.sig" signs with key, and gives the libraries those
// bytes name as needed. ERROR_SUCCESS, or ERROR_INVALID_IMAGE_HASH.
DWORD CheckSealedImage(int fd, const std::string& path, const unsigned char* key, std::vector<std::string>& needed);

// The DT_NEEDED names of the ELF image in bytes; empty when there are none or
// the image is not a well-formed 64-bit ELF file.
std::vector<std::string> NeededLibraries(const unsigned char* bytes, std::size_t size);

}  // namespace Halvex::Platform
