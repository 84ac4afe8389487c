/*
 * Checks how the plug-in base class takes a request to the handler of its command and what the
 * sender hears back. Ask sends a request over a real MessageBus to the plug-in's handler and
 * collects the replies. A registered handler answers through the plug-in's bus; if it throws or
 * stays silent, the base class answers with a failure. RecordingConnector gives the plug-in that
 * bus and keeps its log lines for the tests to count. Handlers have to be registered before Ask is
 * called. Further tests cover the registration record, closing, and events that are answered or
 * rejected.
 */
#include "Message.h"
#include "MessageBus.h"
#include "MessageBusConnectorBasePlugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace Halvex::Utilities;
using testing::HasSubstr;
using testing::Not;

namespace {

// Areas are bit masks, matched with a bitwise and in FixedProtection.
constexpr unsigned jobArea = 0x80000;
constexpr const wchar_t* wrongPasswordId = L"statusArea.passwordProtection.wrongPasswordException";

// Hands the plug-in the test's bus and records what it logs. The mutex is needed because the
// thread test makes the plug-in log from several threads at once.
class RecordingConnector : public IMessageBusCallbackConnector {
public:
    explicit RecordingConnector(std::shared_ptr<IMessageBus> hostBus) : bus(std::move(hostBus)) {}
    void Log(int level, const std::wstring& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(level, text);
    }
    std::shared_ptr<IMessageBus> GetMessageBus() override { return bus; }
    std::vector<std::pair<int, std::wstring>> Lines()
    {
        // Returns a copy made under the lock, so the caller can read it while other threads go on
        // logging.
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

private:
    std::shared_ptr<IMessageBus> bus;
    std::mutex mutex;
    std::vector<std::pair<int, std::wstring>> lines;
};

// Adds only the two host checks, so the behaviour under test is that of the base class.
class TestPlugin : public MessageBusConnectorBasePlugin {
public:
    using MessageBusConnectorBasePlugin::MessageBusConnectorBasePlugin;
    bool FirstHostCheck() override { return true; }
    bool SecondHostCheck() override { return true; }
};

// Protection with a fixed answer; the password is "right".
class FixedProtection : public IUiPasswordProtection {
public:
    // With throws set, only IsPasswordCorrect fails; IsProtected still answers, so the failure
    // comes at the password check itself.
    FixedProtection(unsigned areas, bool throws = false) : protectedAreas(areas), failing(throws) {}
    bool IsPasswordCorrect(const std::wstring& password) override
    {
        if (failing) {
            throw std::runtime_error("protection broke");
        }
        return password == L"right";
    }
    bool IsPasswordHashCorrect(const std::wstring&) override { return false; }
    std::wstring GetHashFromPassword(const std::wstring&) override { return L""; }
    // One shared bit is enough. Protection for 0x80000 covers jobArea, while protection for 0x1
    // gives 0x1 & 0x80000 = 0 and leaves it open.
    bool IsProtected(unsigned area) override { return (protectedAreas & area) != 0; }

private:
    unsigned protectedAreas;
    bool failing;
};

class BasePluginTest : public testing::Test {
protected:
    BasePluginTest()
        : bus(std::make_shared<MessageBus>()), connector(std::make_shared<RecordingConnector>(bus)),
          plugin(std::make_unique<TestPlugin>(connector, L"TestPlugin"))
    {
    }

    // Sends a request to the plug-in and returns every reply it got.
    std::vector<std::shared_ptr<IMessage>> Ask(const wchar_t* command, const wchar_t* password = nullptr)
    {
        // A null password leaves auth.password out of the request, while an empty one sends the
        // key with no text; the protection test covers both.
        auto request = std::make_shared<Message>();
        request->PutValue(L"command", command);
        if (password != nullptr) {
            request->PutValue(L"auth.password", password);
        }
        std::vector<std::shared_ptr<IMessage>> replies;
        // The callback writes to a local vector that is returned right after, so the tests count
        // on replies arriving before Request returns.
        bus->Request(request, *plugin->GetHandler(), [&](std::shared_ptr<IMessage> reply) { replies.push_back(reply); });
        return replies;
    }

