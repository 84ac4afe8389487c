// halvex-pe-delayimp-gen: the delayed imports of a 32-bit Windows DLL, for a
// module that imports it without linking it.
//
//   halvex-pe-delayimp-gen tables --library FILE.dll --id ID --asm OUT.S
//   halvex-pe-delayimp-gen directory MODULE.dll
//
// "tables" reads the functions FILE.dll exports (its export directory; an
// export whose address lies outside the executable sections is data, which a
// delayed import cannot carry, so it gets no thunk and a use of it fails to
// link) and writes OUT.S for the GNU assembler (i386, PE):
// - the ImgDelayDescr descriptor in section .didat$2 (ld gathers those of all
//   libraries into .didat, in front of the null descriptor each file also
//   puts in .didat$3), its addresses image-relative (.rva);
// - the module handle slot and the import address table (writable), the
//   import name table, the bound table (zero) and the unload table (the
//   original entries);
// - per function the import address table entry under the name that a
//   dllimport declaration calls through (__imp_ and the object-file name),
//   and a thunk of the object-file name of the export that jumps
//   through its entry, and a stub, where the entry starts out, that pushes
//   the entry's address and goes to the shared tail. The tail keeps eax, ecx
//   and edx, calls __delayLoadHelper2(descriptor, entry) (stdcall) on a
//   16-byte aligned stack and returns into the address it got, so that the
//   caller's return address and stack arguments are as the thunk found them.
//   It carries DWARF call-frame information: this toolchain unwinds C++
//   exceptions with DWARF-2 tables, and an exception thrown by the hook
//   must pass through the tail to whoever called the thunk.
// "directory" points the delay-import entry of MODULE.dll's data directory at
// its .didat section, which GNU ld does not do itself. Run it after linking
// and before signing.
// Files are rewritten only when their contents change.

#include "GeneratedFile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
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

constexpr std::uint16_t machineI386 = 0x14c;
constexpr std::uint16_t pe32Magic = 0x10b;
constexpr std::uint32_t sectionExecutable = 0x20000000;
constexpr unsigned exportDirectoryEntry = 0;
constexpr unsigned delayImportDirectoryEntry = 13;

template <typename T>
T ReadAt(const std::vector<char>& bytes, std::uint64_t offset, const std::string& what)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        throw std::runtime_error("truncated PE file (" + what + ")");
    }
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

struct Section {
    std::string name;
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t characteristics = 0;
};

// The headers of a 32-bit PE image that this tool reads.
struct PeImage {
    std::vector<char> bytes;
    std::uint32_t dataDirectoryOffset = 0;  // file offset of DataDirectory[0]
    std::uint32_t dataDirectoryCount = 0;
    std::uint32_t checkSumOffset = 0;
    std::vector<Section> sections;

    explicit PeImage(const std::string& path) : bytes(ReadFile(path))
    {
        if (ReadAt<std::uint16_t>(bytes, 0, "DOS header") != 0x5a4d) {
            throw std::runtime_error(path + " is not a PE file");
        }
        const auto pe = ReadAt<std::uint32_t>(bytes, 0x3c, "DOS header");
        if (ReadAt<std::uint32_t>(bytes, pe, "signature") != 0x00004550 ||
            ReadAt<std::uint16_t>(bytes, pe + 4, "file header") != machineI386) {
            throw std::runtime_error(path + " is not an i386 PE file");
        }
        const auto sectionCount = ReadAt<std::uint16_t>(bytes, pe + 6, "file header");
        const auto optionalSize = ReadAt<std::uint16_t>(bytes, pe + 20, "file header");
        const std::uint32_t optional = pe + 24;
        if (ReadAt<std::uint16_t>(bytes, optional, "optional header") != pe32Magic) {
            throw std::runtime_error(path + " is not a PE32 image");
        }
        checkSumOffset = optional + 64;
        dataDirectoryCount = ReadAt<std::uint32_t>(bytes, optional + 92, "optional header");
        dataDirectoryOffset = optional + 96;
        if (dataDirectoryCount > 16 || 96 + 8 * dataDirectoryCount > optionalSize) {
            throw std::runtime_error(path + " has a malformed data directory");
        }
        for (unsigned i = 0; i < sectionCount; ++i) {
            const std::uint32_t at = optional + optionalSize + 40 * i;
            char name[9] = {};
            for (unsigned c = 0; c < 8; ++c) {
                name[c] = ReadAt<char>(bytes, at + c, "section header");
            }
            sections.push_back({name, ReadAt<std::uint32_t>(bytes, at + 8, "section header"),
                                ReadAt<std::uint32_t>(bytes, at + 12, "section header"),
                                ReadAt<std::uint32_t>(bytes, at + 16, "section header"),
                                ReadAt<std::uint32_t>(bytes, at + 20, "section header"),
                                ReadAt<std::uint32_t>(bytes, at + 36, "section header")});
        }
    }

