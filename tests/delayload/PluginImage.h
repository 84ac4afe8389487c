#pragma once

// A look inside a loaded plug-in's delayed-import tables, found through the
// hidden symbols in its file's symbol table.

#include <delayimp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The value of a symbol in the ELF file's .symtab.
std::optional<std::uint64_t> FindFileSymbol(const std::string& file, const std::string& name);

class DelayImports {
public:
    // The descriptor __halvex_delay_descr_<id> of the plug-in loaded from
    // file with dlopen handle; throws std::runtime_error when not found.
    DelayImports(void* handle, const std::string& file, const std::string& id);

    std::string LibraryName() const;
    std::uint32_t Attributes() const { return descriptor->grAttrs; }
    void* ModuleSlot() const;
    std::vector<std::string> Names() const;
    std::size_t IndexOf(const std::string& name) const;
    // The import address table entry and its original (the unload table).
    void* Entry(std::size_t index) const;
    void* Original(std::size_t index) const;
    std::uint64_t Bound(std::size_t index) const;
    bool IsResolved(std::size_t index) const { return Entry(index) != Original(index); }
    bool AnyResolved() const;

private:
    template <typename T>
    T At(RVA rva) const
    {
        return reinterpret_cast<T>(base + rva);
    }

    const unsigned char* base = nullptr;
    const ImgDelayDescr* descriptor = nullptr;
};

// The lines of /proc/self/maps that name text.
std::vector<std::string> MappingsOf(const std::string& text);
// How many distinct files (device and inode) the lines naming text map.
std::size_t DistinctFilesMapped(const std::string& text);
