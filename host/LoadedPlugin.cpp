/*
 * Loads the plug-in library, has its factory make the plug-in object and holds both for as long as
 * the LoadedPlugin lives. The constructor goes from library to symbol to object to host checks,
 * and a failure at a step after loading undoes the earlier ones. The object's code lies in the
 * library, so the object is released before the library is freed, on failure as well as at the
 * end.
 */
#include "LoadedPlugin.h"

#include "Exception.h"
#include "InstallLayout.h"
#include "LoadFailure.h"
#include "SignedLibrary.h"

#include <windows.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace Halvex::Host {

namespace {

// std::shared_ptr<IMessageBusConnectorBasePlugin>
// GetMBPlugin(std::shared_ptr<IMessageBusCallbackConnector>), as the
// Itanium C++ ABI mangles it (the return type is not part of the name).
constexpr const char* kFactorySymbol =
    "_Z11GetMBPluginSt10shared_ptrIN6Halvex9Utilities28IMessageBusCallbackConnectorEE";

using Factory = std::shared_ptr<Utilities::IMessageBusConnectorBasePlugin> (*)(
    std::shared_ptr<Utilities::IMessageBusCallbackConnector>);

// The line for a support library the plug-in could not load: the file and
// why.
std::string LoadFailure(const Utilities::Exception& error)
{
    return NarrowPath(DescribeLoadFailure(error));
}

}  // namespace

LoadedPlugin::LoadedPlugin(std::shared_ptr<Utilities::IMessageBusCallbackConnector> connector)
{
    const std::string path = PluginLibraryPath();
    const HMODULE library = LoadSignedLibrary(WidePath(path));
    if (library == nullptr) {
        throw std::runtime_error("cannot load the scheduler plug-in " + path + ": " +
                                 NarrowPath(LoadRefusalReason(GetLastError())));
    }
    module = library;
    try {
        // Looked up by its mangled name, which spells out the parameter type: a factory with
        // another parameter would not be found.
        const FARPROC symbol = GetProcAddress(library, kFactorySymbol);
        if (symbol == nullptr) {
            throw std::runtime_error("the scheduler plug-in " + path + " has no GetMBPlugin");
        }
        Factory factory = nullptr;
        static_assert(sizeof(factory) == sizeof(symbol), "function pointers differ in size");
        // The bits are copied because the two function pointer types are unrelated; the assertion
        // above makes sure that none are lost.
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
        // The second check is asked only once the first has passed.
        if (!plugin->FirstHostCheck() || !plugin->SecondHostCheck()) {
            throw std::runtime_error("the scheduler plug-in " + path + " refused this host");
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the cleanup is repeated here.
        plugin.reset();
        FreeLibrary(library);
        module = nullptr;
        throw;
    }
}

LoadedPlugin::~LoadedPlugin()
{
    // Left to the member's own destructor, the release would come after FreeLibrary and could run
    // code that is no longer mapped.
    plugin.reset();
    if (module != nullptr) {
        FreeLibrary(static_cast<HMODULE>(module));
    }
}

}  // namespace Halvex::Host
