#pragma once

#include "OwnedHandle.h"

#include <windows.h>

namespace Halvex {

// The Windows API answers a failed open with INVALID_HANDLE_VALUE (files)
// or with null (events, threads, mappings): neither names a handle.
struct WindowsHandleKind {
    using Native = HANDLE;
    static Native None() { return INVALID_HANDLE_VALUE; }
    static bool Names(Native handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static bool Close(Native handle) { return ::CloseHandle(handle) != 0; }
};

// An open Windows handle of this process (a file, an event, a thread),
// closed with its owner.
using WindowsHandle = OwnedHandle<WindowsHandleKind>;

}  // namespace Halvex
