// LoadLibraryW and its companions over the POSIX dynamic loader.
//
// Libraries loaded with a signature check are mapped from a sealed memory
// file through /proc/self/fd/N, so the loader knows them by that name. The
// table here remembers the path each was loaded by, for GetModuleFileNameW and
// GetModuleHandleW, and the file it came from, so that a second load of the
// same file, by whatever path, gives the same module.

#include "windows.h"

#include "SignedImage.h"
#include "TrustedSigningKey.h"
#include "Utf8.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Halvex::Platform::FileDescriptor;
using Halvex::Platform::FromUtf8;
using Halvex::Platform::SignedImage;
using Halvex::Platform::ToUtf8;

struct Module {
    HMODULE handle = nullptr;
    std::wstring path;            // the path it was loaded by
    dev_t device = 0;             // the file it came from, when known
    ino_t inode = 0;
    bool identified = false;
    bool verified = false;        // loaded, or found again, with the signature check
    FileDescriptor sealed;        // the memory file it was mapped from, if any
    unsigned references = 0;
    std::vector<HMODULE> dependencies;  // held while this module is held
};

// A memory file whose module the loader may still hold (another library
// depends on it). Its descriptor stays open until the loader lets go, so that
// its number, and with it the name /proc/self/fd/N, is never reused for a
// different library while the loader still knows that name.
struct LingeringImage {
    std::string loaderName;
    FileDescriptor sealed;
};

// A checked file that the loader found among the libraries the process
// already held. Finding it gave that library the name /proc/self/fd/N as
// one more of its names, for as long as it stays loaded, and the loader
// answers a later load of that name with it without opening anything. The
// descriptor therefore stays open for good: closed, its number would come
// back for another file, and loading that file would give this library.
struct HeldAlias {
    dev_t device = 0;
    ino_t inode = 0;
    FileDescriptor file;
};

// Loading runs constructors of the library, which may load libraries in turn.
std::recursive_mutex tableMutex;
std::vector<Module> modules;
std::vector<LingeringImage> lingering;
std::vector<HeldAlias> heldAliases;
std::vector<std::string> loading;  // paths being loaded, against dependency cycles

