#include "SignedLibrary.h"

#ifndef _WIN32

HMODULE LoadSignedLibrary(const std::wstring& path)
{
    // The platform's loader checks the signature over the very bytes it maps.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_REQUIRE_SIGNED_TARGET);
}

#else

#include "TrustedSigningKey.h"
#include "VerbatimPath.h"
#include "WindowsHandle.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <vector>

namespace {

using Halvex::WindowsHandle;

// Larger files are refused rather than read whole.
constexpr LONGLONG largestImage = 256LL << 20;

// The C++ runtime that every module shares lies beside the programs and is
// not the maker's to sign; the loader finds it as it finds system DLLs.
const wchar_t* const sharedRuntime[] = {L"libstdc++-6.dll", L"libgcc_s_dw2-1.dll", L"libwinpthread-1.dll"};

std::wstring WithBackslashes(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

// Opened for reading with sharing that forbids writing, deleting and
// renaming the file while the handle is open: the bytes checked through it
// stay the file's bytes until the handle is closed.
HANDLE OpenLocked(const std::wstring& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// The last-error code of a failed open, as a load reports it.
DWORD OpenError(const std::wstring& path, DWORD error)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return ERROR_BAD_EXE_FORMAT;
    }
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ERROR_MOD_NOT_FOUND;
    default:
        return error;
    }
}

bool ReadExactly(HANDLE file, unsigned char* into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 20));
        DWORD got = 0;
        if (!ReadFile(file, into + done, want, &got, nullptr) || got == 0) {
            return false;
        }
        done += got;
    }
    return true;
}

// Reads the detached signature beside the library; false when there is no
// regular file of exactly one signature's size.
bool ReadSignature(const std::wstring& path, unsigned char (&signature)[crypto_sign_BYTES])
{
    WindowsHandle file(OpenLocked(path + L".sig"));
    LARGE_INTEGER size{};
    return file.IsOpen() && GetFileType(file.Get()) == FILE_TYPE_DISK && GetFileSizeEx(file.Get(), &size) &&
           size.QuadPart == static_cast<LONGLONG>(sizeof signature) && ReadExactly(file.Get(), signature, sizeof signature);
}

template <typename T>
bool ReadAt(const std::vector<unsigned char>& bytes, std::size_t offset, T& value)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return true;
}

// The names in the import directory of a PE32 image; empty when it has none
// or is malformed (the loader then refuses it anyway).
std::vector<std::string> ImportedLibraries(const std::vector<unsigned char>& bytes)
{
    std::vector<std::string> names;
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS32 nt{};
    if (!ReadAt(bytes, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        !ReadAt(bytes, static_cast<std::size_t>(dos.e_lfanew), nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
        return names;
    }
    const std::size_t sectionTable = static_cast<std::size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                                     nt.FileHeader.SizeOfOptionalHeader;
    std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!ReadAt(bytes, sectionTable + i * sizeof(IMAGE_SECTION_HEADER), sections[i])) {
            return names;
        }
    }
    auto offsetOf = [&](DWORD rva, std::size_t& offset) {
        for (const auto& s : sections) {
            if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.SizeOfRawData) {
                offset = s.PointerToRawData + (rva - s.VirtualAddress);
                return offset < bytes.size();
            }
        }
        return false;
    };
    std::size_t at = 0;
    if (!offsetOf(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress, at)) {
        return names;
    }
    for (IMAGE_IMPORT_DESCRIPTOR descriptor{}; ReadAt(bytes, at, descriptor) && descriptor.Name != 0;
         at += sizeof descriptor) {
        std::size_t name = 0;
        if (!offsetOf(descriptor.Name, name)) {
            break;
        }
        const char* text = reinterpret_cast<const char*>(bytes.data() + name);
        names.emplace_back(text, strnlen(text, bytes.size() - name));
    }
    return names;
}