    const Section* SectionOf(std::uint32_t rva) const
    {
        for (const auto& s : sections) {
            if (rva >= s.virtualAddress && rva - s.virtualAddress < std::max(s.virtualSize, s.rawSize)) {
                return &s;
            }
        }
        return nullptr;
    }

    std::uint32_t FileOffset(std::uint32_t rva, const std::string& what) const
    {
        const Section* s = SectionOf(rva);
        if (s == nullptr || rva - s->virtualAddress >= s->rawSize) {
            throw std::runtime_error("address outside the file (" + what + ")");
        }
        return s->rawOffset + (rva - s->virtualAddress);
    }

    std::string StringAt(std::uint32_t rva, const std::string& what) const
    {
        const std::uint32_t at = FileOffset(rva, what);
        const char* text = bytes.data() + at;
        return std::string(text, strnlen(text, bytes.size() - at));
    }

    std::pair<std::uint32_t, std::uint32_t> Directory(unsigned entry) const
    {
        if (entry >= dataDirectoryCount) {
            return {0, 0};
        }
        return {ReadAt<std::uint32_t>(bytes, dataDirectoryOffset + 8 * entry, "data directory"),
                ReadAt<std::uint32_t>(bytes, dataDirectoryOffset + 8 * entry + 4, "data directory")};
    }
};

// The names of the functions the DLL exports, sorted.
std::vector<std::string> ExportedFunctions(const PeImage& image, const std::string& path)
{
    const auto [exportRva, exportSize] = image.Directory(exportDirectoryEntry);
    if (exportRva == 0) {
        return {};
    }
    const std::uint32_t directory = image.FileOffset(exportRva, "export directory");
    const auto functionCount = ReadAt<std::uint32_t>(image.bytes, directory + 20, "export directory");
    const auto nameCount = ReadAt<std::uint32_t>(image.bytes, directory + 24, "export directory");
    const auto functions = ReadAt<std::uint32_t>(image.bytes, directory + 28, "export directory");
    const auto names = ReadAt<std::uint32_t>(image.bytes, directory + 32, "export directory");
    const auto ordinals = ReadAt<std::uint32_t>(image.bytes, directory + 36, "export directory");
    std::vector<std::string> result;
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        const auto nameRva = ReadAt<std::uint32_t>(image.bytes, image.FileOffset(names + 4 * i, "names"), "names");
        const auto index =
            ReadAt<std::uint16_t>(image.bytes, image.FileOffset(ordinals + 2 * i, "ordinals"), "ordinals");
        if (index >= functionCount) {
            throw std::runtime_error("malformed export table in " + path);
        }
        const auto address =
            ReadAt<std::uint32_t>(image.bytes, image.FileOffset(functions + 4 * index, "functions"), "functions");
        // A forwarder points back into the export directory; data points
        // outside the code.
        const bool forwarded = address >= exportRva && address - exportRva < exportSize;
        const Section* section = image.SectionOf(address);
        if (forwarded || section == nullptr || (section->characteristics & sectionExecutable) == 0) {
            continue;
        }
        result.push_back(image.StringAt(nameRva, "export name"));
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

bool IsPlainName(const std::string& text)
{
    return !text.empty() && !std::isdigit(static_cast<unsigned char>(text[0])) &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' || c == '@';
           });
}

