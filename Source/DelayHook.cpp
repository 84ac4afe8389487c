#include "DelayHook.h"

#include "Exception.h"
#include "Helper.h"
#include "SignedLibrary.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

using Halvex::Utilities::Exception;
using Halvex::Utilities::SourceLocation;

namespace {

const wchar_t* const hookModule = L"Source\\DelayHook";

// The descriptors of the loaded libraries that have an unload table, in the
// order of first load.
std::mutex unloadListMutex;
std::vector<PCImgDelayDescr> unloadList;

std::atomic<bool> handlerClosed{false};

}  // namespace

#ifdef _WIN32
// The linker's symbol at the start of this module's image.
extern "C" IMAGE_DOS_HEADER __ImageBase;
#endif

namespace {

template <typename T>
T PFromRva(RVA rva)
{
    return reinterpret_cast<T>(reinterpret_cast<ULONG_PTR>(&__ImageBase) + rva);
}

// The descriptor with its relative addresses made into pointers.
struct InternalImgDelayDescr {
    DWORD grAttrs;
    LPCSTR szName;
    HMODULE* phmod;
    PIMAGE_THUNK_DATA pIAT;
    PCImgThunkData pINT;
    PCImgThunkData pBoundIAT;
    PCImgThunkData pUnloadIAT;
    DWORD dwTimeStamp;
};

HMODULE ReadSlot(HMODULE* slot)
{
    return static_cast<HMODULE>(
        InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(slot), nullptr, nullptr));
}

unsigned CountOfImports(PCImgThunkData table)
{
    unsigned count = 0;
    while (table[count].u1.AddressOfData != 0) {
        ++count;
    }
    return count;
}

std::wstring Widened(LPCSTR text)
{
    const std::size_t length = text == nullptr ? 0 : std::strlen(text);
    std::wstring wide(length + 1, L'\0');
    std::size_t converted = 0;
    mbstowcs_s(&converted, wide.data(), wide.size(), text == nullptr ? "" : text, _TRUNCATE);
    wide.resize(std::wcslen(wide.c_str()));
    return wide;
}

// The library name of a descriptor, resolved. Converted whole, however long:
// a fixed buffer would cut a long name into some other file's.
std::wstring ResolvedPath(LPCSTR szDll)
{
    std::wstring path = Widened(szDll);
    ResolveModulePath(path);
    return path;
}

// The module loaded from a resolved path, if it still is. The Windows loader
// knows a module's path only in its own form, with backslashes.
HMODULE LoadedModule(std::wstring path)
{
#ifdef _WIN32
    std::replace(path.begin(), path.end(), L'/', L'\\');
#endif
    return GetModuleHandleW(path.c_str());
}

// The steps of LoadVerifiedLibrary; a null handle is thrown only when asked.
HMODULE LoadVerified(LPCSTR szDll, bool throwOnFailure)
{
    const std::wstring path = ResolvedPath(szDll);

    HMODULE module = LoadSignedLibrary(path);
    if (module == nullptr) {
        if (!throwOnFailure) {
            return nullptr;
        }
        throw Exception(L"Error loading the binary: " + path, GetLastError(), SourceLocation{hookModule, __LINE__});
    }
    if (!handlerClosed.load()) {
        DelayLoadModuleHandler::GetInstance().AddModule(path);
    }
    return module;
}

// The module's file path, however long; empty when it cannot be read.
std::string ModuleFileNameA(HMODULE module)
{
    std::string file(MAX_PATH, '\0');
    for (;;) {
        const DWORD length = GetModuleFileNameA(module, file.data(), static_cast<DWORD>(file.size()));
        if (length == 0) {
            return {};
        }
        if (length < file.size()) {
            file.resize(length);
            return file;
        }
        file.resize(file.size() * 2);
    }
}

}  // namespace

HMODULE LoadVerifiedLibrary(LPCSTR szDll)
{
    return LoadVerified(szDll, true);
}

