/*
 * Exercises the two ways through a MessageBus. A request passes through Request to a handler, and
 * the reply that the handler builds with CreateReply and hands to Send comes back to the callback
 * given with that request, matched by the request's id. A message from CreateMessage goes by its
 * address to the callbacks registered with Subscribe. The tests read their results as soon as
 * Request or Send returns, so they rely on handlers and callbacks having run by then, and their
 * lambdas capture locals by reference.
 */
#include "Message.h"
#include "MessageBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using Halvex::Utilities::Message;
using Halvex::Utilities::MessageBus;

namespace {

// A handler that runs the given function for each request.
class FunctionHandler : public IMessageHandler {
public:
    // The function is kept for the handler's lifetime, so locals that a lambda captures by
    // reference must outlive the last request served with it.
    explicit FunctionHandler(std::function<void(std::shared_ptr<IMessage>)> serve) : body(std::move(serve)) {}
    void HandleMessage(std::shared_ptr<IMessage> message) override { body(std::move(message)); }

private:
    std::function<void(std::shared_ptr<IMessage>)> body;
};

// Puts in no id. Tests that need a certain id add it themselves; the others rely on the request
// having one by the time its handler sees it.
std::shared_ptr<IMessage> NewRequest(const wchar_t* command)
{
    auto request = std::make_shared<Message>();
    request->PutValue(L"command", command);
    return request;
}

}  // namespace

TEST(MessageBus, CreateMessageGivesEachAFreshIdAndTheAddress)
{
    MessageBus bus;
    std::set<std::wstring> ids;
    for (int i = 0; i < 100; ++i) {
        auto message = bus.CreateMessage(L"service.scheduler");
        EXPECT_EQ(message->GetValue(L"address"), L"service.scheduler");
        EXPECT_EQ(message->GetValue(L"replyto"), L"");
        EXPECT_EQ(message->GetValue(L"id").size(), 36u);
        ids.insert(message->GetValue(L"id"));
    }
    // A set drops duplicates, so 100 entries after 100 messages mean that no id was repeated.
    EXPECT_EQ(ids.size(), 100u);
}

TEST(MessageBus, CreateReplyNamesTheRequestAndTheOutcome)
{
    MessageBus bus;
    auto request = NewRequest(L"scheduler.togglejob");
    // The id is set by hand because this request never passes through Request.
    request->PutValue(L"id", L"request-1");
    auto success = bus.CreateReply(request, true);
    auto failure = bus.CreateReply(request, false);
    EXPECT_EQ(success->GetValue(L"replyto"), L"request-1");
    EXPECT_EQ(success->GetValue(L"command"), L"scheduler.togglejob");
    EXPECT_EQ(success->GetValue(L"success"), L"true");
    EXPECT_EQ(failure->GetValue(L"success"), L"false");
    EXPECT_THROW(bus.CreateReply(nullptr, true), std::invalid_argument);
}

TEST(MessageBus, AReplyKeepsEveryCharacterOfTheRequestsIdAndCommand)
{
    MessageBus bus;
    // The request is parsed from JSON because the strings given to PutValue in these tests are C
    // strings, which would end at the NUL. If the reply's "replyto" were cut to "x", it would no
    // longer match the waiting id and the reply would not arrive.
    const auto request = Message::FromJson(L"{\"id\":\"x\\u0000y\",\"command\":\"c\\u0000d\"}");
    FunctionHandler handler([&](std::shared_ptr<IMessage> received) { bus.Send(bus.CreateReply(received, true)); });
    std::vector<std::shared_ptr<IMessage>> replies;
    bus.Request(request, handler, [&](std::shared_ptr<IMessage> reply) { replies.push_back(reply); });
    // An ASSERT, because the lines below index the first reply and must not run when there is
    // none.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->GetValue(L"replyto"), std::wstring(L"x\0y", 3));
    EXPECT_EQ(replies[0]->GetValue(L"command"), std::wstring(L"c\0d", 3));
    EXPECT_EQ(replies[0]->GetValue(L"success"), L"true") << "the handler's own reply, not the bus's failure reply";
}

