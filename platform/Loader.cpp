// LoadLibraryW and its companions over the POSIX dynamic loader.
//
// Libraries loaded with a signature check are mapped from a sealed memory
// file through /proc/self/fd/N, so the loader knows them by that name. The
// table here remembers the path each was loaded by, for GetModuleFileNameW and
// GetModuleHandleW, and the file it came from, so that a second load of the
// same file, by whatever path, gives the same module.
//
// Every module that links this layer holds a table of its own (its symbols
// are hidden): the host's and the plug-in's. A library that another table, or
// the system loader, brought into the process is therefore found through the
// loader's own list, by name, and checked before it is given out (a check
// that another table made of the same sealed memory file, with the same
// signature, is taken: see CheckedImages.h).

#include "windows.h"

#include "FileDescriptor.h"
#include "FileIdentity.h"
#include "SignedImage.h"
#include "SignedLibraries.h"
#include "TrustedSigningKey.h"
#include "Utf8.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using Halvex::FileDescriptor;
using Halvex::Platform::FileIdentity;
using Halvex::Platform::PathFromSystem;
using Halvex::Platform::PathToSystem;
using Halvex::Platform::SignedImage;

struct Module {
    HMODULE handle = nullptr;
    std::wstring path;                  // the path it was loaded by
    std::optional<FileIdentity> file;   // the file it came from, when known
    bool verified = false;              // loaded, or found again, with the signature check
    FileDescriptor origin;              // the checked file, while its memory file names it
    FileDescriptor sealed;              // the memory file it was mapped from, if any
    unsigned references = 0;
    std::vector<HMODULE> dependencies;  // held while this module is held
};

// A memory file whose module the loader may still hold (another library
// depends on it). Its descriptors stay open until the loader lets go, so that
// the number in the name /proc/self/fd/N is never reused for a different
// library while the loader still knows that name, and the file it came from
// can still be told (ImageOrigin).
struct LingeringImage {
    std::string loaderName;
    FileDescriptor origin;
    FileDescriptor sealed;
};

std::string ProcFdName(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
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

// The modules this layer loaded in this module of the process, with their
// references. Loading runs constructors of the library, which may load
// libraries in turn: the lock is recursive.
class ModuleTable {
public:
    std::recursive_mutex mutex;

    Module* ByHandle(HMODULE handle) { return Find([&](const Module& m) { return m.handle == handle; }); }
    Module* ByPath(const std::wstring& path) { return Find([&](const Module& m) { return m.path == path; }); }
    Module* ByFile(const FileIdentity& file)
    {
        return Find([&](const Module& m) { return m.file && *m.file == file; });
    }

    // Takes one more reference on a module of the table.
    static HMODULE AddReference(Module& module)
    {
        ++module.references;
        return module.handle;
    }

    // Records a module that the loader gave one reference to. The same
    // module by another path: the loader counted one more reference, which
    // ours stands for.
    HMODULE Record(Module module);

    // Drops one reference; the last one unloads the module and then the
    // libraries it held. FALSE for a handle the table does not know.
    BOOL Release(HMODULE handle);

    // Paths being loaded, against dependency cycles.
    std::vector<std::string> loading;

private:
    template <typename Predicate>
    Module* Find(Predicate predicate)
    {
        const auto it = std::find_if(modules.begin(), modules.end(), predicate);
        return it == modules.end() ? nullptr : &*it;
    }
    void CloseReleasedImages()
    {
        lingering.erase(std::remove_if(lingering.begin(), lingering.end(),
                                       [](const LingeringImage& image) { return !LoaderHoldsName(image.loaderName); }),
                        lingering.end());
    }

    std::vector<Module> modules;
    std::vector<LingeringImage> lingering;
};

// Made on the first load, so that it outlives every user made after it: the
// unload handler of delay-loading, made on the first verified load, frees
// its libraries at exit before the table goes.
ModuleTable& Table()
{
    static ModuleTable table;
    return table;
}

// Releases what was taken, the last taken first.
void ReleaseAll(std::vector<HMODULE>& handles)
{
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        Table().Release(*it);
    }
    handles.clear();
}