FARPROC WINAPI DelayLoadHook(unsigned dliNotify, PDelayLoadInfo pdli)
{
    switch (dliNotify) {
    case dliNotePreLoadLibrary:
        return reinterpret_cast<FARPROC>(LoadVerifiedLibrary(pdli->szDll));
    case dliFailLoadLib: {
        const DWORD error = GetLastError();
        throw Exception(L"Error loading the binary: " + ResolvedPath(pdli->szDll), error,
                        SourceLocation{hookModule, __LINE__});
    }
    case dliFailGetProc: {
        // Our descriptors import by name only; an ordinal is shown as "#n".
        const std::wstring name = pdli->dlp.fImportByName ? Widened(pdli->dlp.szProcName)
                                                          : L"#" + std::to_wstring(pdli->dlp.dwOrdinal);
        throw Exception(L"Error loading the function: " + name, GetLastError(), SourceLocation{hookModule, __LINE__});
    }
    default:
        return nullptr;
    }
}

extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr pidd, FARPROC* ppfnIATEntry)
{
    const InternalImgDelayDescr idd = {
        pidd->grAttrs,
        PFromRva<LPCSTR>(pidd->rvaDLLName),
        PFromRva<HMODULE*>(pidd->rvaHmod),
        PFromRva<PIMAGE_THUNK_DATA>(pidd->rvaIAT),
        PFromRva<PCImgThunkData>(pidd->rvaINT),
        pidd->rvaBoundIAT != 0 ? PFromRva<PCImgThunkData>(pidd->rvaBoundIAT) : nullptr,
        pidd->rvaUnloadIAT != 0 ? PFromRva<PCImgThunkData>(pidd->rvaUnloadIAT) : nullptr,
        pidd->dwTimeStamp,
    };
    DelayLoadInfo dli = {sizeof(DelayLoadInfo), pidd, ppfnIATEntry, idd.szName, {}, nullptr, nullptr, 0};

    if ((idd.grAttrs & dlattrRva) == 0) {
        PDelayLoadInfo arguments[] = {&dli};
        RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_INVALID_PARAMETER), 0, 1,
                       reinterpret_cast<ULONG_PTR*>(arguments));
        return nullptr;
    }

    const auto index = static_cast<unsigned>(reinterpret_cast<PIMAGE_THUNK_DATA>(ppfnIATEntry) - idd.pIAT);
    const IMAGE_THUNK_DATA& entry = idd.pINT[index];
    dli.dlp.fImportByName = (entry.u1.AddressOfData & IMAGE_ORDINAL_FLAG) == 0;
    if (dli.dlp.fImportByName) {
        dli.dlp.szProcName = PFromRva<PIMAGE_IMPORT_BY_NAME>(static_cast<RVA>(entry.u1.AddressOfData))->Name;
    } else {
        dli.dlp.dwOrdinal = static_cast<DWORD>(entry.u1.AddressOfData & 0xFFFF);
    }

    HMODULE hmod = nullptr;
    FARPROC pfnRet = nullptr;
    if (__pfnDliNotifyHook2 != nullptr) {
        pfnRet = __pfnDliNotifyHook2(dliStartProcessing, &dli);
        if (pfnRet != nullptr) {
            goto HookBypass;
        }
    }

    hmod = ReadSlot(idd.phmod);
    if (hmod == nullptr) {
        if (__pfnDliNotifyHook2 != nullptr) {
            hmod = reinterpret_cast<HMODULE>(__pfnDliNotifyHook2(dliNotePreLoadLibrary, &dli));
        }
        if (hmod == nullptr) {
            hmod = LoadVerified(dli.szDll, false);
        }
        if (hmod == nullptr) {
            dli.dwLastError = GetLastError();
            if (__pfnDliFailureHook2 != nullptr) {
                hmod = reinterpret_cast<HMODULE>(__pfnDliFailureHook2(dliFailLoadLib, &dli));
            }
            if (hmod == nullptr) {
                PDelayLoadInfo arguments[] = {&dli};
                RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1,
                               reinterpret_cast<ULONG_PTR*>(arguments));
                // A handler that continues may have left an address in pfnCur.
                return dli.pfnCur;
            }
        }
        // Another thread may have stored the same module meanwhile; the loader
        // gives one module per file, so then only our extra reference goes.
        const HMODULE previous = static_cast<HMODULE>(
            InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(idd.phmod), hmod));
        if (previous == hmod) {
            FreeLibrary(hmod);
        } else if (idd.pUnloadIAT != nullptr) {
            std::lock_guard<std::mutex> lock(unloadListMutex);
            unloadList.push_back(pidd);
        }
    }

    dli.hmodCur = hmod;
    if (__pfnDliNotifyHook2 != nullptr) {
        pfnRet = __pfnDliNotifyHook2(dliNotePreGetProcAddress, &dli);
    }
    if (pfnRet == nullptr) {
        // A bound table is used only with a time stamp; ours carry none, and
        // an ELF image has no PE header to match one against anyway.
        pfnRet = GetProcAddress(hmod, dli.dlp.fImportByName ? dli.dlp.szProcName
                                                            : reinterpret_cast<LPCSTR>(
                                                                  static_cast<ULONG_PTR>(dli.dlp.dwOrdinal)));
        if (pfnRet == nullptr) {
            dli.dwLastError = GetLastError();
            if (__pfnDliFailureHook2 != nullptr) {
                pfnRet = __pfnDliFailureHook2(dliFailGetProc, &dli);
            }
            if (pfnRet == nullptr) {
                PDelayLoadInfo arguments[] = {&dli};
                RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_PROC_NOT_FOUND), 0, 1,
                               reinterpret_cast<ULONG_PTR*>(arguments));
                pfnRet = dli.pfnCur;
            }
        }
    }
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(ppfnIATEntry), reinterpret_cast<PVOID>(pfnRet));