TEST(MessageBus, AReplyReachesOnlyItsRequesterAndOnlyOnce)
{
    MessageBus bus;
    std::vector<std::wstring> outerReplies;
    std::vector<std::wstring> innerReplies;
    std::atomic<int> subscriberCalls{0};
    bus.Subscribe(L"service.scheduler", [&](std::shared_ptr<IMessage>) { ++subscriberCalls; });

    // Starts as true so that the check for false at the end also proves that the second send was
    // made.
    bool secondSendTaken = true;
    FunctionHandler inner([&](std::shared_ptr<IMessage> request) {
        EXPECT_TRUE(bus.Send(bus.CreateReply(request, true)));
        secondSendTaken = bus.Send(bus.CreateReply(request, false));
    });
    FunctionHandler outer([&](std::shared_ptr<IMessage> request) {
        // A second request is answered while this one still waits.
        auto nested = NewRequest(L"inner");
        // The inner request is sent from within the outer handler, so two requests are waiting at
        // once and each reply must find its own callback. It also means that the bus must not hold
        // a lock that Request needs while it runs a handler.
        bus.Request(nested, inner, [&](std::shared_ptr<IMessage> reply) { innerReplies.push_back(reply->GetValue(L"command")); });
        bus.Send(bus.CreateReply(request, true));
    });
    bus.Request(NewRequest(L"outer"), outer,
                [&](std::shared_ptr<IMessage> reply) { outerReplies.push_back(reply->GetValue(L"command")); });

    EXPECT_EQ(innerReplies, std::vector<std::wstring>{L"inner"});
    EXPECT_EQ(outerReplies, std::vector<std::wstring>{L"outer"});
    EXPECT_FALSE(secondSendTaken);
    EXPECT_EQ(subscriberCalls, 0) << "replies do not go to subscribers";
}

TEST(MessageBus, AReplyToAnUnknownOrFinishedRequestIsTakenByNobody)
{
    MessageBus bus;
    auto request = NewRequest(L"c");
    FunctionHandler answer([&](std::shared_ptr<IMessage> r) { bus.Send(bus.CreateReply(r, true)); });
    bus.Request(request, answer, [](std::shared_ptr<IMessage>) {});
    // The request still carries its id, so the reply is well formed; it is refused because nobody
    // waits for that id any more.
    EXPECT_FALSE(bus.Send(bus.CreateReply(request, true))) << "already answered";
    auto stranger = NewRequest(L"c");
    stranger->PutValue(L"id", L"never-sent");
    EXPECT_FALSE(bus.Send(bus.CreateReply(stranger, true)));
    // Send answers a null message with false, whereas CreateReply throws on a null request.
    EXPECT_FALSE(bus.Send(nullptr));
}

// Answering is the handler's task; the base plug-in's handler always
// answers (BasePluginTest).
TEST(MessageBus, ARequestLeftUnansweredGetsNoReplyOfTheBusAndItsIdIsFreeAfterwards)
{
    MessageBus bus;
    FunctionHandler silent([](std::shared_ptr<IMessage>) {});
    auto request = NewRequest(L"c");
    int replies = 0;
    bus.Request(request, silent, [&](std::shared_ptr<IMessage>) { ++replies; });
    EXPECT_EQ(replies, 0);
    EXPECT_FALSE(bus.Send(bus.CreateReply(request, true))) << "a reply after the handler returned finds nobody";
    FunctionHandler answer([&](std::shared_ptr<IMessage> r) { bus.Send(bus.CreateReply(r, true)); });
    // The same request object goes out again under the same id. Had the silent handler left that
    // id waiting, this call would be refused, and the answering handler would not run.
    bus.Request(request, answer, [&](std::shared_ptr<IMessage>) { ++replies; });
    EXPECT_EQ(replies, 1);
}

