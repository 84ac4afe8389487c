#pragma once

// The part of the Windows kernel API that library loading uses, built over
// the POSIX loader. Module handles are the dynamic loader's handles; paths
// are wide strings on this side and UTF-8 towards the system.
//
// All functions are thread-safe. Failures set the calling thread's last-error
// code (GetLastError) to the Windows value where Windows defines one.

#include <cstddef>
#include <cstdint>
#include <vector>

using BOOL = int;
using BYTE = unsigned char;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using ULONGLONG = std::uint64_t;
using PVOID = void*;
using LPVOID = void*;
using HANDLE = void*;
using CHAR = char;
using WCHAR = wchar_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using PBYTE = BYTE*;
using errno_t = int;

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using HINSTANCE = HMODULE;
using FARPROC = std::intptr_t (*)();

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define WINAPI
#define MAX_PATH 260
#define _TRUNCATE (static_cast<std::size_t>(-1))

// Last-error codes with their Windows values.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_INVALID_IMAGE_HASH = 577;

// Flags of LoadLibraryExW.
// The image must carry a valid signature by the key in TrustedSigningKey.h
// (see LoadLibraryExW).
constexpr DWORD LOAD_LIBRARY_REQUIRE_SIGNED_TARGET = 0x00000080;

// Flags of GetModuleHandleExW.
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;

constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;
constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

// The calling thread's last-error code. Thread-local; 0 in a new thread.
DWORD GetLastError();
void SetLastError(DWORD code);

// Loads the library at path (absolute, '/'-separated) and returns its handle,
// counting one more reference. A library the process already holds is not
// mapped again: the same path, or the same file reached by another path,
// gives the module already loaded. On failure returns null with
// ERROR_MOD_NOT_FOUND (missing file, or the loader refused it).
HMODULE LoadLibraryW(LPCWSTR path);

// As LoadLibraryW; with LOAD_LIBRARY_REQUIRE_SIGNED_TARGET the file must first
// prove to be unchanged since it was signed: it must be a regular file (a
// symbolic link is refused), neither it nor its folder may be writable by
// group or others, it must be a whole ELF image, and "<path>.sig" must hold a
// valid Ed25519 signature of its exact bytes. The bytes are read once into a
// sealed memory file, checked there and loaded from there, so what is loaded
// is exactly what was checked. Libraries it needs that are of the signed set
// (SignedLibraries.h) are taken from the same folder only, loaded first the
// same way, and held while it is held; one missing there fails the load.
// A library of the same name that the process already holds, loaded by this
// layer in any module or by the system loader, is given instead of a second
// copy only if its bytes are the ones the signature signs (or it was mapped
// from this very file, checked now) and so is each library of the signed set
// it was bound to. Failures: ERROR_MOD_NOT_FOUND (missing), ERROR_ACCESS_DENIED
// (writable by others), ERROR_BAD_EXE_FORMAT (not a regular file),
// ERROR_HANDLE_EOF (cut short), ERROR_INVALID_IMAGE_HASH (signature missing or
// wrong), ERROR_ALREADY_EXISTS (another library of that name is loaded).
// reserved must be null.
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE reserved, DWORD flags);

// Drops one reference taken by LoadLibraryW/ExW; the library is unloaded when
// no one holds it any longer. FALSE for a handle this layer does not know.
BOOL FreeLibrary(HMODULE module);

// The loaded module for path, without taking a reference; null (and
// ERROR_MOD_NOT_FOUND) when it is not loaded. A null path gives the program.
HMODULE GetModuleHandleW(LPCWSTR path);

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, name is an address inside the
// module wanted. Only that form, with ..._UNCHANGED_REFCOUNT, is supported.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);

// The file path of module: for a library loaded by LoadLibraryW/ExW the path
// it was loaded by, whatever the loader itself calls it; for one that another
// module's copy of this layer loaded from a memory file, the file it came
// from. Returns the length
// copied without the terminating null; when the buffer is too small, copies
// what fits, terminates it, returns size and sets ERROR_INSUFFICIENT_BUFFER.
// 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
// As GetModuleFileNameW, in UTF-8.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// The address of an exported function of module; null with
// ERROR_PROC_NOT_FOUND when it has none of that name. Names only: a value
// below 0x10000 (an ordinal) gives ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// A structured exception, as RaiseException throws it. Pointer arguments
// point where the raiser said; they may refer to its stack frame, which is
// gone by the time a C++ handler runs.
class StructuredException {
public:
    StructuredException(DWORD code, DWORD flags, std::vector<ULONG_PTR> arguments);
    DWORD Code() const { return code; }
    DWORD Flags() const { return flags; }
    const std::vector<ULONG_PTR>& Arguments() const { return arguments; }

private:
    DWORD code;
    DWORD flags;
    std::vector<ULONG_PTR> arguments;
};

// Throws StructuredException carrying code, flags and the first
// min(count, EXCEPTION_MAXIMUM_PARAMETERS) arguments. Never returns.
[[noreturn]] void RaiseException(DWORD code, DWORD flags, DWORD count, const ULONG_PTR* arguments);

// Atomically stores value and returns the previous value.
LONG InterlockedExchange(LONG volatile* target, LONG value);
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
// Atomically stores exchange if *target equals comparand; returns the
// previous value. With exchange == comparand it is an atomic read.
PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand);

// The C runtime's checked conversions, as the Windows C runtime defines them.
// mbstowcs_s converts with the current C locale; count _TRUNCATE converts
// what fits. On failure the destination holds an empty string.
errno_t mbstowcs_s(std::size_t* converted, wchar_t* destination, std::size_t size, const char* source,
                   std::size_t count);
// Formats into buffer (size wide characters, terminator included); returns
// the length written, or -1 with an empty buffer when it does not fit.
int swprintf_s(wchar_t* buffer, std::size_t size, const wchar_t* format, ...);

// The program's ELF header, at the image base of the module that includes
// this: the origin of the relative addresses in its delayed-import tables.
struct IMAGE_DOS_HEADER {
    BYTE header[64];
};
extern "C" const IMAGE_DOS_HEADER __ImageBase __asm__("__ehdr_start") __attribute__((visibility("hidden")));
