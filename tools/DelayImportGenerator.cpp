// halvex-delayimp-gen: writes the delayed-import tables of one shared library
// for a module that imports it without linking it.
//
//   halvex-delayimp-gen --library FILE --name DLLNAME --id ID --asm OUT.S --script OUT.ld
//
// From the functions FILE exports (its dynamic symbol table: defined global
// or weak functions of default visibility) it writes
// - OUT.S: for every function a hidden trampoline of the same name that jumps
//   through its import address table entry; the entries start out at stubs
//   that save the argument registers, call __delayLoadHelper2(descriptor,
//   entry) and jump to the address it returns; the module handle slot, the
//   import address table (writable), the bound and unload tables and the
//   import names;
// - OUT.ld: a linker script fragment holding the ImgDelayDescr descriptor and
//   the import name table. Their entries are addresses relative to the image
//   base, which only the linker knows; x86-64 has no relocation for
//   "symbol minus image base", so the linker computes them as data.
// Files are rewritten only when their contents change.

#include "GeneratedFile.h"

#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Halvex::Tools::ReadFile;
using Halvex::Tools::WriteIfChanged;

// Save area of the stub tail: xmm0-7 then rdi, rsi, rdx, rcx, r8, r9, rax.
// Entered with the caller's return address on top (rsp = 8 mod 16), so 184
// bytes leave the stack 16-byte aligned for the call.
constexpr int saveAreaSize = 8 * 16 + 7 * 8;
static_assert((saveAreaSize + 8) % 16 == 0, "the helper must be called with an aligned stack");

template <typename T>
T ReadAt(const std::vector<char>& bytes, std::uint64_t offset, const std::string& what)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        throw std::runtime_error("truncated ELF file (" + what + ")");
    }
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The functions the library exports, sorted and without duplicates.
std::vector<std::string> ExportedFunctions(const std::string& path)
{
    const std::vector<char> bytes = ReadFile(path);
    const auto header = ReadAt<Elf64_Ehdr>(bytes, 0, "header");
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_machine != EM_X86_64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        throw std::runtime_error(path + " is not an x86-64 ELF file");
    }
    std::vector<Elf64_Shdr> sections;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        sections.push_back(ReadAt<Elf64_Shdr>(bytes, header.e_shoff + i * sizeof(Elf64_Shdr), "section header"));
    }
    std::vector<std::string> names;
    for (const auto& section : sections) {
        if (section.sh_type != SHT_DYNSYM) {
            continue;
        }
        if (section.sh_link >= sections.size() || section.sh_entsize != sizeof(Elf64_Sym)) {
            throw std::runtime_error("malformed dynamic symbol table in " + path);
        }
        const auto& strings = sections[section.sh_link];
        for (std::uint64_t i = 1; i < section.sh_size / sizeof(Elf64_Sym); ++i) {
            const auto symbol = ReadAt<Elf64_Sym>(bytes, section.sh_offset + i * sizeof(Elf64_Sym), "symbol");
            const unsigned type = ELF64_ST_TYPE(symbol.st_info);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            if (type != STT_FUNC || (binding != STB_GLOBAL && binding != STB_WEAK) || symbol.st_shndx == SHN_UNDEF ||
                ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) {
                continue;
            }
            if (symbol.st_name >= strings.sh_size) {
                throw std::runtime_error("malformed symbol name in " + path);
            }
            const std::uint64_t at = strings.sh_offset + symbol.st_name;
            if (at >= bytes.size()) {
                throw std::runtime_error("truncated ELF file (strings)");
            }
            const char* name = bytes.data() + at;
            const std::string text(name, strnlen(name, bytes.size() - at));
            if (text == "_init" || text == "_fini") {
                continue;
            }
            names.push_back(text);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void CheckIdentifier(const std::string& text, const std::string& what)
{
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0])) ||
        !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$';
        })) {
        throw std::runtime_error(what + " is not a plain symbol name: " + text);
    }
}