    // A handler that counts its calls and answers with success.
    CommandHandler Answering()
    {
        // The bus is asked for when the request is served, not at registration. The reply goes
        // through the plug-in's own bus, which is how the base class knows that the request has
        // been answered.
        return [this](std::shared_ptr<IMessage> request) {
            ++served;
            auto busOfPlugin = plugin->GetMessageBus();
            busOfPlugin->Send(busOfPlugin->CreateReply(request, true));
        };
    }

    // The order matters: the connector is built from the bus and the plug-in from the connector.
    // Destruction runs the other way, so the plug-in goes while both are still there.
    std::shared_ptr<MessageBus> bus;
    std::shared_ptr<RecordingConnector> connector;
    std::unique_ptr<TestPlugin> plugin;
    int served = 0;
};

}  // namespace

TEST_F(BasePluginTest, DispatchesARequestToTheHandlerOfItsCommand)
{
    plugin->AddCommandHandler(L"test.one", Answering(), false);
    int otherCalls = 0;
    plugin->AddCommandHandler(L"test.two", [&](std::shared_ptr<IMessage>) { ++otherCalls; }, false);
    const auto replies = Ask(L"test.one");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->GetValue(L"success"), L"true");
    EXPECT_EQ(replies[0]->GetValue(L"command"), L"test.one");
    EXPECT_EQ(served, 1);
    EXPECT_EQ(otherCalls, 0);
}

TEST_F(BasePluginTest, AnswersAnUnknownCommandWithAFailure)
{
    plugin->AddCommandHandler(L"test.one", Answering(), false);
    // Only the case differs from the registered name, so this shows that commands are matched
    // exactly.
    const auto replies = Ask(L"test.ONE");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->GetValue(L"success"), L"false");
    EXPECT_EQ(replies[0]->GetValue(L"payload.errormsg"), L"Unknown command");
    EXPECT_EQ(served, 0);
}

TEST_F(BasePluginTest, AppliesThePasswordProtectionToProtectedCommands)
{
    // Each refusal gives the same reply, whether the password is missing or wrong or the
    // protection itself breaks. The rows with an empty, throwing or null provider send the right
    // password and are still refused: when the check cannot be made, the command is not served.
    // Only an area that is not protected is served without a password.
    struct Case {
        const char* name;
        PasswordProtectionProvider provider;
        const wchar_t* password;
        bool servedExpected;
    } cases[] = {
        {"no password", [] { return std::make_shared<FixedProtection>(jobArea); }, nullptr, false},
        {"empty password", [] { return std::make_shared<FixedProtection>(jobArea); }, L"", false},
        {"wrong password", [] { return std::make_shared<FixedProtection>(jobArea); }, L"wrong", false},
        {"right password", [] { return std::make_shared<FixedProtection>(jobArea); }, L"right", true},
        {"area not protected", [] { return std::make_shared<FixedProtection>(0x1); }, nullptr, true},
        {"empty provider", PasswordProtectionProvider(), L"right", false},
        {"provider throws", []() -> std::shared_ptr<IUiPasswordProtection> { throw std::runtime_error("no"); },
         L"right", false},
        {"provider gives null", [] { return std::shared_ptr<IUiPasswordProtection>(); }, L"right", false},
        {"check throws", [] { return std::make_shared<FixedProtection>(jobArea, true); }, L"right", false},
    };
    for (auto& row : cases) {
        served = 0;
        // All rows use one plug-in and one command name. This works because the latest
        // registration of a command replaces the handler and provider used before.
        plugin->AddCommandHandler(L"test.protected", {jobArea}, Answering(), row.provider, false);
        const auto replies = Ask(L"test.protected", row.password);
        ASSERT_EQ(replies.size(), 1u) << row.name;
        // Counting the calls shows that a refused request never reached the handler, which the
        // reply alone would not prove.
        EXPECT_EQ(served, row.servedExpected ? 1 : 0) << row.name;
        if (row.servedExpected) {
            EXPECT_EQ(replies[0]->GetValue(L"success"), L"true") << row.name;
        } else {
            EXPECT_EQ(replies[0]->GetValue(L"success"), L"false") << row.name;
            EXPECT_EQ(replies[0]->GetValue(L"payload.exceptionid"), wrongPasswordId) << row.name;
            EXPECT_EQ(replies[0]->GetValue(L"payload.errormsg"), L"Wrong password") << row.name;
        }
    }
}

