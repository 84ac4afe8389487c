#include "GetMBPlugin.h"

#include "MessageBusConnectorScheduler.h"

std::shared_ptr<Halvex::Utilities::IMessageBusConnectorBasePlugin>
GetMBPlugin(std::shared_ptr<Halvex::Utilities::IMessageBusCallbackConnector> connector)
{
    // A count block of its own (no make_shared): should allocating it fail,
    // the shared pointer deletes the plug-in before the failure propagates.
    return std::shared_ptr<Halvex::Utilities::IMessageBusConnectorBasePlugin>(
        new MessageBusConnectorScheduler(connector));
}