// Whether the module the loader gave is the file that was checked: the file
// its name leads to is that file (volume serial number and file index), and
// the headers it was mapped from are the bytes that were checked. The
// loader keeps one module per path, so a module it already held answers a
// load of its path even if another file has taken that path since.
bool IsModuleOf(HMODULE module, const BY_HANDLE_FILE_INFORMATION& checked, const std::vector<unsigned char>& bytes)
{
    std::vector<wchar_t> name(32768);
    const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) {
        return false;
    }
    WindowsHandle file(CreateFileW(name.data(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION loaded{};
    if (!file.IsOpen() || !GetFileInformationByHandle(file.Get(), &loaded) ||
        loaded.dwVolumeSerialNumber != checked.dwVolumeSerialNumber ||
        loaded.nFileIndexHigh != checked.nFileIndexHigh || loaded.nFileIndexLow != checked.nFileIndexLow) {
        return false;
    }
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS32 nt{};
    if (!ReadAt(bytes, 0, dos) || dos.e_lfanew < 0 || !ReadAt(bytes, static_cast<std::size_t>(dos.e_lfanew), nt) ||
        nt.OptionalHeader.SizeOfHeaders > bytes.size()) {
        return false;
    }
    // The loader writes the base it chose into the mapped header.
    std::vector<unsigned char> mapped(bytes.begin(), bytes.begin() + nt.OptionalHeader.SizeOfHeaders);
    std::memcpy(mapped.data(), module, mapped.size());
    const std::size_t imageBase = static_cast<std::size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                                  offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase);
    if (imageBase + sizeof(DWORD) <= mapped.size()) {
        std::memcpy(mapped.data() + imageBase, bytes.data() + imageBase, sizeof(DWORD));
    }
    return std::equal(mapped.begin(), mapped.end(), bytes.begin());
}

HMODULE Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

// loading: the paths whose load is under way, outermost first, so that an
// import cycle ends.
HMODULE LoadSigned(const std::wstring& windowsPath, std::vector<std::wstring>& loading)
{
    WindowsHandle file(OpenLocked(windowsPath));
    if (!file.IsOpen()) {
        return Fail(OpenError(windowsPath, GetLastError()));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.Get(), &information)) {
        return Fail(GetLastError());
    }
    if (GetFileType(file.Get()) != FILE_TYPE_DISK ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return Fail(ERROR_BAD_EXE_FORMAT);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart == 0 || size.QuadPart > largestImage) {
        return Fail(ERROR_BAD_EXE_FORMAT);
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size.QuadPart));
    if (!ReadExactly(file.Get(), bytes.data(), bytes.size())) {
        return Fail(ERROR_MOD_NOT_FOUND);
    }

    // Checked over the bytes read through the handle that keeps the file as
    // it is until the loader has mapped it.
    unsigned char signature[crypto_sign_BYTES];
    if (!ReadSignature(windowsPath, signature) || sodium_init() < 0 ||
        crypto_sign_verify_detached(signature, bytes.data(), bytes.size(), HalvexTrustedSigningKey) != 0) {
        return Fail(ERROR_INVALID_IMAGE_HASH);
    }

    // What it imports from its own folder is of the signed set: checked and
    // loaded first, the loader then takes the module it holds by that name
    // instead of searching for one.
    const std::wstring folder = windowsPath.substr(0, windowsPath.find_last_of(L'\\') + 1);
    std::vector<HMODULE> dependencies;
    auto release = [&] {
        for (auto it = dependencies.rbegin(); it != dependencies.rend(); ++it) {
            FreeLibrary(*it);
        }
    };
    loading.push_back(windowsPath);
    for (const auto& imported : ImportedLibraries(bytes)) {
        const std::wstring name(imported.begin(), imported.end());
        const std::wstring neighbour = folder + name;
        const bool shared = std::any_of(std::begin(sharedRuntime), std::end(sharedRuntime),
                                        [&](const wchar_t* runtime) { return EqualIgnoringCase(name, runtime); });
        const bool beingLoaded = std::any_of(loading.begin(), loading.end(),
                                             [&](const std::wstring& p) { return EqualIgnoringCase(p, neighbour); });
        if (shared || beingLoaded || GetFileAttributesW(neighbour.c_str()) == INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        HMODULE dependency = LoadSigned(neighbour, loading);
        if (dependency == nullptr) {
            const DWORD error = GetLastError();
            release();
            loading.pop_back();
            return Fail(error);
        }
        dependencies.push_back(dependency);
    }
    loading.pop_back();

    // Its imports are taken from the modules loaded already (the shared
    // runtime, the dependencies just checked), its own folder and the
    // system's, never from the program's folder or PATH, where another copy
    // of a library of the set may lie unchecked.
    HMODULE module = LoadLibraryExW(windowsPath.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    const DWORD error = GetLastError();
    // The module's own imports hold its dependencies now.
    release();
    if (module == nullptr) {
        return Fail(error == ERROR_SUCCESS ? ERROR_MOD_NOT_FOUND : error);
    }
    if (!IsModuleOf(module, information, bytes)) {
        FreeLibrary(module);
        return Fail(ERROR_INVALID_IMAGE_HASH);
    }
    return module;
}

}  // namespace

HMODULE LoadSignedLibrary(const std::wstring& path)
{
    std::vector<std::wstring> loading;
    return LoadSigned(Halvex::ResolveVerbatimPath(WithBackslashes(path)), loading);
}

#endif
