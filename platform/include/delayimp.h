#pragma once

// The delay-load interface: the import descriptor the build writes for every
// delay-loaded library, the record the helper fills while it resolves one
// import, the notification codes and the hook types.

#include "windows.h"

using RVA = DWORD;

// Attributes of a descriptor.
enum DLAttr : DWORD {
    dlattrRva = 0x1,  // the descriptor's addresses are relative to __ImageBase
};

// One delay-loaded library, in the layout the linker writes. Every address is
// relative to the image base of the module that imports; a table is 0 when
// absent. Import address table entries are pointer-sized.
struct ImgDelayDescr {
    DWORD grAttrs;      // DLAttr bits
    RVA rvaDLLName;     // the library's file name, narrow, null-terminated
    RVA rvaHmod;        // the module handle slot: null until the library is loaded
    RVA rvaIAT;         // import address table, ended by a null entry
    RVA rvaINT;         // import name table, parallel to the IAT
    RVA rvaBoundIAT;    // bound import address table (optional)
    RVA rvaUnloadIAT;   // copy of the original IAT (optional)
    DWORD dwTimeStamp;  // 0 when not bound
};
using PImgDelayDescr = ImgDelayDescr*;
using PCImgDelayDescr = const ImgDelayDescr*;

// An import name table entry: the relative address of an IMAGE_IMPORT_BY_NAME,
// or, with IMAGE_ORDINAL_FLAG set, an ordinal in its low 16 bits.
struct IMAGE_THUNK_DATA {
    union {
        ULONGLONG Function;
        ULONGLONG Ordinal;
        ULONGLONG AddressOfData;
    } u1;
};
using PIMAGE_THUNK_DATA = IMAGE_THUNK_DATA*;
using PCIMAGE_THUNK_DATA = const IMAGE_THUNK_DATA*;
using PImgThunkData = IMAGE_THUNK_DATA*;
using PCImgThunkData = const IMAGE_THUNK_DATA*;
constexpr ULONGLONG IMAGE_ORDINAL_FLAG = 0x8000000000000000ULL;

struct IMAGE_IMPORT_BY_NAME {
    WORD Hint;
    CHAR Name[1];
};
using PIMAGE_IMPORT_BY_NAME = IMAGE_IMPORT_BY_NAME*;

struct DelayLoadProc {
    BOOL fImportByName;
    union {
        LPCSTR szProcName;
        DWORD dwOrdinal;
    };
};

// What the helper knows about the import it is resolving; handed to the hooks.
struct DelayLoadInfo {
    DWORD cb;                // sizeof(DelayLoadInfo)
    PCImgDelayDescr pidd;    // the descriptor
    FARPROC* ppfn;           // the import address table entry being resolved
    LPCSTR szDll;            // the library's name
    DelayLoadProc dlp;       // the function's name or ordinal
    HMODULE hmodCur;         // the library's handle, once known
    FARPROC pfnCur;          // the function's address, once known
    DWORD dwLastError;       // the error that led to a failure notification
};
using PDelayLoadInfo = DelayLoadInfo*;

enum {
    dliStartProcessing,        // 0: nothing done yet
    dliNotePreLoadLibrary,     // 1: before the library is loaded
    dliNotePreGetProcAddress,  // 2: before the function is looked up
    dliFailLoadLib,            // 3: the library could not be loaded
    dliFailGetProc,            // 4: the function could not be found
    dliNoteEndProcessing,      // 5: done
};

using PfnDliHook = FARPROC(WINAPI*)(unsigned dliNotify, PDelayLoadInfo pdli);

// Facility codes of the structured exceptions the helper raises.
#define FACILITY_VISUALCPP 0x6d
#define VcppException(sev, err) ((sev) | (FACILITY_VISUALCPP << 16) | (err))
constexpr DWORD ERROR_SEVERITY_ERROR = 0xC0000000;

extern "C" {
// Resolves the import at *ppfnIATEntry of the library pidd describes, writes
// the address into the entry and returns it. Called by the import stubs.
__attribute__((visibility("hidden"))) FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr pidd, FARPROC* ppfnIATEntry);

// Unloads a delay-loaded library by its descriptor's name (exact match) and
// points its imports at their stubs again. TRUE if it was unloaded.
__attribute__((visibility("hidden"))) BOOL WINAPI __FUnloadDelayLoadedDLL2(LPCSTR szDll);

__attribute__((visibility("hidden"))) extern const PfnDliHook __pfnDliNotifyHook2;
__attribute__((visibility("hidden"))) extern const PfnDliHook __pfnDliFailureHook2;
}
