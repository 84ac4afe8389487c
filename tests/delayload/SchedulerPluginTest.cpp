// The scheduler plug-in in a host that links neither support library: they
// are mapped only once the plug-in needs them and gone again after it.

#include "IMessageBusCallbackConnector.h"
#include "IMessageBusConnectorBasePlugin.h"
#include "PluginImage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using Halvex::Utilities::IMessageBusCallbackConnector;
using Halvex::Utilities::IMessageBusConnectorBasePlugin;

namespace {

using Factory = std::shared_ptr<IMessageBusConnectorBasePlugin> (*)(std::shared_ptr<IMessageBusCallbackConnector>);
const char* const factoryName = "_Z11GetMBPluginSt10shared_ptrIN6Halvex9Utilities28IMessageBusCallbackConnectorEE";
const std::string pluginPath = SCHEDULER_PLUGIN_PATH;
const std::string product = "libhalvex-product.so";
const std::string system = "libhalvex-system.so";

class TempData {
public:
    TempData()
    {
        std::string pattern = (fs::temp_directory_path() / "delayload-data-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            folder = pattern;
            ::setenv("SCHEDULER_DATA", folder.c_str(), 1);
        }
    }
    TempData(const TempData&) = delete;
    TempData& operator=(const TempData&) = delete;
    ~TempData()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

private:
    std::string folder;
};

TEST(SchedulerPlugin, LoadsTheProductLibraryWhenCreatedAndUnloadsBothWithItself)
{
    TempData data;
    ASSERT_THAT(MappingsOf(product), testing::IsEmpty()) << "this program must not link the support libraries";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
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
        auto plugin = factory(nullptr);
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->PluginId(), L"SchedulerPlugin");
        EXPECT_THAT(MappingsOf(product), testing::Not(testing::IsEmpty()));
        EXPECT_EQ(DistinctFilesMapped(product), 1u);
        EXPECT_NE(productImports.ModuleSlot(), nullptr);
        EXPECT_TRUE(productImports.AnyResolved());
        EXPECT_TRUE(productImports.IsResolved(productImports.IndexOf(
            "_ZN6Halvex9Utilities29MessageBusConnectorBasePluginC2ESt10shared_ptrINS0_28IMessageBusCallbackConnectorEE"
            "RKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEE")));

        plugin.reset();
        ::dlclose(library);
        EXPECT_THAT(MappingsOf(product), testing::IsEmpty());
        EXPECT_THAT(MappingsOf(system), testing::IsEmpty());
    }
}

}  // namespace