TEST_F(BasePluginTest, AThrowingHandlerGetsOneInternalErrorReplyAndOneLogLine)
{
    // The text of the exception must stay out of both the reply and the log. The sender reads just
    // "Internal error", and the log line names the command and nothing of the detail.
    plugin->AddCommandHandler(
        L"test.fails", [](std::shared_ptr<IMessage>) { throw std::runtime_error("secret detail 42"); }, false);
    const auto replies = Ask(L"test.fails");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->GetValue(L"success"), L"false");
    EXPECT_EQ(replies[0]->GetValue(L"payload.errormsg"), L"Internal error");
    const auto lines = connector->Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The failure is logged at level 4.
    EXPECT_EQ(lines[0].first, 4);
    EXPECT_THAT(lines[0].second, HasSubstr(L"test.fails"));
    EXPECT_THAT(lines[0].second, Not(HasSubstr(L"secret")));
}

TEST_F(BasePluginTest, AHandlerThatRepliedBeforeThrowingIsNotAnsweredTwice)
{
    plugin->AddCommandHandler(
        L"test.late",
        [this](std::shared_ptr<IMessage> request) {
            auto pluginBus = plugin->GetMessageBus();
            pluginBus->Send(pluginBus->CreateReply(request, true));
            // An int is not a std::exception, so the base class must catch every type and not only
            // the standard ones.
            throw 7;
        },
        false);
    const auto replies = Ask(L"test.late");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->GetValue(L"success"), L"true");
    // The sender has its success and gets nothing more, but the exception is still logged.
    EXPECT_EQ(connector->Lines().size(), 1u);
}

// Moved here from the bus, which no longer answers for a handler.
TEST_F(BasePluginTest, AHandlerThatReturnsWithoutReplyingGetsOneFailureReplyAndNoLogLine)
{
    // Returning without a reply is treated apart from throwing: the sender gets a failure with a
    // text of its own, and nothing is logged.
    plugin->AddCommandHandler(L"test.silent", [](std::shared_ptr<IMessage>) {}, false);
    const auto replies = Ask(L"test.silent");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->GetValue(L"success"), L"false");
    EXPECT_NE(replies[0]->GetValue(L"payload.errormsg"), L"");
    EXPECT_EQ(replies[0]->GetValue(L"payload.errormsg"), L"The request got no reply");
    EXPECT_TRUE(connector->Lines().empty());
}

// However a handler reaches the plug-in's bus (asking each time, keeping the
// pointer, or through a copy kept elsewhere), it is one bus that sees the
// reply.
TEST_F(BasePluginTest, TheBusOfThePluginIsOneObjectThatSeesEveryReplySentThroughIt)
{
    const auto kept = plugin->GetMessageBus();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(plugin->GetMessageBus(), kept);
    // The handler uses a pointer fetched before it was registered and then throws. The reply sent
    // through that pointer must count, so no "Internal error" follows it.
    plugin->AddCommandHandler(
        L"test.kept",
        [kept](std::shared_ptr<IMessage> request) {
            kept->Send(kept->CreateReply(request, true));
            throw std::runtime_error("after the reply");
        },
        false);
    const auto replies = Ask(L"test.kept");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->GetValue(L"success"), L"true");
}

// The connector's bus bypasses the plug-in's; the real bus still lets only
// the first reply through.
TEST_F(BasePluginTest, AReplySentOnTheConnectorsBusIsStillTheOnlyReply)
{
    plugin->AddCommandHandler(
        L"test.around",
        [this](std::shared_ptr<IMessage> request) {
            auto hostBus = plugin->GetCallbackConnector()->GetMessageBus();
            hostBus->Send(hostBus->CreateReply(request, true));
            throw 3;
        },
        false);
    const auto replies = Ask(L"test.around");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->GetValue(L"success"), L"true");
}

