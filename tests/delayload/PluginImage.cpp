/*
 * Finds a delay-import descriptor that dlsym cannot see by reading the symbol table in the ELF
 * file, then adds the address at which the module was loaded. From that descriptor the methods
 * read the live tables in memory, so results change as imports are resolved. The pointers are
 * borrowed from the mapping and hold no reference to the module, so the methods may be called only
 * while it stays loaded. Two free functions read /proc/self/maps to show which files are mapped.
 */
#include "PluginImage.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

std::optional<std::uint64_t> FindFileSymbol(const std::string& file, const std::string& name)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened yields no bytes and so ends here as well, with nullopt rather
    // than an exception.
    if (bytes.size() < sizeof(Elf64_Ehdr)) {
        return std::nullopt;
    }
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    auto section = [&](unsigned i) {
        // Copied out with memcpy because the byte buffer promises no alignment for ELF structures.
        Elf64_Shdr s;
        std::memcpy(&s, bytes.data() + header.e_shoff + i * sizeof(Elf64_Shdr), sizeof s);
        return s;
    };
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_SYMTAB) {
            continue;
        }
        // For a symbol table, sh_link is the index of the section holding its names; st_name is an
        // offset into that section.
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (std::uint64_t k = 0; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, bytes.data() + symbols.sh_offset + k * sizeof(Elf64_Sym), sizeof symbol);
            if (name == bytes.data() + strings.sh_offset + symbol.st_name) {
                return symbol.st_value;
            }
        }
    }
    return std::nullopt;
}

DelayImports::DelayImports(void* handle, const std::string& file, const std::string& id)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) {
        throw std::runtime_error("not a loaded module");
    }
    const auto offset = FindFileSymbol(file, "__halvex_delay_descr_" + id);
    if (!offset) {
        throw std::runtime_error("no delay-import descriptor " + id + " in " + file);
    }
    // The symbol's value is relative to the load address: with l_addr 0x7f0000000000 and a value
    // of 0x4010, the descriptor lies at 0x7f0000004010.
    base = reinterpret_cast<const unsigned char*>(map->l_addr);
    descriptor = reinterpret_cast<const ImgDelayDescr*>(base + *offset);
}

std::string DelayImports::LibraryName() const
{
    return At<const char*>(descriptor->rvaDLLName);
}

void* DelayImports::ModuleSlot() const
{
    return __atomic_load_n(At<void* const*>(descriptor->rvaHmod), __ATOMIC_SEQ_CST);
}

std::vector<std::string> DelayImports::Names() const
{
    std::vector<std::string> names;
    // The name table has no stored length; a zero entry ends it.
    for (auto entry = At<const IMAGE_THUNK_DATA*>(descriptor->rvaINT); entry->u1.AddressOfData != 0; ++entry) {
        names.emplace_back(At<const IMAGE_IMPORT_BY_NAME*>(static_cast<RVA>(entry->u1.AddressOfData))->Name);
    }
    return names;
}

// The position found in the name table also indexes the address, unload and bound tables, which
// run in parallel.
std::size_t DelayImports::IndexOf(const std::string& name) const
{
    const auto names = Names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return i;
        }
    }
    throw std::runtime_error("no import " + name);
}

void* DelayImports::Entry(std::size_t index) const
{
    // Read atomically because a first call on another thread may be replacing the entry at that
    // moment.
    return __atomic_load_n(At<void* const*>(descriptor->rvaIAT) + index, __ATOMIC_SEQ_CST);
}

void* DelayImports::Original(std::size_t index) const
{
    return At<void* const*>(descriptor->rvaUnloadIAT)[index];
}

std::uint64_t DelayImports::Bound(std::size_t index) const
{
    return At<const std::uint64_t*>(descriptor->rvaBoundIAT)[index];
}

bool DelayImports::AnyResolved() const
{
    for (std::size_t i = 0; i < Names().size(); ++i) {
        if (IsResolved(i)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> MappingsOf(const std::string& text)
{
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> lines;
    for (std::string line; std::getline(maps, line);) {
        if (line.find(text) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// One library takes several lines, one per mapped segment, so lines are reduced to device and
// inode: two lines with 08:01 and 1234 both give "08:01:1234" and count once.
std::size_t DistinctFilesMapped(const std::string& text)
{
    std::set<std::string> files;
    for (const auto& line : MappingsOf(text)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode;
        fields >> range >> perms >> offset >> device >> inode;
        files.insert(device + ":" + inode);
    }
    return files.size();
}