std::string AssemblySource(const std::string& dllName, const std::string& id, const std::vector<std::string>& names)
{
    const std::string p = "__halvex_delay_";
    const std::string descr = p + "descr_" + id;
    const std::string hmod = p + "hmod_" + id;
    const std::string iat = p + "iat_" + id;
    const std::string ints = p + "int_" + id;
    const std::string bound = p + "bound_" + id;
    const std::string unload = p + "unload_" + id;
    const std::string dll = p + "dllname_" + id;
    const std::string tail = p + "tail_" + id;
    auto stub = [&](std::size_t i) { return p + "stub_" + id + "_" + std::to_string(i); };
    auto name = [&](std::size_t i) { return p + "name_" + id + "_" + std::to_string(i); };
    const std::size_t count = names.size();

    std::ostringstream out;
    out << "# Delayed imports of " << dllName << ". Generated by halvex-pe-delayimp-gen; do not edit.\n\n";

    out << "\t.section .didat$2,\"dr\"\n\t.p2align 2\n" << descr << ":\n"
        << "\t.long 1\t# grAttrs: dlattrRva\n"
        << "\t.rva " << dll << "\n\t.rva " << hmod << "\n\t.rva " << iat << "\n\t.rva " << ints << "\n"
        << "\t.rva " << bound << "\n\t.rva " << unload << "\n"
        << "\t.long 0\t# dwTimeStamp: not bound\n";
    out << "\t.section .didat$3,\"dr\"\n\t.p2align 2\n\t.zero 32\t# the null descriptor that ends the directory\n\n";

    out << "\t.section .rdata$" << p << id << ",\"dr\"\n";
    out << dll << ":\n\t.asciz \"" << dllName << "\"\n";
    for (std::size_t i = 0; i < count; ++i) {
        // IMAGE_IMPORT_BY_NAME: a 16-bit hint, then the name.
        out << "\t.p2align 1\n" << name(i) << ":\n\t.short " << i << "\n\t.asciz \"" << names[i] << "\"\n";
    }
    out << "\t.p2align 2\n" << ints << ":\n";
    for (std::size_t i = 0; i < count; ++i) {
        out << "\t.rva " << name(i) << "\n";
    }
    out << "\t.long 0\n" << bound << ":\n\t.zero " << 4 * (count + 1) << "\n" << unload << ":\n";
    for (std::size_t i = 0; i < count; ++i) {
        out << "\t.long " << stub(i) << "\n";
    }
    out << "\t.long 0\n\n";

    // Each entry also carries the name a dllimport declaration calls
    // through, so that the importer may include the library's headers as
    // they stand; data has no entry, and importing it fails to link.
    out << "\t.data\n\t.p2align 2\n" << hmod << ":\n\t.long 0\n" << iat << ":\n";
    for (std::size_t i = 0; i < count; ++i) {
        out << "\t.globl __imp__" << names[i] << "\n__imp__" << names[i] << ":\n\t.long " << stub(i) << "\n";
    }
    out << "\t.long 0\n\n";

    // The thunks carry the export's object-file name (a leading underscore);
    // global for the importer's objects, exported by nobody, since the
    // importer names its exports explicitly.
    out << "\t.section .text$" << p << id << ",\"xr\"\n";
    for (std::size_t i = 0; i < count; ++i) {
        out << "\t.p2align 4\n\t.globl _" << names[i] << "\n\t.def _" << names[i] << "; .scl 2; .type 32; .endef\n_"
            << names[i] << ":\n\t.cfi_startproc\n\tjmp *" << iat << "+" << 4 * i << "\n\t.cfi_endproc\n";
        out << stub(i) << ":\n\t.cfi_startproc\n\tpushl $" << iat << "+" << 4 * i
            << "\n\t.cfi_adjust_cfa_offset 4\n\tjmp " << tail << "\n\t.cfi_endproc\n";
    }

    // Entered with the entry's address on top and the caller's return address
    // under it. The frame pointer lets the stack be aligned for the call and
    // gives the unwinder one rule for the whole body.
    out << "\t.p2align 4\n" << tail << ":\n\t.cfi_startproc\n\t.cfi_adjust_cfa_offset 4\n"
        << "\tpushl %ebp\n\t.cfi_adjust_cfa_offset 4\n\t.cfi_offset %ebp, -12\n"
        << "\tmovl %esp, %ebp\n\t.cfi_def_cfa_register %ebp\n"
        << "\tpushl %eax\n\tpushl %ecx\n\tpushl %edx\n"
        << "\tandl $-16, %esp\n\tsubl $8, %esp\n"
        << "\tpushl 4(%ebp)\n\tpushl $" << descr << "\n"
        << "\tcall ___delayLoadHelper2@8\n"
        << "\tmovl %eax, 4(%ebp)\t# the entry's place now holds where to go\n"
        << "\tmovl -12(%ebp), %edx\n\tmovl -8(%ebp), %ecx\n\tmovl -4(%ebp), %eax\n"
        << "\tmovl %ebp, %esp\n\tpopl %ebp\n\t.cfi_restore %ebp\n\t.cfi_def_cfa %esp, 8\n"
        << "\tret\n\t.cfi_endproc\n";
    return out.str();
}

