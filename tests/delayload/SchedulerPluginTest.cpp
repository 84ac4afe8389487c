// The scheduler plug-in in a host that links neither support library: they
// are mapped only once the plug-in needs them and gone again after it.

#include "IMessageBusCallbackConnector.h"
#include "IMessageBusConnectorBasePlugin.h"
#include "JsonWriter.h"
#include "PluginImage.h"
#include "TempFolder.h"

#include <boost/property_tree/json_parser.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Halvex::Utilities::IMessageBusCallbackConnector;
using Halvex::Utilities::IMessageBusConnectorBasePlugin;

namespace {

using Factory = std::shared_ptr<IMessageBusConnectorBasePlugin> (*)(std::shared_ptr<IMessageBusCallbackConnector>);
// dlsym needs the mangled C++ name. It encodes the parameter type, so it has to change together
// with Factory if the signature does.
const char* const factoryName = "_Z11GetMBPluginSt10shared_ptrIN6Halvex9Utilities28IMessageBusCallbackConnectorEE";
const std::string pluginPath = SCHEDULER_PLUGIN_PATH;
const std::string product = "libhalvex-product.so";
const std::string system = "libhalvex-system.so";

// A temporary data folder for the plug-in, which this program can name only
// through the environment, since it links no support library.
class TempData {
public:
    // The folder member is constructed before this body runs, so its path is ready. Declare a
    // TempData before creating the plug-in, so that the variable is set by then.
    TempData() { ::setenv("SCHEDULER_DATA", folder.Path().c_str(), 1); }
    // A copy's destructor would unset the variable while the first object still needs it.
    TempData(const TempData&) = delete;
    TempData& operator=(const TempData&) = delete;
    ~TempData() { ::unsetenv("SCHEDULER_DATA"); }

private:
    const TempFolder folder;
};

// Follows the product library through the plug-in's whole life: absent after dlopen, mapped once
// the factory has run, gone after dlclose. The second round shows that unloading leaves nothing
// behind and that a fresh load starts with unresolved entries again.
TEST(SchedulerPlugin, LoadsTheProductLibraryWhenCreatedAndUnloadsBothWithItself)
{
    TempData data;
    // The later mapping checks mean nothing if the libraries are present from the start, so the
    // test stops here in that case.
    ASSERT_THAT(MappingsOf(product), testing::IsEmpty()) << "this program must not link the support libraries";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // RTLD_NOW binds ordinary undefined symbols at once, so a successful load with neither
        // library mapped shows that the plug-in's references to them really are delayed.
        void* library = ::dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        EXPECT_THAT(MappingsOf(product), testing::IsEmpty());
        EXPECT_THAT(MappingsOf(system), testing::IsEmpty());

        const DelayImports productImports(library, pluginPath, "halvex_product");
        const DelayImports systemImports(library, pluginPath, "halvex_system");
        EXPECT_EQ(productImports.LibraryName(), product);
        EXPECT_EQ(systemImports.LibraryName(), system);
        EXPECT_EQ(productImports.ModuleSlot(), nullptr);
        EXPECT_FALSE(productImports.AnyResolved());
        EXPECT_FALSE(systemImports.AnyResolved());

        auto factory = reinterpret_cast<Factory>(::dlsym(library, factoryName));
        ASSERT_NE(factory, nullptr);
        // No connector is passed: creating the plug-in and asking for its id need no message bus.
        auto plugin = factory(nullptr);
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->PluginId(), L"SchedulerPlugin");
        EXPECT_THAT(MappingsOf(product), testing::Not(testing::IsEmpty()));
        // The library has several mapped segments, so files are counted, not lines; a second copy
        // loaded from another path would give 2.
        EXPECT_EQ(DistinctFilesMapped(product), 1u);
        EXPECT_NE(productImports.ModuleSlot(), nullptr);
        EXPECT_TRUE(productImports.AnyResolved());
        // C2 marks the base-object constructor, the one a derived class calls. Creating the
        // plug-in has to go through it, so this entry must be resolved by now.
        EXPECT_TRUE(productImports.IsResolved(productImports.IndexOf(
            "_ZN6Halvex9Utilities29MessageBusConnectorBasePluginC2ESt10shared_ptrINS0_28IMessageBusCallbackConnectorEE"
            "RKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEE")));

        // The object's code and virtual table live in the plug-in, so it must be destroyed before
        // dlclose unmaps them. The two DelayImports must not be read after that point either.
        plugin.reset();
        ::dlclose(library);
        EXPECT_THAT(MappingsOf(product), testing::IsEmpty());
        EXPECT_THAT(MappingsOf(system), testing::IsEmpty());
    }
}

// The host's side, kept in this program: it links neither support library,
// so its bus and messages are its own small ones.
class HostMessage : public IMessage {
public:
    void PutValue(const wchar_t* path, const wchar_t* value) override { tree.put(path, value); }
    void SetPayload(const std::wstring& json) override
    {
        // The text is parsed into a tree of its own first, so malformed JSON throws before the
        // message is changed.
        std::wistringstream stream(json);
        boost::property_tree::wptree payload;
        boost::property_tree::read_json(stream, payload);
        tree.put_child(L"payload", payload);
    }
    // Dots in path separate levels, as in "payload.joblist". A missing value gives an empty string
    // and cannot be told from one that is present but empty.
    std::wstring GetValue(const wchar_t* path) override { return tree.get(path, L""); }
    std::wstring ToJson() override { return Halvex::Utilities::WriteJsonText(tree, false, false); }
    const boost::property_tree::wptree& GetTree() const override { return tree; }

