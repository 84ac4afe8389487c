#include "HostConnector.h"

#include "LineWriter.h"

#include <exception>
#include <utility>

namespace Halvex::Host {

HostConnector::HostConnector(std::shared_ptr<Utilities::MessageBus> bus_, LogSink sink_)
    : bus(std::move(bus_)), sink(std::move(sink_))
{
}

void HostConnector::Log(int level, const std::wstring& text)
{
    if (sink) {
        sink(level, text);
    } else {
        WriteLogLine(level, text);
    }
}

void HostConnector::WriteLogLine(int level, const std::wstring& text)
{
    try {
        const std::wstring prefix =
            level >= 4 ? std::wstring(L"error: ") : L"log " + std::to_wstring(level) + L": ";
        ErrorLines().WriteLine(L"scheduler-host: " + prefix + text);
    } catch (const std::exception&) {
        // Logging must never throw into the plug-in; a lost log line is the lesser harm.
    }
}

std::shared_ptr<IMessageBus> HostConnector::GetMessageBus()
{
    return bus;
}

}  // namespace Halvex::Host
