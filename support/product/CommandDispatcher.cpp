#include "CommandDispatcher.h"

#include "Sodium.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace Halvex::Utilities {

namespace {

constexpr const wchar_t* wrongPasswordId = L"statusArea.passwordProtection.wrongPasswordException";

// The protection object decides; anything that keeps it from deciding (no
// provider, no object, a failure) denies.
bool IsAllowed(const CommandRegistration& registration, IMessage& request)
{
    if (!registration.provider) {
        return false;
    }
    try {
        const auto protection = registration.provider();
        if (!protection) {
            return false;
        }
        bool anyProtected = false;
        for (unsigned area : registration.areas) {
            if (protection->IsProtected(area)) {
                anyProtected = true;
                break;
            }
        }
        if (!anyProtected) {
            return true;
        }
        std::wstring password = request.GetValue(L"auth.password");
        WipeOnExit<std::wstring> wipe(password);
        return !password.empty() && protection->IsPasswordCorrect(password);
    } catch (...) {
        return false;
    }
}

}  // namespace

CommandDispatcher::CommandDispatcher(std::shared_ptr<IMessageBusCallbackConnector> connector_, std::wstring id)
    : connector(std::move(connector_)), pluginId(std::move(id)), bus(std::make_shared<ReplyTrackingBus>(connector)),
      events([this] { Log(L"Event reply callback failed in plug-in " + pluginId); })
{
}

void CommandDispatcher::HandleMessage(std::shared_ptr<IMessage> message)
{
    if (!message) {
        return;
    }
    try {
        Serve(message);
    } catch (...) {
        // Only the bus itself can fail here (a reply that could not be
        // built or sent); the request cannot be answered, and the bus
        // thread must live on.
    }
}

std::shared_ptr<IMessageBus> CommandDispatcher::Bus() const
{
    if (!bus->HostBus()) {
        return nullptr;
    }
    return bus;
}

void CommandDispatcher::Add(CommandRegistration registration, CommandHandler handler)
{
    if (!handler) {
        throw std::invalid_argument("cannot register an empty command handler");
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) {
        return;
    }
    registrations.push_back(registration);
    // The key first: the right side of the assignment is evaluated (and
    // moved from) before the left.
    const std::wstring command = registration.command;
    commands[command] = Command{std::move(registration), std::move(handler)};
}

std::vector<CommandRegistration> CommandDispatcher::Registrations() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return registrations;
}

void CommandDispatcher::Close() noexcept
{
    std::map<std::wstring, Command> droppedCommands;
    std::vector<CommandRegistration> droppedRegistrations;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        droppedCommands.swap(commands);
        droppedRegistrations.swap(registrations);
    }
    // The callbacks are the plug-in's code, which is going away: they are
    // dropped, not called. Waiting futures learn of the end.
    events.Close();
}

void CommandDispatcher::Serve(const std::shared_ptr<IMessage>& message)
{
    const std::wstring replyTo = message->GetValue(L"replyto");
    if (!replyTo.empty()) {
        // A reply is no request: it answers one of our events or is stale.
        events.Answer(replyTo, message);
        return;
    }

    const std::wstring command = message->GetValue(L"command");
    std::optional<Command> found;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto entry = commands.find(command);
        if (entry != commands.end()) {
            found = entry->second;
        }
    }
    if (!found) {
        SendFailure(message, nullptr, L"Unknown command");
        return;
    }
    if (found->registration.passwordProtected && !IsAllowed(found->registration, *message)) {
        SendFailure(message, wrongPasswordId, L"Wrong password");
        return;
    }

    ReplyTrackingBus::Dispatch dispatch(*bus, message->GetValue(L"id"));
    bool failed = false;
    try {
        found->handler(message);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // The command is a registered name, the plug-in's own text; the
        // exception's text may carry data and stays out of the log.
        Log(L"Command handler failed: " + command);
    }
    if (!dispatch.Answered()) {
        SendFailure(message, nullptr, failed ? L"Internal error" : L"The request got no reply");
    }
}

void CommandDispatcher::SendFailure(const std::shared_ptr<IMessage>& request, const wchar_t* exceptionId,
                                    const wchar_t* errorMessage)
{
    if (!bus->HostBus()) {
        return;
    }
    auto reply = bus->CreateReply(request, false);
    if (exceptionId != nullptr) {
        reply->PutValue(L"payload.exceptionid", exceptionId);
    }
    reply->PutValue(L"payload.errormsg", errorMessage);
    bus->Send(reply);
}

void CommandDispatcher::Log(const std::wstring& line) const noexcept
{
    if (!connector) {
        return;
    }
    try {
        connector->Log(4, line);
    } catch (...) {
    }
}

}  // namespace Halvex::Utilities
