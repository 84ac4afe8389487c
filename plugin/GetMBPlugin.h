#pragma once

#include "IMessageBusCallbackConnector.h"
#include "IMessageBusConnectorBasePlugin.h"

#include <memory>

// The plug-in library's only export, under its C++ (mangled) name
// _Z11GetMBPluginSt10shared_ptrIN6Halvex9Utilities28IMessageBusCallbackConnectorEE.
// Creates a new, independent scheduler plug-in that talks to the host
// through connector. Never returns null; failures propagate.
// A DLL that marks one export exports nothing else.
#if defined(_WIN32)
#define SCHEDULER_PLUGIN_EXPORT __declspec(dllexport)
#else
#define SCHEDULER_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
SCHEDULER_PLUGIN_EXPORT std::shared_ptr<Halvex::Utilities::IMessageBusConnectorBasePlugin>
GetMBPlugin(std::shared_ptr<Halvex::Utilities::IMessageBusCallbackConnector> connector);