std::string ProcFdName(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

Module* FindByHandle(HMODULE handle)
{
    const auto it = std::find_if(modules.begin(), modules.end(), [&](const Module& m) { return m.handle == handle; });
    return it == modules.end() ? nullptr : &*it;
}

Module* FindByPath(const std::wstring& path)
{
    const auto it = std::find_if(modules.begin(), modules.end(), [&](const Module& m) { return m.path == path; });
    return it == modules.end() ? nullptr : &*it;
}

Module* FindByFile(dev_t device, ino_t inode)
{
    const auto it = std::find_if(modules.begin(), modules.end(), [&](const Module& m) {
        return m.identified && m.device == device && m.inode == inode;
    });
    return it == modules.end() ? nullptr : &*it;
}

bool LoaderHoldsName(const std::string& name)
{
    struct Search {
        const std::string* name;
        bool found;
    } search{&name, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name != nullptr && *s->name == info->dlpi_name) {
                s->found = true;
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

void CloseReleasedImages()
{
    lingering.erase(std::remove_if(lingering.begin(), lingering.end(),
                                   [](const LingeringImage& image) { return !LoaderHoldsName(image.loaderName); }),
                    lingering.end());
}

HMODULE Fail(DWORD code)
{
    SetLastError(code);
    return nullptr;
}

// Takes one more reference on a module found in the table.
HMODULE AddReference(Module& module)
{
    ++module.references;
    return module.handle;
}

// Records a module that the loader gave us one reference to.
HMODULE Record(HMODULE handle, std::wstring path, std::optional<std::pair<dev_t, ino_t>> file, bool verified,
               FileDescriptor sealed, std::vector<HMODULE> dependencies)
{
    if (Module* known = FindByHandle(handle)) {
        known->verified = known->verified || verified;
        // The same module by another path: the loader counted one more
        // reference, which ours stands for. Freeing the dependencies changes
        // the table, so the module is looked up again afterwards.
        ::dlclose(handle);
        for (auto it = dependencies.rbegin(); it != dependencies.rend(); ++it) {
            FreeLibrary(*it);
        }
        return AddReference(*FindByHandle(handle));
    }
    Module module;
    module.handle = handle;
    module.path = std::move(path);
    if (file) {
        module.identified = true;
        module.device = file->first;
        module.inode = file->second;
    }
    module.verified = verified;
    module.sealed = std::move(sealed);
    module.references = 1;
    module.dependencies = std::move(dependencies);
    modules.push_back(std::move(module));
    return handle;
}

std::wstring FolderOf(const std::wstring& path)
{
    const auto slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

HMODULE LoadSigned(const std::wstring& path, const std::string& narrowPath)
{
    SignedImage image;
    if (const DWORD error = Halvex::Platform::OpenSignedImage(narrowPath, HalvexTrustedSigningKey, image);
        error != ERROR_SUCCESS) {
        return Fail(error);
    }
    if (Module* known = FindByFile(image.device, image.inode)) {
        known->verified = true;  // the file it came from has just passed the check
        return AddReference(*known);
    }
    // A library the process already holds, loaded by someone else (the host
    // links the product library): the loader matches the file we checked by
    // its identity and gives that module instead of mapping it again.
    const auto alias = std::find_if(heldAliases.begin(), heldAliases.end(), [&](const HeldAlias& a) {
        return a.device == image.device && a.inode == image.inode;
    });
    const int probe = alias != heldAliases.end() ? alias->file.Get() : image.file.Get();
    if (void* held = ::dlopen(ProcFdName(probe).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        if (alias == heldAliases.end()) {
            heldAliases.push_back({image.device, image.inode, std::move(image.file)});
        }
        return Record(static_cast<HMODULE>(held), path, std::make_pair(image.device, image.inode), true,
                      FileDescriptor(), {});
    }

    // Mapped from the memory file, the library's $ORIGIN is /proc/self/fd, so
    // its same-folder dependencies would not be found. Load them first, with
    // the same check; the loader then matches them by their soname.
    std::vector<HMODULE> dependencies;
    auto releaseDependencies = [&] {
        for (auto it = dependencies.rbegin(); it != dependencies.rend(); ++it) {
            FreeLibrary(*it);
        }
    };
    const std::wstring folder = FolderOf(path);
    for (const auto& needed : image.needed) {
        if (needed.find('/') != std::string::npos) {
            continue;
        }
        const auto wideNeeded = FromUtf8(needed);
        if (!wideNeeded) {
            continue;
        }
        const std::wstring neighbour = folder + *wideNeeded;
        const auto narrowNeighbour = ToUtf8(neighbour);
        struct stat status {};
        if (!narrowNeighbour || ::lstat(narrowNeighbour->c_str(), &status) != 0) {
            continue;  // not beside it: the loader's own search finds it
        }
        if (std::find(loading.begin(), loading.end(), *narrowNeighbour) != loading.end()) {
            continue;
        }
        HMODULE dependency = LoadLibraryExW(neighbour.c_str(), nullptr, LOAD_LIBRARY_REQUIRE_SIGNED_TARGET);
        if (dependency == nullptr) {
            const DWORD error = GetLastError();
            releaseDependencies();
            return Fail(error);
        }
        dependencies.push_back(dependency);
    }

    const std::string sealedName = ProcFdName(image.sealed.Get());
    void* handle = ::dlopen(sealedName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        releaseDependencies();
        return Fail(ERROR_MOD_NOT_FOUND);
    }
    // The loader answers a name it already knows without opening the file;
    // only a module mapped from this memory file carries its name as its own.
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
        sealedName != map->l_name) {
        ::dlclose(handle);
        releaseDependencies();
        return Fail(ERROR_MOD_NOT_FOUND);
    }
    return Record(static_cast<HMODULE>(handle), path, std::make_pair(image.device, image.inode), true,
                  std::move(image.sealed), std::move(dependencies));
}

HMODULE LoadPlain(const std::wstring& path, const std::string& narrowPath)
{
    struct stat status {};
    std::optional<std::pair<dev_t, ino_t>> file;
    if (::stat(narrowPath.c_str(), &status) == 0) {
        if (Module* known = FindByFile(status.st_dev, status.st_ino)) {
            return AddReference(*known);
        }
        file = std::make_pair(status.st_dev, status.st_ino);
    }
    void* handle = ::dlopen(narrowPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return Fail(ERROR_MOD_NOT_FOUND);
    }
    return Record(static_cast<HMODULE>(handle), path, file, false, FileDescriptor(), {});
}

// Whether handle is one of the loader's modules; checked without reading
// through handle, which may be anything.
bool IsLoadedModule(HMODULE handle)
{
    void* self = ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    link_map* map = nullptr;
    if (self == nullptr || ::dlinfo(self, RTLD_DI_LINKMAP, &map) != 0) {
        return false;
    }
    for (; map != nullptr; map = map->l_next) {
        if (reinterpret_cast<HMODULE>(map) == handle) {
            return true;
        }
    }
    return false;
}

// The file that maps the address, as the kernel names it.
std::optional<std::string> MappedFileAt(const void* address)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char perms[8] = {};
        unsigned long long offset = 0;
        char device[16] = {};
        unsigned long long inode = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %llx %15s %llu %n", &start, &end, perms, &offset, device, &inode,
                        &consumed) < 6) {
            continue;
        }
        if (wanted >= start && wanted < end && consumed > 0 && line[static_cast<std::size_t>(consumed)] == '/') {
            return line.substr(static_cast<std::size_t>(consumed));
        }
    }
    return std::nullopt;
}

