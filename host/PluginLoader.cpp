#include "PluginLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef HALVEX_PLUGIN_DIR_FROM_BIN
#define HALVEX_PLUGIN_DIR_FROM_BIN "../lib/halvex-scheduler"
#endif

namespace Halvex::Host {

namespace {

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
            throw std::runtime_error(std::string("cannot find this program's own path (/proc/self/exe): ") +
                                     std::strerror(errno));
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
    return ::stat(path.c_str(), &info) == 0;
}

std::string OneLine(std::string text)
{
    for (char& ch : text) {
        if (ch == '\n' || ch == '\r') {
            ch = ' ';
        }
    }
    return text;
}

}  // namespace

std::string PluginLibraryPath()
{
    const std::string bin = ExecutableFolder();
    // The installed layout first; a build tree keeps every library in <build>/lib.
    const std::string installed = bin + "/" + HALVEX_PLUGIN_DIR_FROM_BIN + "/" + kPluginFile;
    const std::string built = bin + "/../lib/" + kPluginFile;
    if (Exists(installed) || !Exists(built)) {
        return installed;
    }
    return built;
}

LoadedPlugin::LoadedPlugin(std::shared_ptr<Utilities::IMessageBusCallbackConnector> connector)
{
    const std::string path = PluginLibraryPath();
    if (!Exists(path)) {
        throw std::runtime_error("cannot load the scheduler plug-in: " + path + " does not exist");
    }
    ::dlerror();
    module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        throw std::runtime_error("cannot load the scheduler plug-in " + path + ": " +
                                 OneLine(reason != nullptr ? reason : "unknown reason"));
    }
    try {
        ::dlerror();
        void* symbol = ::dlsym(module, kFactorySymbol);
        if (symbol == nullptr) {
            throw std::runtime_error("the scheduler plug-in " + path + " has no GetMBPlugin");
        }
        Factory factory = nullptr;
        static_assert(sizeof(factory) == sizeof(symbol), "function and object pointers differ in size");
        std::memcpy(&factory, &symbol, sizeof(factory));
        try {
            plugin = factory(std::move(connector));
        } catch (const std::exception& e) {
            throw std::runtime_error("the scheduler plug-in " + path + " failed to start: " + OneLine(e.what()));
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
        ::dlclose(module);
        module = nullptr;
        throw;
    }
}

LoadedPlugin::~LoadedPlugin()
{
    plugin.reset();
    if (module != nullptr) {
        ::dlclose(module);
    }
}

}  // namespace Halvex::Host