HMODULE ModuleTable::Record(Module module)
{
    if (Module* known = ByHandle(module.handle)) {
        known->verified = known->verified || module.verified;
        ::dlclose(module.handle);
        ReleaseAll(module.dependencies);
        // Releasing may have changed the table: look the module up again.
        return AddReference(*ByHandle(module.handle));
    }
    module.references = 1;
    modules.push_back(std::move(module));
    return modules.back().handle;
}

BOOL ModuleTable::Release(HMODULE handle)
{
    Module* known = ByHandle(handle);
    if (known == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--known->references > 0) {
        return TRUE;
    }
    Module released = std::move(*known);
    modules.erase(modules.begin() + (known - modules.data()));

    ::dlclose(released.handle);
    ReleaseAll(released.dependencies);
    if (released.sealed.IsOpen()) {
        const int fd = released.sealed.Get();
        lingering.push_back({ProcFdName(fd), std::move(released.origin), std::move(released.sealed)});
    }
    CloseReleasedImages();
    return TRUE;
}

HMODULE Fail(DWORD code)
{
    SetLastError(code);
    return nullptr;
}

std::wstring FolderOf(const std::wstring& path)
{
    const auto slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsOfSignedSet(const std::string& file)
{
    for (const char* const* name = HalvexSignedLibraries; *name != nullptr; ++name) {
        if (file == *name) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> ReadLink(const std::string& path)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The file whose checked bytes the sealed memory file fd holds, as the kernel
// names it now: its memory file's name gives the descriptor of that file,
// which the table that loaded it keeps open (see OpenSignedImage).
std::optional<std::string> ImageOrigin(int fd)
{
    const auto name = ReadLink(ProcFdName(fd));
    int origin = -1;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (!name || std::sscanf(name->c_str(), "/memfd:halvex-image:%d:%llu:%llu", &origin, &device, &inode) != 3) {
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(origin, &status) != 0 || !S_ISREG(status.st_mode) ||
        FileIdentity::Of(status) != FileIdentity{static_cast<dev_t>(device), static_cast<ino_t>(inode)}) {
        return std::nullopt;
    }
    auto path = ReadLink(ProcFdName(origin));
    const std::string deleted = " (deleted)";
    if (path && path->size() > deleted.size() && path->compare(path->size() - deleted.size(), deleted.size(), deleted) == 0) {
        path->resize(path->size() - deleted.size());
    }
    return path;
}

// The descriptor N of a name /proc/self/fd/N, or -1.
int ProcFdNumber(const std::string& name)
{
    const std::string prefix = "/proc/self/fd/";
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos || name.size() > prefix.size() + 9) {
        return -1;
    }
    return std::stoi(name.substr(prefix.size()));
}

// The file that maps the address, as the kernel names and identifies it.
struct Mapped {
    std::string path;
    FileIdentity file;
};

std::optional<Mapped> MappedFileAt(const void* address)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char perms[8] = {};
        unsigned long long offset = 0;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long inode = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %llx %x:%x %llu %n", &start, &end, perms, &offset, &major, &minor,
                        &inode, &consumed) < 7 ||
            wanted < start || wanted >= end) {
            continue;
        }
        Mapped mapped;
        mapped.file = {makedev(major, minor), static_cast<ino_t>(inode)};
        if (consumed > 0 && static_cast<std::size_t>(consumed) < line.size()) {
            mapped.path = line.substr(static_cast<std::size_t>(consumed));
        }
        return mapped;
    }
    return std::nullopt;
}

// A library in the loader's list, found by the name a library that needs it
// would ask for.
struct LoadedImage {
    std::string loaderName;     // the name the loader knows it by
    std::uintptr_t base = 0;    // its load address, l_addr
    const void* dynamic = nullptr;
};

