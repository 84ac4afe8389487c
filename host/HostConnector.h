#pragma once

#include "IMessageBusCallbackConnector.h"
#include "MessageBus.h"

#include <functional>
#include <memory>
#include <string>

namespace Halvex::Host {

// The host's side of the plug-in: log lines go to standard error, or where
// the host says, and the bus is the host's own. Thread-safe.
class HostConnector : public Utilities::IMessageBusCallbackConnector {
public:
    // Takes the plug-in's log lines instead of standard error. It must not
    // throw, and may be called on any thread the plug-in logs from.
    using LogSink = std::function<void(int level, const std::wstring& text)>;

    explicit HostConnector(std::shared_ptr<Utilities::MessageBus> bus, LogSink sink = {});

    // To the sink when there is one, else WriteLogLine.
    void Log(int level, const std::wstring& text) override;
    std::shared_ptr<IMessageBus> GetMessageBus() override;

    // One line on standard error: "scheduler-host: error: <text>" for
    // level 4 and above, "scheduler-host: log <level>: <text>" below. Never
    // throws: a lost log line is the lesser harm.
    static void WriteLogLine(int level, const std::wstring& text);

private:
    std::shared_ptr<Utilities::MessageBus> bus;
    LogSink sink;
};

}  // namespace Halvex::Host
