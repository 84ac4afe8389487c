/*
 * Sends a command with a line break in its name over the message bus to a plug-in whose handler
 * throws, and checks that standard error still gets a single line.
 */
#include "HostConnector.h"
#include "Message.h"
#include "MessageBus.h"
#include "MessageBusConnectorBasePlugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using Halvex::Host::HostConnector;
using Halvex::Utilities::Message;
using Halvex::Utilities::MessageBus;
using Halvex::Utilities::MessageBusConnectorBasePlugin;

namespace {

class TestPlugin : public MessageBusConnectorBasePlugin {
public:
    using MessageBusConnectorBasePlugin::MessageBusConnectorBasePlugin;
    bool FirstHostCheck() override { return true; }
    bool SecondHostCheck() override { return true; }
};

}  // namespace

// The base plug-in logs a command's name as it is; the host's log keeps the
// line whole.
TEST(HostConnector, AControlCharacterInTheCommandDoesNotSplitTheLogLine)
{
    const auto bus = std::make_shared<MessageBus>();
    TestPlugin plugin(std::make_shared<HostConnector>(bus), L"TestPlugin");
    // An int is no std::exception, so a catch of that type alone would let it through.
    plugin.AddCommandHandler(L"bad\ncommand", [](std::shared_ptr<IMessage>) { throw 1; }, false);
    auto request = std::make_shared<Message>();
    request->PutValue(L"command", L"bad\ncommand");
    // Capture begins only now, so that anything logged while setting up is not counted.
    testing::internal::CaptureStderr();
    bus->Request(request, *plugin.GetHandler(), [](std::shared_ptr<IMessage>) {});
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.find("bad"), std::string::npos);
    // The first line break found must be the last character; one kept from the name would be found
    // earlier.
    EXPECT_EQ(logged.find('\n'), logged.size() - 1) << logged;
}
