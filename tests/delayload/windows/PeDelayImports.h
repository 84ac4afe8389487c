#pragma once

// A look inside a loaded module's delayed-import tables, found through its
// delay-import directory, as a debugger or dumpbin finds them.

#include <windows.h>

#include <delayimp.h>

#include <string>
#include <vector>

class PeDelayImports {
public:
    // The descriptor of the library named dllName in the delay-import
    // directory of module; throws std::runtime_error when there is none.
    PeDelayImports(HMODULE module, const std::string& dllName);

    // The names of every library the directory lists, in order.
    static std::vector<std::string> Libraries(HMODULE module);

    DWORD Attributes() const { return descriptor->grAttrs; }
    HMODULE ModuleSlot() const;
    std::vector<std::string> Names() const;
    std::size_t IndexOf(const std::string& name) const;
    // The import address table entry and its original (the unload table).
    void* Entry(std::size_t index) const;
    void* Original(std::size_t index) const;
    DWORD Bound(std::size_t index) const;
    bool IsResolved(std::size_t index) const { return Entry(index) != Original(index); }
    bool AnyResolved() const;

private:
    template <typename T>
    T At(RVA rva) const
    {
        return reinterpret_cast<T>(base + rva);
    }

    unsigned char* base = nullptr;
    PCImgDelayDescr descriptor = nullptr;
};
