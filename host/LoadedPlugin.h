#pragma once

#include "IMessageBusCallbackConnector.h"
#include "IMessageBusConnectorBasePlugin.h"

#include <memory>

namespace Halvex::Host {

// The scheduler plug-in, loaded from the folder it is installed in beside
// this program, and the plug-in object its factory made.
class LoadedPlugin {
public:
    // Loads the library after checking its signature and file modes, calls
    // its GetMBPlugin with connector and asks the plug-in both host checks.
    // Throws std::runtime_error with one line naming the library (or the
    // support library it could not load) and the reason when any of it
    // fails; nothing stays loaded then.
    explicit LoadedPlugin(std::shared_ptr<Utilities::IMessageBusCallbackConnector> connector);
    // Releases the plug-in object, then unloads the library. The caller
    // must hold nothing of the plug-in's by then (handler, callbacks).
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    Utilities::IMessageBusConnectorBasePlugin& Plugin() { return *plugin; }

private:
    void* module = nullptr;
    std::shared_ptr<Utilities::IMessageBusConnectorBasePlugin> plugin;
};

}  // namespace Halvex::Host
