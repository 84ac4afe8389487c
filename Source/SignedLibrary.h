#pragma once

#include <windows.h>

#include <string>

// Absent from the toolchain's winerror.h.
#ifndef ERROR_INVALID_IMAGE_HASH
#define ERROR_INVALID_IMAGE_HASH 577L
#endif

// Loads the library at path (absolute) only if its file proves to be the
// maker's own and unchanged: the Ed25519 signature in "<path>.sig", by the
// key the plug-in trusts, holds over the bytes that are then loaded. The
// libraries of the signed set that it imports from its own folder pass the
// same check first. Returns the module handle, or null with the last-error
// code set: ERROR_MOD_NOT_FOUND (126) for a missing file,
// ERROR_INVALID_IMAGE_HASH (577) for a missing or failing signature,
// ERROR_BAD_EXE_FORMAT (193) for what is not a regular file, and on Windows
// ERROR_SHARING_VIOLATION (32) for a file someone holds open for writing.
// Safe to call from any thread.
HMODULE LoadSignedLibrary(const std::wstring& path);