// The PE checksum: a 16-bit one's-complement sum of the file with the
// checksum field counted as zero, plus the file's length.
std::uint32_t CheckSum(const std::vector<char>& bytes, std::uint32_t checkSumOffset)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        if (i == checkSumOffset || i == checkSumOffset + 2) {
            continue;
        }
        std::uint16_t word = static_cast<unsigned char>(bytes[i]);
        if (i + 1 < bytes.size()) {
            word = static_cast<std::uint16_t>(word | static_cast<unsigned char>(bytes[i + 1]) << 8);
        }
        sum += word;
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + bytes.size());
}

void SetDelayImportDirectory(const std::string& path)
{
    PeImage image(path);
    const auto didat = std::find_if(image.sections.begin(), image.sections.end(),
                                    [](const Section& s) { return s.name == ".didat"; });
    if (didat == image.sections.end()) {
        throw std::runtime_error(path + " has no .didat section");
    }
    if (image.dataDirectoryCount <= delayImportDirectoryEntry) {
        throw std::runtime_error(path + " has no delay-import entry in its data directory");
    }
    const std::uint32_t values[2] = {didat->virtualAddress, didat->virtualSize};
    const std::uint32_t at = image.dataDirectoryOffset + 8 * delayImportDirectoryEntry;
    std::memcpy(image.bytes.data() + at, values, sizeof values);
    if (ReadAt<std::uint32_t>(image.bytes, image.checkSumOffset, "checksum") != 0) {
        const std::uint32_t sum = CheckSum(image.bytes, image.checkSumOffset);
        std::memcpy(image.bytes.data() + image.checkSumOffset, &sum, sizeof sum);
    }
    WriteIfChanged(path, std::string(image.bytes.begin(), image.bytes.end()));
}

int Usage()
{
    std::cerr << "usage: halvex-pe-delayimp-gen tables --library FILE.dll --id ID --asm OUT.S\n"
                 "       halvex-pe-delayimp-gen directory MODULE.dll\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    try {
        if (command == "directory" && argc == 3) {
            SetDelayImportDirectory(argv[2]);
            return 0;
        }
        if (command != "tables" || argc % 2 != 0) {
            return Usage();
        }
        std::map<std::string, std::string> options;
        for (int i = 2; i + 1 < argc; i += 2) {
            options[argv[i]] = argv[i + 1];
        }
        for (const char* required : {"--library", "--id", "--asm"}) {
            if (options.count(required) == 0) {
                return Usage();
            }
        }
        const std::string& library = options["--library"];
        const std::string& id = options["--id"];
        if (!IsPlainName(id) || id.find('@') != std::string::npos) {
            throw std::runtime_error("--id is not a plain symbol name: " + id);
        }
        const std::string dllName = library.substr(library.find_last_of("/\\") + 1);
        if (dllName.empty() || dllName.find_first_of("\"\n") != std::string::npos) {
            throw std::runtime_error("unusable library name: " + dllName);
        }
        const PeImage image(library);
        const std::vector<std::string> names = ExportedFunctions(image, library);
        if (names.empty()) {
            throw std::runtime_error(library + " exports no functions");
        }
        for (const auto& n : names) {
            if (!IsPlainName(n)) {
                throw std::runtime_error("exported symbol is not a plain symbol name: " + n);
            }
        }
        WriteIfChanged(options["--asm"], AssemblySource(dllName, id, names));
    } catch (const std::exception& error) {
        std::cerr << "halvex-pe-delayimp-gen: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