HookBypass:
    if (__pfnDliNotifyHook2 != nullptr) {
        dli.dwLastError = 0;
        dli.hmodCur = hmod;
        dli.pfnCur = pfnRet;
        __pfnDliNotifyHook2(dliNoteEndProcessing, &dli);
    }
    return pfnRet;
}

extern "C" BOOL WINAPI __FUnloadDelayLoadedDLL2(LPCSTR szDll)
{
    if (szDll == nullptr) {
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(unloadListMutex);
    const auto found = std::find_if(unloadList.begin(), unloadList.end(), [&](PCImgDelayDescr pidd) {
        return std::strcmp(PFromRva<LPCSTR>(pidd->rvaDLLName), szDll) == 0;
    });
    if (found == unloadList.end() || (*found)->rvaUnloadIAT == 0) {
        return FALSE;
    }
    const PCImgDelayDescr pidd = *found;
    const auto iat = PFromRva<PIMAGE_THUNK_DATA>(pidd->rvaIAT);
    const auto unloadIat = PFromRva<PCImgThunkData>(pidd->rvaUnloadIAT);
    const unsigned count = CountOfImports(iat);
    for (unsigned i = 0; i < count; ++i) {
        __atomic_store_n(&iat[i].u1.AddressOfData, unloadIat[i].u1.AddressOfData, __ATOMIC_SEQ_CST);
    }
    auto* slot = PFromRva<HMODULE*>(pidd->rvaHmod);
    FreeLibrary(ReadSlot(slot));
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(slot), nullptr);
    unloadList.erase(found);
    return TRUE;
}

DelayLoadModuleHandler& DelayLoadModuleHandler::GetInstance()
{
    // Constructed on first use, so its destructor joins the exit list after
    // every static of the plug-in: at dlclose it runs first.
    static DelayLoadModuleHandler instance;
    return instance;
}

void DelayLoadModuleHandler::AddModule(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    modules.push_back(path);
}

DelayLoadModuleHandler::~DelayLoadModuleHandler()
{
    try {
        std::vector<std::wstring> paths;
        {
            std::lock_guard<std::mutex> lock(mutex);
            paths = modules;
        }
        for (const auto& path : paths) {
            const HMODULE module = LoadedModule(path);
            if (module == nullptr) {
                continue;
            }
            const std::string file = ModuleFileNameA(module);
            if (file.empty()) {
                continue;
            }
            // The descriptors name the bare file: cut at the last separator,
            // '/' included, for a path on this system has no '\'.
            const auto separator = file.find_last_of("\\/");
            __FUnloadDelayLoadedDLL2(file.c_str() + (separator == std::string::npos ? 0 : separator + 1));
        }
    } catch (...) {
        // Nothing may escape at unload; what could not be unloaded stays loaded.
    }
    handlerClosed.store(true);
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::wstring>().swap(modules);
}

// Defined last so that the helper above tests them as any helper must, not
// as the constants they are here.
#ifdef _WIN32
// The toolchain's delayimp.h declares them writable.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = DelayLoadHook;
PfnDliHook __pfnDliFailureHook2 = DelayLoadHook;
}
#else
extern "C" const PfnDliHook __pfnDliNotifyHook2 = DelayLoadHook;
extern "C" const PfnDliHook __pfnDliFailureHook2 = DelayLoadHook;
#endif
