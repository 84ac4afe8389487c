#include "PluginLoader.h"

#include "Exception.h"
#include "Helper.h"
#include "LineWriter.h"
#include "LoadFailure.h"
#include "SystemError.h"
#include "Utf8.h"

#include <windows.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef HALVEX_PLUGIN_DIR_FROM_BIN
#define HALVEX_PLUGIN_DIR_FROM_BIN "../lib/halvex-scheduler"
#endif
#ifndef HALVEX_SYSTEM_LIBRARY_FILE
#define HALVEX_SYSTEM_LIBRARY_FILE "libhalvex-system.so"
#endif
#ifndef HALVEX_PRODUCT_LIBRARY_FILE
#define HALVEX_PRODUCT_LIBRARY_FILE "libhalvex-product.so"
#endif

namespace Halvex::Host {

namespace {

using Platform::PathFromSystem;
using Platform::PathToSystem;

constexpr const char* kPluginFile = "libSchedulerPlugin.so";
// std::shared_ptr<IMessageBusConnectorBasePlugin>
// GetMBPlugin(std::shared_ptr<IMessageBusCallbackConnector>), as the
// Itanium C++ ABI mangles it (the return type is not part of the name).
constexpr const char* kFactorySymbol =
    "_Z11GetMBPluginSt10shared_ptrIN6Halvex9Utilities28IMessageBusCallbackConnectorEE";

using Factory = std::shared_ptr<Utilities::IMessageBusConnectorBasePlugin> (*)(
    std::shared_ptr<Utilities::IMessageBusCallbackConnector>);

std::string ExecutableFolder()
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            throw SystemError("cannot find this program's own path", "/proc/self/exe", errno);
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<std::size_t>(n));
            return path.substr(0, path.rfind('/'));
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

// Why the loader refused a library, by its last-error code.
std::string Reason(std::uint64_t code)
{
    return PathToSystem(LoadRefusalReason(code)).value_or("error " + std::to_string(code));
}

std::string Narrow(const std::wstring& path)
{
    return PathToSystem(path).value_or("(unnamed path)");
}

// The line for a support library the plug-in could not load: the hook's
// message names the file, the code gives the reason.
std::string LoadFailure(const Utilities::Exception& error)
{
    return Narrow(DescribeLoadFailure(error));
}

}  // namespace

std::string PluginLibraryPath()
{
    const std::string bin = ExecutableFolder();
    // The installed layout where its folder exists; a build tree keeps every
    // library in <build>/lib. Chosen by folder, not by file, so that a missing
    // plug-in is reported where it should be and its support libraries are
    // never sought elsewhere.
    const std::string installed = bin + "/" + HALVEX_PLUGIN_DIR_FROM_BIN + "/" + kPluginFile;
    const std::string built = bin + "/../lib/" + kPluginFile;
    return Exists(FolderOf(installed)) || !Exists(FolderOf(built)) ? installed : built;
}

bool LoadSupportLibraries()
{
    std::string failure;
    try {
        const std::wstring folder = PathFromSystem(FolderOf(PluginLibraryPath()));
        SetSupportLibraryFolder(folder);
        // The system library first: the product library needs it, and a
        // refusal then names the library that failed, not the one above it.
        for (const char* file : {HALVEX_SYSTEM_LIBRARY_FILE, HALVEX_PRODUCT_LIBRARY_FILE}) {
            std::wstring path = PathFromSystem(file);
            ResolveModulePath(path);
            // Held for good: the delayed imports find these modules by path.
            if (LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_REQUIRE_SIGNED_TARGET) == nullptr) {
                failure = "cannot load the support library " + Narrow(path) + ": " + Reason(GetLastError());
                break;
            }
        }
    } catch (const Utilities::Exception& error) {
        failure = Narrow(error.GetFullMessage());
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure.empty()) {
        return true;
    }
    // The log line's text safety needs no support library, so it serves
    // here too, where one was just refused.
    ReportError(WideFromSystem(failure));
    return false;
}

LoadedPlugin::LoadedPlugin(std::shared_ptr<Utilities::IMessageBusCallbackConnector> connector)
{
    const std::string path = PluginLibraryPath();
    const HMODULE library =
        LoadLibraryExW(PathFromSystem(path).c_str(), nullptr, LOAD_LIBRARY_REQUIRE_SIGNED_TARGET);
    if (library == nullptr) {
        throw std::runtime_error("cannot load the scheduler plug-in " + path + ": " + Reason(GetLastError()));
    }
    module = library;
    try {
        const FARPROC symbol = GetProcAddress(library, kFactorySymbol);
        if (symbol == nullptr) {
            throw std::runtime_error("the scheduler plug-in " + path + " has no GetMBPlugin");
        }
        Factory factory = nullptr;
        static_assert(sizeof(factory) == sizeof(symbol), "function pointers differ in size");
        std::memcpy(&factory, &symbol, sizeof(factory));
        try {
            plugin = factory(std::move(connector));
        } catch (const Utilities::Exception& e) {
            throw std::runtime_error("the scheduler plug-in " + path + " failed to start: " + LoadFailure(e));
        } catch (const std::exception& e) {
            throw std::runtime_error("the scheduler plug-in " + path + " failed to start: " + e.what());
        } catch (...) {
            throw std::runtime_error("the scheduler plug-in " + path + " failed to start");
        }
        if (!plugin) {
            throw std::runtime_error("the scheduler plug-in " + path + " gave no plug-in object");
        }
        if (!plugin->FirstHostCheck() || !plugin->SecondHostCheck()) {
            throw std::runtime_error("the scheduler plug-in " + path + " refused this host");
        }
    } catch (...) {
        plugin.reset();
        FreeLibrary(library);
        module = nullptr;
        throw;
    }
}

LoadedPlugin::~LoadedPlugin()
{
    plugin.reset();
    if (module != nullptr) {
        FreeLibrary(static_cast<HMODULE>(module));
    }
}

}  // namespace Halvex::Host
