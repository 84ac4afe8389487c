#pragma once

#include "IMessageBusCallbackConnector.h"
#include "MessageBus.h"

#include <memory>
#include <string>

namespace Halvex::Host {

// The host's side of the plug-in: log lines go to standard error, and the
// bus is the host's own. Thread-safe.
class HostConnector : public Utilities::IMessageBusCallbackConnector {
public:
    explicit HostConnector(std::shared_ptr<Utilities::MessageBus> bus);

    // One line on standard error: "scheduler-host: error: <text>" for
    // level 4 and above, "scheduler-host: log <level>: <text>" below.
    void Log(int level, const std::wstring& text) override;
    std::shared_ptr<IMessageBus> GetMessageBus() override;

private:
    std::shared_ptr<Utilities::MessageBus> bus;
};

}  // namespace Halvex::Host