std::string AssemblySource(const std::string& dllName, const std::string& id, const std::vector<std::string>& names)
{
    const std::string p = "__halvex_delay_";
    const std::string descr = p + "descr_" + id;
    const std::string hmod = p + "hmod_" + id;
    const std::string iat = p + "iat_" + id;
    const std::string bound = p + "bound_" + id;
    const std::string unload = p + "unload_" + id;
    const std::string dll = p + "dllname_" + id;
    const std::string tail = p + "tail_" + id;
    auto stub = [&](std::size_t i) { return p + "stub_" + id + "_" + std::to_string(i); };
    auto name = [&](std::size_t i) { return p + "name_" + id + "_" + std::to_string(i); };
    auto global = [](std::ostringstream& out, const std::string& symbol) {
        out << "\t.globl " << symbol << "\n\t.hidden " << symbol << "\n";
    };

    std::ostringstream out;
    out << "# Delayed imports of " << dllName << ". Generated by halvex-delayimp-gen; do not edit.\n\n";

    out << "\t.section .rodata." << p << id << ",\"a\",@progbits\n";
    global(out, dll);
    out << dll << ":\n\t.asciz \"" << dllName << "\"\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // IMAGE_IMPORT_BY_NAME: a 16-bit hint, then the name.
        out << "\t.p2align 1\n";
        global(out, name(i));
        out << name(i) << ":\n\t.short " << i << "\n\t.asciz \"" << names[i] << "\"\n";
    }
    out << "\t.p2align 3\n";
    global(out, bound);
    out << bound << ":\n\t.zero " << 8 * (names.size() + 1) << "\n\n";

    out << "\t.data\n\t.p2align 3\n";
    global(out, hmod);
    out << hmod << ":\n\t.quad 0\n";
    global(out, iat);
    out << iat << ":\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        out << "\t.quad " << stub(i) << "\n";
    }
    out << "\t.quad 0\n\n";

    out << "\t.section .data.rel.ro." << p << id << ",\"aw\",@progbits\n\t.p2align 3\n";
    global(out, unload);
    out << unload << ":\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        out << "\t.quad " << stub(i) << "\n";
    }
    out << "\t.quad 0\n\n";

    out << "\t.text\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        out << "\t.p2align 4\n";
        global(out, names[i]);
        out << "\t.type " << names[i] << ", @function\n"
            << names[i] << ":\n\t.cfi_startproc\n\tjmp *" << iat << "+" << 8 * i << "(%rip)\n\t.cfi_endproc\n"
            << "\t.size " << names[i] << ", .-" << names[i] << "\n";
        out << "\t.type " << stub(i) << ", @function\n"
            << stub(i) << ":\n\t.cfi_startproc\n\tleaq " << iat << "+" << 8 * i << "(%rip), %r11\n\tjmp " << tail
            << "\n\t.cfi_endproc\n\t.size " << stub(i) << ", .-" << stub(i) << "\n";
    }

    // The shared tail of the stubs. %r11 holds the entry being resolved; it is
    // the one scratch register that carries no argument. %al is saved with
    // %rax for variadic callees. The CFI lets an exception thrown by the
    // helper unwind through here to whoever made the call.
    out << "\t.p2align 4\n\t.type " << tail << ", @function\n" << tail << ":\n\t.cfi_startproc\n";
    out << "\tsubq $" << saveAreaSize << ", %rsp\n\t.cfi_adjust_cfa_offset " << saveAreaSize << "\n";
    for (int x = 0; x < 8; ++x) {
        out << "\tmovups %xmm" << x << ", " << 16 * x << "(%rsp)\n";
    }
    const char* registers[] = {"rdi", "rsi", "rdx", "rcx", "r8", "r9", "rax"};
    for (int r = 0; r < 7; ++r) {
        out << "\tmovq %" << registers[r] << ", " << 128 + 8 * r << "(%rsp)\n";
    }
    out << "\tmovq %r11, %rsi\n\tleaq " << descr << "(%rip), %rdi\n\tcall __delayLoadHelper2@PLT\n"
        << "\tmovq %rax, %r11\n";
    for (int x = 0; x < 8; ++x) {
        out << "\tmovups " << 16 * x << "(%rsp), %xmm" << x << "\n";
    }
    for (int r = 0; r < 7; ++r) {
        out << "\tmovq " << 128 + 8 * r << "(%rsp), %" << registers[r] << "\n";
    }
    out << "\taddq $" << saveAreaSize << ", %rsp\n\t.cfi_adjust_cfa_offset -" << saveAreaSize << "\n"
        << "\tjmp *%r11\n\t.cfi_endproc\n\t.size " << tail << ", .-" << tail << "\n\n";
    out << "\t.section .note.GNU-stack,\"\",@progbits\n";
    return out.str();
}

std::string LinkerScript(const std::string& dllName, const std::string& id, const std::vector<std::string>& names)
{
    const std::string p = "__halvex_delay_";
    const std::string base = "SEGMENT_START(\"text-segment\", 0)";  // where the ELF header lies
    auto rva = [&](const std::string& symbol) { return "ABSOLUTE(" + symbol + ") - " + base; };
    std::ostringstream out;
    out << "/* Delay-import descriptor of " << dllName << ". Generated by halvex-delayimp-gen; do not edit. */\n"
        << "SECTIONS\n{\n  .halvex.delay." << id << " : ALIGN(8)\n  {\n"
        << "    HIDDEN(" << p << "descr_" << id << " = .);\n"
        << "    LONG(1)  /* grAttrs: dlattrRva */\n"
        << "    LONG(" << rva(p + "dllname_" + id) << ")\n"
        << "    LONG(" << rva(p + "hmod_" + id) << ")\n"
        << "    LONG(" << rva(p + "iat_" + id) << ")\n"
        << "    LONG(" << rva(p + "int_" + id) << ")\n"
        << "    LONG(" << rva(p + "bound_" + id) << ")\n"
        << "    LONG(" << rva(p + "unload_" + id) << ")\n"
        << "    LONG(0)  /* dwTimeStamp: not bound */\n"
        << "    HIDDEN(" << p << "int_" << id << " = .);\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        out << "    QUAD(" << rva(p + "name_" + id + "_" + std::to_string(i)) << ")\n";
    }
    out << "    QUAD(0)\n  }\n}\nINSERT AFTER .rodata;\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) {
        options[argv[i]] = argv[i + 1];
    }
    for (const char* required : {"--library", "--name", "--id", "--asm", "--script"}) {
        if (options.count(required) == 0 || argc % 2 == 0) {
            std::cerr << "usage: halvex-delayimp-gen --library FILE --name DLLNAME --id ID --asm OUT.S "
                         "--script OUT.ld\n";
            return 2;
        }
    }
    try {
        const std::string& dllName = options["--name"];
        const std::string& id = options["--id"];
        CheckIdentifier(id, "--id");
        if (dllName.empty() || dllName.find_first_of("\"\\\n") != std::string::npos) {
            throw std::runtime_error("unusable library name: " + dllName);
        }
        const std::vector<std::string> names = ExportedFunctions(options["--library"]);
        if (names.empty()) {
            throw std::runtime_error(options["--library"] + " exports no functions");
        }
        for (const auto& n : names) {
            CheckIdentifier(n, "exported symbol");
        }
        WriteIfChanged(options["--asm"], AssemblySource(dllName, id, names));
        WriteIfChanged(options["--script"], LinkerScript(dllName, id, names));
    } catch (const std::exception& error) {
        std::cerr << "halvex-delayimp-gen: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
