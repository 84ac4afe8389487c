/*
 * Reads the delayed-import tables straight from a module's mapped image, so each answer shows the
 * state at the moment of the call. The constructor picks one descriptor by exact library name; the
 * other members turn its relative addresses into pointers and walk parallel tables that share one
 * index. Nothing is written or owned, so the module must stay loaded while an object is in use.
 */
#include "PeDelayImports.h"

#include <stdexcept>

namespace {

PCImgDelayDescr FirstDescriptor(HMODULE module)
{
    const auto base = reinterpret_cast<const unsigned char*>(module);
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // The 64-bit header has its directories at another offset, so this reads 32-bit modules only.
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    if (directory.VirtualAddress == 0 || directory.Size < sizeof(ImgDelayDescr)) {
        throw std::runtime_error("the module has no delay-import directory");
    }
    return reinterpret_cast<PCImgDelayDescr>(base + directory.VirtualAddress);
}

}  // namespace

PeDelayImports::PeDelayImports(HMODULE module, const std::string& dllName)
    : base(reinterpret_cast<unsigned char*>(module))
{
    // A descriptor without a name closes the list.
    for (auto d = FirstDescriptor(module); d->rvaDLLName != 0; ++d) {
        if (dllName == At<const char*>(d->rvaDLLName)) {
            descriptor = d;
            return;
        }
    }
    throw std::runtime_error("no delay-import descriptor for " + dllName);
}

std::vector<std::string> PeDelayImports::Libraries(HMODULE module)
{
    const auto base = reinterpret_cast<const char*>(module);
    std::vector<std::string> names;
    for (auto d = FirstDescriptor(module); d->rvaDLLName != 0; ++d) {
        names.emplace_back(base + d->rvaDLLName);
    }
    return names;
}

HMODULE PeDelayImports::ModuleSlot() const
{
    // Volatile, because the delay-load helper changes the slot behind the compiler's back.
    return *At<HMODULE volatile*>(descriptor->rvaHmod);
}

std::vector<std::string> PeDelayImports::Names() const
{
    std::vector<std::string> names;
    // A zero entry ends the table. Positions here are the indexes that Entry, Original and Bound
    // take.
    for (auto entry = At<PCImgThunkData>(descriptor->rvaINT); entry->u1.AddressOfData != 0; ++entry) {
        names.emplace_back(reinterpret_cast<const char*>(At<PIMAGE_IMPORT_BY_NAME>(entry->u1.AddressOfData)->Name));
    }
    return names;
}

std::size_t PeDelayImports::IndexOf(const std::string& name) const
{
    const auto names = Names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return i;
        }
    }
    throw std::runtime_error("no import named " + name);
}

void* PeDelayImports::Entry(std::size_t index) const
{
    return reinterpret_cast<void*>(At<volatile DWORD*>(descriptor->rvaIAT)[index]);
}

void* PeDelayImports::Original(std::size_t index) const
{
    // The unload table keeps the entries' first values, so a difference from Entry means resolved.
    return reinterpret_cast<void*>(At<const DWORD*>(descriptor->rvaUnloadIAT)[index]);
}

DWORD PeDelayImports::Bound(std::size_t index) const
{
    return At<const DWORD*>(descriptor->rvaBoundIAT)[index];
}

bool PeDelayImports::AnyResolved() const
{
    for (std::size_t i = 0; i < Names().size(); ++i) {
        if (IsResolved(i)) {
            return true;
        }
    }
    return false;
}
