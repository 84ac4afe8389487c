#pragma once

// The importing module's side of delay-loading the support libraries (the
// plug-in's, and the host's): the helper that the import stubs call
// (declared in delayimp.h), the hook it notifies, the verified load and the
// handler that unloads the libraries again when the module is unloaded.

#include <windows.h>

#include <delayimp.h>

#include <mutex>
#include <string>
#include <vector>

// Answers the helper's notifications: loads the library for
// dliNotePreLoadLibrary (through LoadVerifiedLibrary) and turns
// dliFailLoadLib and dliFailGetProc into Halvex::Utilities::Exception;
// gives null for everything else.
FARPROC WINAPI DelayLoadHook(unsigned dliNotify, PDelayLoadInfo pdli);

#ifdef _WIN32
// The toolchain's delayimp.h leaves the helper undeclared; this is the
// helper the generated stubs call, in place of the toolchain's own.
extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr pidd, FARPROC* ppfnIATEntry);
#endif

// Loads the library named szDll from the plug-in's own folder (see
// ResolveModulePath) after checking its signature, and records it with
// DelayLoadModuleHandler. Never returns
// null: throws Halvex::Utilities::Exception ("Error loading the binary: "
// and the resolved path, with the last-error code).
HMODULE LoadVerifiedLibrary(LPCSTR szDll);

// Remembers the libraries LoadVerifiedLibrary loaded and unloads each (with
// __FUnloadDelayLoadedDLL2) when it is destroyed, which happens when the
// plug-in is unloaded. Thread-safe.
class DelayLoadModuleHandler {
public:
    // The single instance, created on the first call.
    static DelayLoadModuleHandler& GetInstance();

    // Appends a resolved path to the list.
    void AddModule(const std::wstring& path);

    virtual ~DelayLoadModuleHandler();

    DelayLoadModuleHandler(const DelayLoadModuleHandler&) = delete;
    DelayLoadModuleHandler& operator=(const DelayLoadModuleHandler&) = delete;

private:
    DelayLoadModuleHandler() = default;

    std::mutex mutex;
    std::vector<std::wstring> modules;
};