// Requests of one id served one inside the other (the client reused the id
// once it had its reply): each is tracked on its own.
TEST_F(BasePluginTest, TwoRequestsOfOneIdInFlightAreTrackedApart)
{
    std::vector<std::wstring> innerReplies;
    // Throws without having replied, so this request is still owed a failure.
    plugin->AddCommandHandler(L"test.inner", [](std::shared_ptr<IMessage>) { throw 1; }, false);
    plugin->AddCommandHandler(
        L"test.outer",
        [&](std::shared_ptr<IMessage> request) {
            // The outer request is answered before the inner one starts, and both are in flight
            // until the outer handler returns. If answers were tracked by id alone, the outer
            // reply would mark the inner request as answered and its "Internal error" would never
            // be sent.
            auto pluginBus = plugin->GetMessageBus();
            pluginBus->Send(pluginBus->CreateReply(request, true));
            auto again = std::make_shared<Message>();
            // Ask puts no id in the request, so the id is read from the message as the handler
            // receives it.
            again->PutValue(L"id", request->GetValue(L"id").c_str());
            again->PutValue(L"command", L"test.inner");
            bus->Request(again, *plugin->GetHandler(), [&](std::shared_ptr<IMessage> reply) {
                innerReplies.push_back(reply->GetValue(L"payload.errormsg"));
            });
        },
        false);
    const auto replies = Ask(L"test.outer");
    ASSERT_EQ(replies.size(), 1u);
    // The inner failure carries the same id but must not reach the outer sender, who keeps the one
    // success.
    EXPECT_EQ(replies[0]->GetValue(L"success"), L"true");
    EXPECT_EQ(innerReplies, std::vector<std::wstring>{L"Internal error"});
}

TEST_F(BasePluginTest, RecordsEveryRegistrationInOrderAndLetsTheLastHandlerWin)
{
    // The command "a" is registered twice. The record keeps both rows, three in all with "b",
    // while only the later handler serves requests.
    int firstCalls = 0;
    plugin->AddCommandHandler(L"a", [&](std::shared_ptr<IMessage>) { ++firstCalls; }, false);
    plugin->AddCommandHandler(L"b", {jobArea, 0x2}, Answering(), [] { return std::make_shared<FixedProtection>(0); },
                              true);
    plugin->AddCommandHandler(L"a", Answering(), true);
    const auto registrations = plugin->GetCommandRegistrations();
    ASSERT_EQ(registrations.size(), 3u);
    EXPECT_EQ(registrations[0].command, L"a");
    EXPECT_FALSE(registrations[0].passwordProtected);
    EXPECT_FALSE(registrations[0].flag);
    EXPECT_EQ(registrations[1].command, L"b");
    EXPECT_TRUE(registrations[1].passwordProtected);
    EXPECT_EQ(registrations[1].areas, (std::vector<unsigned>{jobArea, 0x2}));
    EXPECT_TRUE(static_cast<bool>(registrations[1].provider));
    EXPECT_TRUE(registrations[1].flag);
    // The first row for "a" has its flag off and this one has it on, so the second registration
    // was added as a new row and did not overwrite the first.
    EXPECT_TRUE(registrations[2].flag);
    Ask(L"a");
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(served, 1);
}

TEST_F(BasePluginTest, KeepsTheConnectorAndId)
{
    EXPECT_EQ(plugin->GetCallbackConnector(), connector);
    EXPECT_EQ(plugin->PluginId(), L"TestPlugin");
    // With no connector there is no bus to wrap, and the plug-in must give null instead of
    // failing.
    TestPlugin alone(nullptr, L"x");
    EXPECT_EQ(alone.GetMessageBus(), nullptr);
}

TEST_F(BasePluginTest, ClosingDropsTheHandlersAndLaterRequestsAreUnknown)
{
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    plugin->AddCommandHandler(L"a", [captured](std::shared_ptr<IMessage>) { ++*captured; }, false);
    // Drops the test's own reference, so the handler's capture is the only owner left and watch
    // expires exactly when the handler is destroyed.
    captured.reset();
    // Taken before the plug-in goes, because a bus may still hold the handler and deliver to it
    // after closing.
    auto handler = plugin->GetHandler();
    plugin.reset();
    EXPECT_TRUE(watch.expired()) << "the handler's captures are released with the plug-in";

    auto request = std::make_shared<Message>();
    request->PutValue(L"command", L"a");
    std::vector<std::wstring> errors;
    // The handler must still answer after closing. With its commands gone, it treats "a" as it
    // would any name never registered.
    bus->Request(request, *handler, [&](std::shared_ptr<IMessage> reply) {
        errors.push_back(reply->GetValue(L"payload.errormsg"));
    });
    EXPECT_EQ(errors, std::vector<std::wstring>{L"Unknown command"});
}

