#include "SignedImage.h"

#include "CheckedImages.h"

#include <elf.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace Halvex::Platform {

namespace {

constexpr mode_t writableByOthers = S_IWGRP | S_IWOTH;

DWORD OpenErrorCode(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_MOD_NOT_FOUND;
    case ELOOP:  // a symbolic link, refused by O_NOFOLLOW
    case ENXIO:  // a socket or a device without a reader
        return ERROR_BAD_EXE_FORMAT;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_MOD_NOT_FOUND;
    }
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies everything readable from source into target; false on any error.
bool CopyAll(int source, int target)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(target, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += put;
        }
    }
}

// Reads the detached signature beside the library; false when there is no
// regular file of exactly one signature's size.
bool ReadSignature(const std::string& path, unsigned char (&signature)[crypto_sign_BYTES])
{
    FileDescriptor file(::open((path + ".sig").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.IsOpen()) {
        return false;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size != static_cast<off_t>(crypto_sign_BYTES)) {
        return false;
    }
    std::size_t done = 0;
    while (done < sizeof signature) {
        const ssize_t got = ::read(file.Get(), signature + done, sizeof signature - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

class Mapping {
public:
    Mapping(int fd, std::size_t length)
        : size(length), address(::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0))
    {
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping()
    {
        if (address != MAP_FAILED) {
            ::munmap(address, size);
        }
    }
    bool IsValid() const { return address != MAP_FAILED; }
    const unsigned char* Bytes() const { return static_cast<const unsigned char*>(address); }

private:
    std::size_t size;
    void* address;
};

// Whether bytes hold every part of the ELF image that its headers say lies
// in the file: the program headers, each loaded segment, the section headers.
// A file that is not ELF at all is left to its signature check.
bool IsWholeImage(const unsigned char* bytes, std::size_t size)
{
    Elf64_Ehdr header;
    if (size < sizeof header) {
        return false;
    }
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_phentsize != sizeof(Elf64_Phdr)) {
        return true;
    }
    auto fits = [size](std::uint64_t offset, std::uint64_t length) {
        return offset <= size && length <= size - offset;
    };
    if (!fits(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr)) ||
        (header.e_shoff != 0 && !fits(header.e_shoff, std::uint64_t{header.e_shnum} * header.e_shentsize))) {
        return false;
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, bytes + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD && !fits(segment.p_offset, segment.p_filesz)) {
            return false;
        }
    }
    return true;
}

}  // namespace