TEST(MessageBus, ARequestThatIsNoRequestIsRefusedBeforeItsHandler)
{
    MessageBus bus;
    FunctionHandler never([](std::shared_ptr<IMessage>) { ADD_FAILURE() << "the handler must not be called"; });
    // A "replyto" marks a message as a reply, so it cannot also be a request. The sender learns
    // this through a failure reply to its own id "r1", not through an exception.
    auto reply = Message::FromJson(L"{\"id\":\"r1\",\"command\":\"c\",\"replyto\":\"e1\"}");
    std::vector<std::shared_ptr<IMessage>> replies;
    bus.Request(reply, never, [&](std::shared_ptr<IMessage> answer) { replies.push_back(answer); });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->GetValue(L"replyto"), L"r1");
    EXPECT_EQ(replies[0]->GetValue(L"success"), L"false");
    EXPECT_EQ(replies[0]->GetValue(L"payload.errormsg"), L"A request must not carry \"replyto\"");

    // Here the id is an object or an array instead of text, and the caller gets an exception where
    // the case above got a failure reply.
    for (const wchar_t* json : {L"{\"id\":{\"a\":\"b\"},\"command\":\"c\"}", L"{\"id\":[\"x\"],\"command\":\"c\"}"}) {
        EXPECT_THROW(bus.Request(Message::FromJson(json), never, [](std::shared_ptr<IMessage>) {}),
                     std::invalid_argument);
    }
}

TEST(MessageBus, ARequestWhoseIdIsAlreadyWaitingIsRefused)
{
    MessageBus bus;
    std::vector<std::wstring> secondReplies;
    FunctionHandler outer([&](std::shared_ptr<IMessage> request) {
        auto twin = NewRequest(L"twin");
        // The twin takes the id of the request being served at this moment. The refusal must reach
        // the twin's own callback; if it went by id alone to the first one, firstReplies would
        // receive "false" and secondReplies would stay empty.
        twin->PutValue(L"id", request->GetValue(L"id").c_str());
        FunctionHandler never([](std::shared_ptr<IMessage>) { ADD_FAILURE() << "the twin must not be served"; });
        bus.Request(twin, never, [&](std::shared_ptr<IMessage> reply) {
            secondReplies.push_back(reply->GetValue(L"success"));
        });
        // Sent after the refusal, to show that turning the twin away did not remove the first
        // request's entry.
        bus.Send(bus.CreateReply(request, true));
    });
    std::vector<std::wstring> firstReplies;
    bus.Request(NewRequest(L"first"), outer,
                [&](std::shared_ptr<IMessage> reply) { firstReplies.push_back(reply->GetValue(L"success")); });
    EXPECT_EQ(secondReplies, std::vector<std::wstring>{L"false"});
    EXPECT_EQ(firstReplies, std::vector<std::wstring>{L"true"});
}

// A client may reuse an id as soon as it has its reply, while the handler
// that sent it is still finishing (publishing its change event, say).
TEST(MessageBus, AnIdIsFreeAgainOnceItsReplyWentOutEvenWhileItsHandlerRuns)
{
    MessageBus bus;
    std::vector<std::wstring> reusedReplies;
    std::vector<std::wstring> laterReplies;
    FunctionHandler outer([&](std::shared_ptr<IMessage> request) {
        // Replying before the handler's other work is the point of the test: from here on the id
        // must be free, although the outer Request has not returned yet.
        bus.Send(bus.CreateReply(request, true));
        auto reuse = NewRequest(L"again");
        reuse->PutValue(L"id", request->GetValue(L"id").c_str());
        FunctionHandler answer([&](std::shared_ptr<IMessage> r) { bus.Send(bus.CreateReply(r, true)); });
        bus.Request(reuse, answer, [&](std::shared_ptr<IMessage> reply) {
            reusedReplies.push_back(reply->GetValue(L"success"));
        });
        // The first request was answered: a second reply to its id goes nowhere.
        EXPECT_FALSE(bus.Send(bus.CreateReply(request, false)));
    });
    std::vector<std::wstring> firstReplies;
    bus.Request(NewRequest(L"first"), outer,
                [&](std::shared_ptr<IMessage> reply) { firstReplies.push_back(reply->GetValue(L"success")); });
    // Exactly one "true" each: the reply to the reused id did not reach the first callback, and
    // the late "false" reached neither.
    EXPECT_EQ(firstReplies, std::vector<std::wstring>{L"true"});
    EXPECT_EQ(reusedReplies, std::vector<std::wstring>{L"true"});
}

