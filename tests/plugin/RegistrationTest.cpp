// The plug-in object: its command table as the base class records it, the
// host checks, the protection provider and the order of release.

#include "IScanProfiles.h"
#include "MessageBusConnectorScheduler.h"
#include "PluginTestSupport.h"
#include "TempDataFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

using Halvex::Utilities::CommandRegistration;
using Halvex::Utilities::IUiPasswordProtection;
using SchedulerTest::TempDataFolder;
using SchedulerTest::TestConnector;

namespace {

// A provider whose every copy is told apart by its address.
struct AddressRecordingProvider {
    // Held by pointer, so that all copies of the provider write to one list, which the test reads
    // through its own original.
    std::shared_ptr<std::vector<const void*>> callers = std::make_shared<std::vector<const void*>>();
    std::shared_ptr<IUiPasswordProtection> operator()() const
    {
        // std::function keeps a copy of the provider, so this is the address of the copy that was
        // called. The null result does not matter, as only the address is used.
        callers->push_back(this);
        return nullptr;
    }
};

TEST(Registration, FiveCommandsInTableOrderWithTheirProtection)
{
    // Declared before the plug-in, so the folder is there when the plug-in is built and outlives
    // it.
    TempDataFolder data;
    AddressRecordingProvider provider;
    MessageBusConnectorScheduler plugin(std::make_shared<TestConnector>(), provider);

    // The rows are kept for the whole test. Their providers are therefore alive at the same time
    // and cannot share an address, which the comparison at the end relies on.
    const std::vector<CommandRegistration> registrations = plugin.GetCommandRegistrations();
    ASSERT_EQ(registrations.size(), 5u);
    const wchar_t* commands[] = {L"scheduler.getjoblist", L"scheduler.togglejob", L"scheduler.deletejob",
                                 L"scheduler.modifyjob", L"scheduler.createjob"};
    for (std::size_t i = 0; i < registrations.size(); ++i) {
        const CommandRegistration& row = registrations[i];
        SCOPED_TRACE(testing::PrintToString(row.command));
        EXPECT_EQ(row.command, commands[i]);
        EXPECT_FALSE(row.flag);
        if (i == 0) {
            EXPECT_FALSE(row.passwordProtected);
            EXPECT_TRUE(row.areas.empty());
            EXPECT_FALSE(row.provider);
        } else {
            EXPECT_TRUE(row.passwordProtected);
            EXPECT_EQ(row.areas, std::vector<unsigned>{0x80000u});
            ASSERT_TRUE(row.provider);
            // target gives null unless the function holds exactly this type, so a provider wrapped
            // in another callable would fail here.
            ASSERT_NE(row.provider.target<AddressRecordingProvider>(), nullptr);
            row.provider();
        }
    }
    // Each protected command calls a copy of its own, none the original.
    std::vector<const void*> callers = *provider.callers;
    // Four calls, one for each protected command. Sorting brings equal addresses together, so
    // adjacent_find would find a copy used twice.
    ASSERT_EQ(callers.size(), 4u);
    std::sort(callers.begin(), callers.end());
    EXPECT_EQ(std::adjacent_find(callers.begin(), callers.end()), callers.end());
    EXPECT_EQ(std::find(callers.begin(), callers.end(), &provider), callers.end());
}

TEST(Registration, EmptyProviderIsPassedOnEmpty)
{
    TempDataFolder data;
    // An empty std::function must arrive empty. Wrapped in a lambda it would look set, and a
    // caller's check for an empty provider would no longer work.
    MessageBusConnectorScheduler plugin(std::make_shared<TestConnector>(),
                                        MessageBusConnectorScheduler::PasswordProtectionProvider());
    for (const CommandRegistration& row : plugin.GetCommandRegistrations()) {
        EXPECT_FALSE(row.provider) << testing::PrintToString(row.command);
    }
}

TEST(Registration, HostConstructorUsesTheProductsPasswordProtection)
{
    TempDataFolder data;
    MessageBusConnectorScheduler plugin(std::make_shared<TestConnector>());
    EXPECT_TRUE(plugin.FirstHostCheck());
    EXPECT_TRUE(plugin.SecondHostCheck());
    // Asked again after the second check, to show that the first answer does not change.
    EXPECT_TRUE(plugin.FirstHostCheck());
    EXPECT_EQ(plugin.PluginId(), L"SchedulerPlugin");
    const auto registrations = plugin.GetCommandRegistrations();
    ASSERT_EQ(registrations.size(), 5u);
    using ProviderFunction = std::shared_ptr<IUiPasswordProtection> (*)();
    // Starts at 1 because the list command in row 0 has no provider.
    for (std::size_t i = 1; i < registrations.size(); ++i) {
        // The provider must hold the plain function pointer, which lets its address be compared
        // with the static method.
        const auto* target = registrations[i].provider.target<ProviderFunction>();
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(*target, &MessageBusConnectorScheduler::MakeUiPasswordProtection);
    }
}

TEST(Registration, EveryProviderCallMakesANewProtectionObject)
{
    TempDataFolder data;
    // Both objects are held at once, so different addresses cannot come from memory freed and used
    // again.
    const auto first = MessageBusConnectorScheduler::MakeUiPasswordProtection();
    const auto second = MessageBusConnectorScheduler::MakeUiPasswordProtection();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
}

// Stores that note when they go.
class NotingJobs : public SchedulerTest::CountingJobs {
public:
    NotingJobs(std::shared_ptr<Halvex::Utilities::ISchedulerJobs> realStore,
               std::shared_ptr<std::vector<std::string>> log)
        : CountingJobs(std::move(realStore)), released(std::move(log))
    {
    }
    // The log is shared with the test and so outlives the store that writes to it.
    ~NotingJobs() override { released->push_back("jobs"); }
    std::shared_ptr<std::vector<std::string>> released;
};

class NotingProfiles : public Halvex::Utilities::IScanProfiles {
public:
    explicit NotingProfiles(std::shared_ptr<std::vector<std::string>> log) : released(std::move(log)) {}
    ~NotingProfiles() override { released->push_back("scanProfiles"); }
    std::vector<Halvex::Utilities::ScanProfile> GetAllProfiles() override { return {}; }
    void Create(const Halvex::Utilities::ScanProfile&) override {}
    std::shared_ptr<std::vector<std::string>> released;
};

TEST(Registration, DestructionReleasesTheProfileStoreBeforeTheJobStore)
{
    TempDataFolder data;
    const auto released = std::make_shared<std::vector<std::string>>();
    {
        // The test keeps no pointer to either store. One kept here would delay that store's
        // release until after the comparison.
        MessageBusConnectorScheduler plugin(
            std::make_shared<TestConnector>(), MessageBusConnectorScheduler::MakeUiPasswordProtection,
            std::make_shared<NotingJobs>(std::make_shared<Halvex::Utilities::SchedulerJobs>(), released),
            std::make_shared<NotingProfiles>(released));
        // Nothing may be released while the plug-in lives, so both entries below come from its
        // destruction.
        EXPECT_TRUE(released->empty());
    }
    // The converter shares the profile store, so that store goes only once
    // the converter has released it.
    EXPECT_EQ(*released, (std::vector<std::string>{"scanProfiles", "jobs"}));
}

TEST(Registration, TwoPluginsAreIndependent)
{
    TempDataFolder data;
    const auto connector = std::make_shared<TestConnector>();
    // Held by pointer so that it can be destroyed while the second plug-in is still in use.
    auto first = std::make_unique<MessageBusConnectorScheduler>(connector);
    MessageBusConnectorScheduler second(connector);
    EXPECT_EQ(first->GetCommandRegistrations().size(), 5u);
    // Five and not ten: each plug-in has a table of its own.
    EXPECT_EQ(second.GetCommandRegistrations().size(), 5u);
    first.reset();

    SchedulerTest::Transcript transcript(connector);
    // Both plug-ins were given the same connector, so the end of the first must leave it usable
    // for the second.
    const auto received = transcript.Send(second, SchedulerTest::Command(L"scheduler.getjoblist", L"{}"));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message->GetValue(L"success"), L"true");
}

}  // namespace