DWORD OpenSignedImage(const std::string& path, const unsigned char* key, SignedImage& image)
{
    // O_NONBLOCK keeps a FIFO planted in the library's place from blocking us.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.IsOpen()) {
        return OpenErrorCode(errno);
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        return OpenErrorCode(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    if ((status.st_mode & writableByOthers) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    {
        FileDescriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat folderStatus {};
        if (!folder.IsOpen() || ::fstat(folder.Get(), &folderStatus) != 0) {
            return OpenErrorCode(errno);
        }
        if ((folderStatus.st_mode & writableByOthers) != 0) {
            return ERROR_ACCESS_DENIED;
        }
    }

    // The memory file's name lets any module of this process that finds the
    // library loaded find the file it came from, through the descriptor
    // kept open with it (see ImageOrigin in Loader.cpp).
    // Its file name last, for a person reading /proc/self/maps, cut to what
    // a memory file's name may hold.
    constexpr std::size_t longestName = 249;
    std::string name = "halvex-image:" + std::to_string(file.Get()) + ":" +
                       std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
                       std::to_string(static_cast<unsigned long long>(status.st_ino)) + ":" +
                       path.substr(path.find_last_of('/') + 1);
    name.resize(std::min(name.size(), longestName));
    FileDescriptor sealed(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!sealed.IsOpen()) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (::fcntl(file.Get(), F_SETFL, 0) != 0 || !CopyAll(file.Get(), sealed.Get())) {
        return ERROR_MOD_NOT_FOUND;
    }
    if (::fcntl(sealed.Get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    struct stat sealedStatus {};
    if (::fstat(sealed.Get(), &sealedStatus) != 0) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    const auto size = static_cast<std::size_t>(sealedStatus.st_size);
    if (size == 0) {
        return ERROR_HANDLE_EOF;
    }
    {
        Mapping bytes(sealed.Get(), size);
        if (!bytes.IsValid()) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        // Told apart from a changed file, so that the refusal can say so: a
        // library cut short would fail its signature just the same.
        if (!IsWholeImage(bytes.Bytes(), size)) {
            return ERROR_HANDLE_EOF;
        }
    }

    // The signature is checked over the sealed bytes, the very ones the
    // loader will map, not over the file, which may change meanwhile.
    if (const DWORD error = CheckSealedImage(sealed.Get(), path, key, image.needed); error != ERROR_SUCCESS) {
        return error;
    }
    image.identity = FileIdentity::Of(status);
    image.file = std::move(file);
    image.sealed = std::move(sealed);
    return ERROR_SUCCESS;
}

bool IsSealedImage(int fd)
{
    constexpr int wanted = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
    const int seals = ::fcntl(fd, F_GET_SEALS);
    return seals >= 0 && (seals & wanted) == wanted;
}

DWORD CheckSealedImage(int fd, const std::string& path, const unsigned char* key, std::vector<std::string>& needed)
{
    unsigned char signature[crypto_sign_BYTES];
    struct stat status {};
    if (!IsSealedImage(fd) || ::fstat(fd, &status) != 0 || status.st_size <= 0 || !ReadSignature(path, signature)) {
        return ERROR_INVALID_IMAGE_HASH;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    Mapping bytes(fd, size);
    if (!bytes.IsValid()) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (!CheckedImages::Passed(fd, signature, key)) {
        if (sodium_init() < 0 || crypto_sign_verify_detached(signature, bytes.Bytes(), size, key) != 0) {
            return ERROR_INVALID_IMAGE_HASH;
        }
        CheckedImages::RecordPassed(fd, signature, key);
    }
    needed = NeededLibraries(bytes.Bytes(), size);
    return ERROR_SUCCESS;
}

std::vector<std::string> NeededLibraries(const unsigned char* bytes, std::size_t size)
{
    std::vector<std::string> needed;
    Elf64_Ehdr header;
    if (size < sizeof header) {
        return needed;
    }
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phoff > size ||
        (size - header.e_phoff) / sizeof(Elf64_Phdr) < header.e_phnum) {
        return needed;
    }
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    std::memcpy(segments.data(), bytes + header.e_phoff, segments.size() * sizeof(Elf64_Phdr));

    // The string table is named by its address; find where it lies in the file.
    auto fileOffset = [&](Elf64_Addr address, Elf64_Off& offset) {
        for (const auto& segment : segments) {
            if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
                address - segment.p_vaddr < segment.p_filesz) {
                offset = segment.p_offset + (address - segment.p_vaddr);
                return offset < size;
            }
        }
        return false;
    };

    for (const auto& segment : segments) {
        if (segment.p_type != PT_DYNAMIC || segment.p_offset > size || segment.p_filesz > size - segment.p_offset) {
            continue;
        }
        const std::size_t count = segment.p_filesz / sizeof(Elf64_Dyn);
        std::vector<Elf64_Dyn> entries(count);
        std::memcpy(entries.data(), bytes + segment.p_offset, count * sizeof(Elf64_Dyn));
        Elf64_Addr stringTable = 0;
        Elf64_Xword stringTableSize = 0;
        for (const auto& entry : entries) {
            if (entry.d_tag == DT_STRTAB) {
                stringTable = entry.d_un.d_ptr;
            } else if (entry.d_tag == DT_STRSZ) {
                stringTableSize = entry.d_un.d_val;
            }
        }
        Elf64_Off strings = 0;
        if (stringTable == 0 || !fileOffset(stringTable, strings) || stringTableSize > size - strings) {
            return needed;
        }
        for (const auto& entry : entries) {
            if (entry.d_tag == DT_NULL) {
                break;
            }
            if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= stringTableSize) {
                continue;
            }
            const char* name = reinterpret_cast<const char*>(bytes + strings + entry.d_un.d_val);
            const std::size_t length = strnlen(name, stringTableSize - entry.d_un.d_val);
            needed.emplace_back(name, length);
        }
        break;
    }
    return needed;
}

}  // namespace Halvex::Platform