    boost::property_tree::wptree tree;
};

// Keeps what the plug-in sends instead of delivering it, so that a test can look up the answer to
// a request by its id. The mutex guards the list, as Send may be called from a thread other than
// the test's.
class HostBus : public IMessageBus {
public:
    std::shared_ptr<IMessage> CreateMessage(const std::wstring& address) override
    {
        auto message = std::make_shared<HostMessage>();
        message->PutValue(L"address", address.c_str());
        return message;
    }
    std::shared_ptr<IMessage> CreateReply(std::shared_ptr<IMessage> request, bool success) override
    {
        auto reply = std::make_shared<HostMessage>();
        // Carries the request's id over into the reply; ReplyTo matches on this field.
        reply->PutValue(L"replyto", request->GetValue(L"id").c_str());
        reply->PutValue(L"success", success ? L"true" : L"false");
        return reply;
    }
    bool Send(std::shared_ptr<IMessage> message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(message);
        return true;
    }
    // Returns the first match in sending order, or null when nothing has answered. Use a non-empty
    // id: messages without "replyto" read as empty and would match an empty one.
    std::shared_ptr<IMessage> ReplyTo(const std::wstring& id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& message : sent) {
            if (message->GetValue(L"replyto") == id) {
                return message;
            }
        }
        return nullptr;
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<IMessage>> sent;
};

class HostConnector : public IMessageBusCallbackConnector {
public:
    // The bus is shared with the test, which keeps its own pointer to read the replies.
    explicit HostConnector(std::shared_ptr<HostBus> hostBus) : bus(std::move(hostBus)) {}
    void Log(int, const std::wstring&) override {}
    std::shared_ptr<IMessageBus> GetMessageBus() override { return bus; }

private:
    std::shared_ptr<HostBus> bus;
};

// Fills the tree from a whole JSON document, so id, command and payload arrive as a sender would
// write them. Malformed JSON throws.
std::shared_ptr<IMessage> Request(const std::wstring& json)
{
    auto request = std::make_shared<HostMessage>();
    std::wistringstream stream(json);
    boost::property_tree::read_json(stream, request->tree);
    return request;
}

// Separates a library being mapped from its entries being resolved. A list request on an empty
// data folder leaves the plug-in's system entries untouched, while creating a weekly job resolves
// the ones it calls.
TEST(SchedulerPlugin, TakesTheSystemLibraryEntriesOnlyWithTheFirstConversionThatNeedsThem)
{
    TempData data;
    void* library = ::dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    {
        // The inner block ends the lives of the plug-in, connector and bus before dlclose, so no
        // destructor runs into unmapped code.
        const DelayImports systemImports(library, pluginPath, "halvex_system");
        auto factory = reinterpret_cast<Factory>(::dlsym(library, factoryName));
        ASSERT_NE(factory, nullptr);
        auto bus = std::make_shared<HostBus>();
        auto plugin = factory(std::make_shared<HostConnector>(bus));
        ASSERT_NE(plugin, nullptr);
        // The product library needs the system library, so it is mapped; the
        // plug-in's own entries into it still wait for their first call.
        EXPECT_THAT(MappingsOf(system), testing::Not(testing::IsEmpty()));
        EXPECT_FALSE(systemImports.AnyResolved());

        plugin->GetHandler()->HandleMessage(Request(LR"({"id":"l","command":"scheduler.getjoblist"})"));
        // The reply is looked up as soon as HandleMessage returns, so the test relies on the
        // command being answered within that call.
        ASSERT_NE(bus->ReplyTo(L"l"), nullptr);
        EXPECT_EQ(bus->ReplyTo(L"l")->GetValue(L"payload.joblist"), L"");
        EXPECT_FALSE(systemImports.AnyResolved()) << "an empty list converts nothing";

        // Mangled names as they stand in the import name table; IndexOf throws if one is not
        // imported at all, which also fails the test.
        const std::string utcConstructor = "_ZN6Halvex9Utilities6HvTimeC1Ejjjjjj";
        const std::string toLower =
            "_ZN6Halvex9Utilities15StringUtilities7ToLowerERNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEE";
        const std::string iniConstructor =
            "_ZN6Halvex9Utilities7IniFileC1Ev";
        // The two raw strings join into one JSON document. Its weekly frequency, day name and UTC
        // time are what make the plug-in call the conversions checked below.
        plugin->GetHandler()->HandleMessage(Request(
            LR"({"id":"c","command":"scheduler.createjob","payload":{"name":"Weekly","active":"true",)"
            LR"("frequency":{"type":"weekly","days":["Monday"],"time":"2026-12-22T06:30:00.000Z"}}})"));
        ASSERT_NE(bus->ReplyTo(L"c"), nullptr);
        EXPECT_EQ(bus->ReplyTo(L"c")->GetValue(L"success"), L"true");
        for (const std::string& name : {utcConstructor, toLower, iniConstructor}) {
            EXPECT_TRUE(systemImports.IsResolved(systemImports.IndexOf(name))) << name;
        }
        const auto names = systemImports.Names();
        std::size_t unresolved = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Counts entries still equal to their originals. At least one must remain, which shows
            // that resolving goes entry by entry and not for the whole table at the first call.
            unresolved += systemImports.IsResolved(i) ? 0 : 1;
        }
        EXPECT_GT(unresolved, 0u) << "entries the plug-in never called stay with their stubs";
        plugin.reset();
    }
    ::dlclose(library);
    // The product library also needs the system library, so this holds only once both have been
    // released.
    EXPECT_THAT(MappingsOf(system), testing::IsEmpty());
}

}  // namespace