std::optional<std::wstring> ModulePath(HMODULE module)
{
    if (Module* known = FindByHandle(module)) {
        return known->path;
    }
    if (module == nullptr) {
        char buffer[4096];
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
            return std::nullopt;
        }
        return FromUtf8(std::string(buffer, static_cast<std::size_t>(length)));
    }
    if (!IsLoadedModule(module)) {
        return std::nullopt;
    }
    const auto* map = reinterpret_cast<const link_map*>(module);
    if (map->l_name != nullptr && map->l_name[0] == '/') {
        return FromUtf8(map->l_name);
    }
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        return ModulePath(nullptr);  // the program itself
    }
    // A relative name, as given to dlopen: ask the kernel where it lies.
    if (const auto mapped = MappedFileAt(map->l_ld)) {
        return FromUtf8(*mapped);
    }
    return std::nullopt;
}

template <typename Char>
DWORD CopyOut(const std::basic_string<Char>& text, Char* buffer, DWORD size)
{
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (text.size() < size) {
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = Char();
        return static_cast<DWORD>(text.size());
    }
    std::copy(text.begin(), text.begin() + (size - 1), buffer);
    buffer[size - 1] = Char();
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR path)
{
    return LoadLibraryExW(path, nullptr, 0);
}

HMODULE LoadLibraryExW(LPCWSTR path, HANDLE reserved, DWORD flags)
{
    if (path == nullptr || path[0] == L'\0' || reserved != nullptr ||
        (flags & ~LOAD_LIBRARY_REQUIRE_SIGNED_TARGET) != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::wstring widePath(path);
    const auto narrowPath = ToUtf8(widePath);
    if (!narrowPath) {
        return Fail(ERROR_INVALID_NAME);
    }
    const bool signedTarget = (flags & LOAD_LIBRARY_REQUIRE_SIGNED_TARGET) != 0;
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    CloseReleasedImages();
    // A module loaded without the check is checked when a load asks for it.
    if (Module* known = FindByPath(widePath); known != nullptr && (known->verified || !signedTarget)) {
        return AddReference(*known);
    }
    loading.push_back(*narrowPath);
    HMODULE handle = signedTarget ? LoadSigned(widePath, *narrowPath) : LoadPlain(widePath, *narrowPath);
    loading.pop_back();
    return handle;
}

BOOL FreeLibrary(HMODULE module)
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    Module* known = FindByHandle(module);
    if (known == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--known->references > 0) {
        return TRUE;
    }
    const auto it = modules.begin() + (known - modules.data());
    Module released = std::move(*it);
    modules.erase(it);

    ::dlclose(released.handle);
    for (auto dep = released.dependencies.rbegin(); dep != released.dependencies.rend(); ++dep) {
        FreeLibrary(*dep);
    }
    if (released.sealed.IsOpen()) {
        const int fd = released.sealed.Get();
        lingering.push_back({ProcFdName(fd), std::move(released.sealed)});
    }
    CloseReleasedImages();
    return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR path)
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    if (path == nullptr) {
        return static_cast<HMODULE>(::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD));
    }
    if (Module* known = FindByPath(path)) {
        return known->handle;
    }
    const auto narrowPath = ToUtf8(path);
    if (!narrowPath) {
        return Fail(ERROR_INVALID_NAME);
    }
    struct stat status {};
    if (::stat(narrowPath->c_str(), &status) == 0) {
        if (Module* known = FindByFile(status.st_dev, status.st_ino)) {
            return known->handle;
        }
    }
    void* handle = ::dlopen(narrowPath->c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return Fail(ERROR_MOD_NOT_FOUND);
    }
    ::dlclose(handle);  // NOLOAD still counted a reference
    return static_cast<HMODULE>(handle);
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module)
{
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    constexpr DWORD supported = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (flags != supported) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(name, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    *module = reinterpret_cast<HMODULE>(map);
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    const auto path = ModulePath(module);
    if (!path) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyOut(*path, buffer, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    std::lock_guard<std::recursive_mutex> lock(tableMutex);
    const auto path = ModulePath(module);
    const auto narrow = path ? ToUtf8(*path) : std::nullopt;
    if (!narrow) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyOut(*narrow, buffer, size);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!IsLoadedModule(module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* address = ::dlsym(module, name);
    // dlsym also searches the module's dependencies; Windows looks only at the
    // module's own exports, and so do we.
    Dl_info info{};
    link_map* owner = nullptr;
    if (address == nullptr ||
        ::dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
        reinterpret_cast<HMODULE>(owner) != module) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}