std::string SonameOf(const dl_phdr_info& info, const void* dynamic)
{
    const auto* entry = static_cast<const ElfW(Dyn)*>(dynamic);
    std::uintptr_t strings = 0;
    std::uintptr_t soname = 0;
    bool hasSoname = false;
    for (; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_STRTAB) {
            strings = entry->d_un.d_ptr;
        } else if (entry->d_tag == DT_SONAME) {
            soname = entry->d_un.d_val;
            hasSoname = true;
        }
    }
    if (!hasSoname || strings == 0) {
        return {};
    }
    // The loader makes these addresses absolute where the dynamic section is
    // writable; a read-only one (the vDSO's) keeps them relative.
    if (strings < info.dlpi_addr) {
        strings += info.dlpi_addr;
    }
    return reinterpret_cast<const char*>(strings + soname);
}

// The libraries the loader holds under file as their soname (or, without
// one, as the last part of their name), in the loader's order: the first is
// the one a library that needs file is bound to.
std::vector<LoadedImage> LoadedImagesNamed(const std::string& file)
{
    struct Search {
        const std::string* file;
        std::vector<LoadedImage> found;
    } search{&file, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
                return 0;
            }
            const void* dynamic = nullptr;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
                    dynamic = reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                }
            }
            if (dynamic == nullptr) {
                return 0;
            }
            const std::string soname = SonameOf(*info, dynamic);
            const std::string name = info->dlpi_name;
            if ((soname.empty() ? BaseName(name) : soname) == *s->file) {
                s->found.push_back({name, info->dlpi_addr, dynamic});
            }
            return 0;
        },
        &search);
    return search.found;
}

std::uintptr_t BaseOf(HMODULE module)
{
    return reinterpret_cast<const link_map*>(module)->l_addr;
}

HMODULE LoadSigned(const std::wstring& path, const std::string& narrowPath);

// Loads the libraries of the signed set among needed from folder, checked,
// into dependencies, and makes sure that each is the library of its name the
// loader binds to. ERROR_SUCCESS, or the code of the first failure with
// nothing held.
DWORD LoadDependencies(const std::vector<std::string>& needed, const std::wstring& folder,
                       std::vector<HMODULE>& dependencies)
{
    for (const auto& name : needed) {
        if (name.find('/') != std::string::npos || !IsOfSignedSet(name)) {
            continue;  // not ours: the loader's own search finds it
        }
        const std::wstring neighbour = folder + PathFromSystem(name);
        const auto narrowNeighbour = PathToSystem(neighbour);
        auto& loading = Table().loading;
        if (!narrowNeighbour || std::find(loading.begin(), loading.end(), *narrowNeighbour) != loading.end()) {
            continue;
        }
        // Never from the loader's search path, so the environment cannot
        // choose it: missing here, the load fails.
        HMODULE dependency = LoadLibraryExW(neighbour.c_str(), nullptr, LOAD_LIBRARY_REQUIRE_SIGNED_TARGET);
        if (dependency == nullptr) {
            const DWORD error = GetLastError();
            ReleaseAll(dependencies);
            return error;
        }
        dependencies.push_back(dependency);
        const auto named = LoadedImagesNamed(name);
        if (named.empty() || named.front().base != BaseOf(dependency)) {
            ReleaseAll(dependencies);
            return ERROR_ALREADY_EXISTS;
        }
    }
    return ERROR_SUCCESS;
}