TEST(MessageBus, AMessageReachesTheSubscribersOfItsAddressUntilTheyLeave)
{
    MessageBus bus;
    int scheduler = 0;
    int other = 0;
    const auto subscription = bus.Subscribe(L"service.scheduler", [&](std::shared_ptr<IMessage>) { ++scheduler; });
    bus.Subscribe(L"service.other", [&](std::shared_ptr<IMessage>) { ++other; });
    // Send's result tells whether anybody took the message: true with one subscriber at the
    // address, false for the address without any.
    EXPECT_TRUE(bus.Send(bus.CreateMessage(L"service.scheduler")));
    EXPECT_FALSE(bus.Send(bus.CreateMessage(L"service.nobody")));
    bus.Unsubscribe(subscription);
    // With its only subscriber gone, the address behaves like one that never had any.
    EXPECT_FALSE(bus.Send(bus.CreateMessage(L"service.scheduler")));
    EXPECT_EQ(scheduler, 1);
    EXPECT_EQ(other, 0);
}

TEST(MessageBus, AFailingSubscriberDoesNotKeepTheOthersFromTheMessage)
{
    MessageBus bus;
    int reached = 0;
    // The throwing subscriber is registered first. If Send called them in that order and stopped
    // at the exception, the second would not be reached and the count would stay 0.
    bus.Subscribe(L"a", [](std::shared_ptr<IMessage>) { throw std::runtime_error("subscriber broke"); });
    bus.Subscribe(L"a", [&](std::shared_ptr<IMessage>) { ++reached; });
    EXPECT_THROW(bus.Send(bus.CreateMessage(L"a")), std::runtime_error) << "the sender learns of it";
    EXPECT_EQ(reached, 1);
}

TEST(MessageBus, ConcurrentRequestsEachGetTheirOwnReply)
{
    MessageBus bus;
    std::atomic<int> events{0};
    bus.Subscribe(L"service.scheduler", [&](std::shared_ptr<IMessage>) { ++events; });
    // One handler object serves the requests of all threads at once. It captures only the bus and
    // keeps the reply in a local, so calls share nothing of their own.
    FunctionHandler echo([&](std::shared_ptr<IMessage> request) {
        auto reply = bus.CreateReply(request, true);
        reply->PutValue(L"payload.echo", request->GetValue(L"payload.n").c_str());
        bus.Send(reply);
        bus.Send(bus.CreateMessage(L"service.scheduler"));
    });
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::atomic<int> mismatches{0};
    std::atomic<int> replies{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run; the rest is captured by reference and lives until after the joins.
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Gives each request a number of its own, from 0 to 1599: thread 3 at step 5 sends
                // 605. A reply delivered to the wrong requester therefore shows as a mismatch.
                const std::wstring n = std::to_wstring(t * perThread + i);
                auto request = NewRequest(L"echo");
                request->PutValue(L"payload.n", n.c_str());
                // The callback refers to n, a local of this step, which works only because the
                // reply comes before Request returns.
                bus.Request(request, echo, [&](std::shared_ptr<IMessage> reply) {
                    ++replies;
                    if (reply->GetValue(L"payload.echo") != n) {
                        ++mismatches;
                    }
                });
            }
        });
    }
    for (auto& worker : workers) {
        // The joins come before the counters are read, so the totals are final, and before the
        // locals used by the threads go out of scope.
        worker.join();
    }
    // A lost reply would not count as a mismatch, so the number of replies is checked as well: 8
    // times 200 is 1600.
    EXPECT_EQ(replies, threads * perThread);
    EXPECT_EQ(mismatches, 0);
    // Each served request also publishes one message to the subscriber, so the events must come to
    // the same 1600.
    EXPECT_EQ(events, threads * perThread);
}