TEST_F(BasePluginTest, AnEventIsAnsweredByItsFirstReplyOrNullWhenRejected)
{
    std::shared_ptr<IMessage> delivered;
    // The subscriber only keeps the event; the test builds the replies from it, as a receiver
    // would.
    bus->Subscribe(L"service.ui", [&](std::shared_ptr<IMessage> event) { delivered = event; });

    std::vector<std::shared_ptr<IMessage>> callbackGot;
    // The answer arrives in two ways, through the returned future and through the callback, and
    // both must give the same message.
    auto answered = plugin->SendEvent(bus->CreateMessage(L"service.ui"),
                                      [&](std::shared_ptr<IMessage> reply) { callbackGot.push_back(reply); });
    ASSERT_NE(delivered, nullptr);
    auto reply = bus->CreateReply(delivered, true);
    plugin->GetHandler()->HandleMessage(reply);
    // A second reply to the same event is ignored: the future keeps the first and the callback is
    // not called again.
    plugin->GetHandler()->HandleMessage(bus->CreateReply(delivered, false));
    // A wait of zero seconds only asks for the state. If the event were unanswered, get would
    // block for good, so this check comes first and is fatal.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(answered.get(), reply);
    ASSERT_EQ(callbackGot.size(), 1u);
    EXPECT_EQ(callbackGot[0], reply);

    auto rejected = plugin->SendEvent(bus->CreateMessage(L"service.ui"));
    // Nobody has replied, so the future is still open; this shows that the null below comes from
    // RejectAllEvents.
    EXPECT_EQ(rejected.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    plugin->RejectAllEvents();
    EXPECT_EQ(rejected.get(), nullptr);

    // No one subscribes to this target, so there is nobody who could reply. The future is resolved
    // with null at once, or a caller waiting on it would hang.
    auto nobody = plugin->SendEvent(bus->CreateMessage(L"service.nobody"));
    EXPECT_EQ(nobody.get(), nullptr) << "an event nobody takes is rejected at once";
}

TEST_F(BasePluginTest, ServesRequestsFromManyThreadsAtOnce)
{
    std::atomic<int> calls{0};
    // Both handlers are registered before the threads start, so the threads only look commands up.
    plugin->AddCommandHandler(
        L"test.count",
        [&](std::shared_ptr<IMessage> request) {
            ++calls;
            auto pluginBus = plugin->GetMessageBus();
            pluginBus->Send(pluginBus->CreateReply(request, true));
        },
        false);
    plugin->AddCommandHandler(L"test.fails", [](std::shared_ptr<IMessage>) { throw 1; }, false);
    constexpr int threads = 8;
    constexpr int perThread = 100;
    // Atomic because the reply callbacks run on the worker threads. Any reply that is neither a
    // success nor "Internal error" is not counted and leaves a total short.
    std::atomic<int> successes{0};
    std::atomic<int> internalErrors{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                auto request = std::make_shared<Message>();
                // Even sums go to test.count and odd ones to test.fails. Thread 0 starts with a
                // success and thread 1 with a failure, so both kinds overlap. Each thread sends 50
                // of each, which makes 8 * 100 / 2 = 400 of each in all.
                request->PutValue(L"command", (i + t) % 2 == 0 ? L"test.count" : L"test.fails");
                bus->Request(request, *plugin->GetHandler(), [&](std::shared_ptr<IMessage> reply) {
                    if (reply->GetValue(L"success") == L"true") {
                        ++successes;
                    } else if (reply->GetValue(L"payload.errormsg") == L"Internal error") {
                        ++internalErrors;
                    }
                });
            }
        });
    }
    // All threads must end before the totals are read and before the counters they refer to go out
    // of scope.
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(calls, threads * perThread / 2);
    EXPECT_EQ(successes, threads * perThread / 2);
    EXPECT_EQ(internalErrors, threads * perThread / 2);
    // One log line for each of the 400 failures and none for the successes; a line lost or doubled
    // between threads would show here.
    EXPECT_EQ(connector->Lines().size(), static_cast<std::size_t>(threads * perThread / 2));
}