// A library of the wanted name that the process already holds, given for
// path only if what it was mapped from is what path's signature signs: a
// sealed memory file (loaded by another module's table) whose bytes carry the
// signature, or path's own file, checked now. What it was bound to of the
// signed set must pass the same way.
HMODULE AcceptLoaded(const LoadedImage& loaded, const std::wstring& path, const std::string& narrowPath)
{
    const auto mapped = MappedFileAt(loaded.dynamic);
    if (!mapped) {
        return Fail(ERROR_ALREADY_EXISTS);
    }
    std::vector<std::string> needed;
    const int fd = ProcFdNumber(loaded.loaderName);
    struct stat status {};
    if (fd >= 0 && Halvex::Platform::IsSealedImage(fd) && ::fstat(fd, &status) == 0 &&
        FileIdentity::Of(status) == mapped->file) {
        if (const DWORD error = Halvex::Platform::CheckSealedImage(fd, narrowPath, HalvexTrustedSigningKey, needed);
            error != ERROR_SUCCESS) {
            return Fail(error);
        }
    } else {
        SignedImage image;
        if (const DWORD error = Halvex::Platform::OpenSignedImage(narrowPath, HalvexTrustedSigningKey, image);
            error != ERROR_SUCCESS) {
            return Fail(error);
        }
        if (image.identity != mapped->file) {
            return Fail(ERROR_ALREADY_EXISTS);
        }
        needed = std::move(image.needed);
    }
    std::vector<HMODULE> dependencies;
    if (const DWORD error = LoadDependencies(needed, FolderOf(path), dependencies); error != ERROR_SUCCESS) {
        return Fail(error);
    }
    // Found by the loader's name for it, which the loader matches without
    // opening anything.
    void* handle = ::dlopen(loaded.loaderName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr || BaseOf(static_cast<HMODULE>(handle)) != loaded.base) {
        if (handle != nullptr) {
            ::dlclose(handle);
        }
        ReleaseAll(dependencies);
        return Fail(ERROR_ALREADY_EXISTS);
    }
    if (Module* known = Table().ByHandle(static_cast<HMODULE>(handle))) {
        ::dlclose(handle);
        known->verified = true;
        if (known->dependencies.empty()) {
            known->dependencies = std::move(dependencies);
        } else {
            ReleaseAll(dependencies);
        }
        return ModuleTable::AddReference(*Table().ByHandle(static_cast<HMODULE>(handle)));
    }
    Module module;
    module.handle = static_cast<HMODULE>(handle);
    module.path = path;
    module.file = mapped->file;
    module.verified = true;
    module.dependencies = std::move(dependencies);
    return Table().Record(std::move(module));
}

HMODULE LoadSigned(const std::wstring& path, const std::string& narrowPath)
{
    const auto loaded = LoadedImagesNamed(BaseName(narrowPath));
    if (!loaded.empty()) {
        return AcceptLoaded(loaded.front(), path, narrowPath);
    }

    SignedImage image;
    if (const DWORD error = Halvex::Platform::OpenSignedImage(narrowPath, HalvexTrustedSigningKey, image);
        error != ERROR_SUCCESS) {
        return Fail(error);
    }
    if (Module* known = Table().ByFile(image.identity)) {
        known->verified = true;  // the file it came from has just passed the check
        return ModuleTable::AddReference(*known);
    }
    // Mapped from the memory file, the library's $ORIGIN is /proc/self/fd, so
    // its same-folder dependencies would not be found. Load them first, with
    // the same check; the loader then matches them by their soname.
    std::vector<HMODULE> dependencies;
    if (const DWORD error = LoadDependencies(image.needed, FolderOf(path), dependencies); error != ERROR_SUCCESS) {
        return Fail(error);
    }
    const std::string sealedName = ProcFdName(image.sealed.Get());
    void* handle = ::dlopen(sealedName.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The loader answers a name it already knows without opening the file;
    // only a module mapped from this memory file carries its name as its own.
    link_map* map = nullptr;
    if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr || sealedName != map->l_name) {
        if (handle != nullptr) {
            ::dlclose(handle);
        }
        ReleaseAll(dependencies);
        return Fail(ERROR_MOD_NOT_FOUND);
    }
    Module module;
    module.handle = static_cast<HMODULE>(handle);
    module.path = path;
    module.file = image.identity;
    module.verified = true;
    module.origin = std::move(image.file);
    module.sealed = std::move(image.sealed);
    module.dependencies = std::move(dependencies);
    return Table().Record(std::move(module));
}

HMODULE LoadPlain(const std::wstring& path, const std::string& narrowPath)
{
    struct stat status {};
    std::optional<FileIdentity> file;
    if (::stat(narrowPath.c_str(), &status) == 0) {
        if (Module* known = Table().ByFile(FileIdentity::Of(status))) {
            return ModuleTable::AddReference(*known);
        }
        file = FileIdentity::Of(status);
    }
    void* handle = ::dlopen(narrowPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return Fail(ERROR_MOD_NOT_FOUND);
    }
    Module module;
    module.handle = static_cast<HMODULE>(handle);
    module.path = path;
    module.file = file;
    return Table().Record(std::move(module));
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

std::optional<std::wstring> ModulePath(HMODULE module)
{
    if (Module* known = Table().ByHandle(module)) {
        return known->path;
    }
    if (module == nullptr) {
        const auto program = ReadLink("/proc/self/exe");
        return program ? std::optional<std::wstring>(PathFromSystem(*program)) : std::nullopt;
    }
    if (!IsLoadedModule(module)) {
        return std::nullopt;
    }
    const auto* map = reinterpret_cast<const link_map*>(module);
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        return ModulePath(nullptr);  // the program itself
    }
    // Loaded from a sealed image by another module's table: the file it
    // came from, not the memory file.
    if (const int fd = ProcFdNumber(map->l_name); fd >= 0) {
        const auto origin = ImageOrigin(fd);
        return origin ? std::optional<std::wstring>(PathFromSystem(*origin)) : std::nullopt;
    }
    if (map->l_name[0] == '/') {
        return PathFromSystem(map->l_name);
    }
    // A relative name, as given to dlopen: ask the kernel where it lies.
    if (const auto mapped = MappedFileAt(map->l_ld); mapped && !mapped->path.empty() && mapped->path[0] == '/') {
        return PathFromSystem(mapped->path);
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
    const auto narrowPath = PathToSystem(widePath);
    if (!narrowPath) {
        return Fail(ERROR_INVALID_NAME);
    }
    const bool signedTarget = (flags & LOAD_LIBRARY_REQUIRE_SIGNED_TARGET) != 0;
    ModuleTable& table = Table();
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    // A module loaded without the check is checked when a load asks for it.
    if (Module* known = table.ByPath(widePath); known != nullptr && (known->verified || !signedTarget)) {
        return ModuleTable::AddReference(*known);
    }
    table.loading.push_back(*narrowPath);
    HMODULE handle = signedTarget ? LoadSigned(widePath, *narrowPath) : LoadPlain(widePath, *narrowPath);
    table.loading.pop_back();
    return handle;
}

BOOL FreeLibrary(HMODULE module)
{
    std::lock_guard<std::recursive_mutex> lock(Table().mutex);
    return Table().Release(module);
}

HMODULE GetModuleHandleW(LPCWSTR path)
{
    std::lock_guard<std::recursive_mutex> lock(Table().mutex);
    if (path == nullptr) {
        return static_cast<HMODULE>(::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD));
    }
    if (Module* known = Table().ByPath(path)) {
        return known->handle;
    }
    const auto narrowPath = PathToSystem(path);
    if (!narrowPath) {
        return Fail(ERROR_INVALID_NAME);
    }
    struct stat status {};
    if (::stat(narrowPath->c_str(), &status) == 0) {
        if (Module* known = Table().ByFile(FileIdentity::Of(status))) {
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
    std::lock_guard<std::recursive_mutex> lock(Table().mutex);
    const auto path = ModulePath(module);
    if (!path) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyOut(*path, buffer, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    std::lock_guard<std::recursive_mutex> lock(Table().mutex);
    const auto path = ModulePath(module);
    const auto narrow = path ? PathToSystem(*path) : std::nullopt;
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
