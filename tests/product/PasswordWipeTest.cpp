// Every heap block the code under test frees is searched for the password,
// in UTF-8 and as wide characters, before it goes back to the allocator: a
// copy left unwiped would stay readable in the heap (and in a core dump).
// Its own program, since it replaces the global operator delete.
#include "DataFolder.h"
#include "Message.h"
#include "MessageBus.h"
#include "MessageBusConnectorBasePlugin.h"
#include "StringUtilities.h"
#include "UiPasswordProtection.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

using namespace Halvex::Utilities;

namespace {

// Long enough to leave the strings' inline buffers; beyond the BMP too.
constexpr const char passwordUtf8[] = "correct-horse-battery-staple-\xF0\x9F\x94\x91";
constexpr const wchar_t passwordWide[] = L"correct-horse-battery-staple-\U0001F511";
// Enough of the password to tell it; a block holding part of it counts.
constexpr std::size_t probe = 20;

std::atomic<bool> scanning{false};
std::atomic<int> copiesFreed{0};

bool Holds(const void* block, std::size_t size, const void* pattern, std::size_t patternSize)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i + patternSize <= size; ++i) {
        if (std::memcmp(bytes + i, pattern, patternSize) == 0) {
            return true;
        }
    }
    return false;
}

void Inspect(void* block) noexcept
{
    if (block == nullptr || !scanning.load()) {
        return;
    }
    const std::size_t size = malloc_usable_size(block);
    if (Holds(block, size, passwordUtf8, probe) || Holds(block, size, passwordWide, probe * sizeof(wchar_t))) {
        ++copiesFreed;
    }
}

class ScanFreedBlocks {
public:
    ScanFreedBlocks()
    {
        copiesFreed = 0;
        scanning = true;
    }
    ~ScanFreedBlocks() { scanning = false; }
};

class TestPlugin : public MessageBusConnectorBasePlugin {
public:
    using MessageBusConnectorBasePlugin::MessageBusConnectorBasePlugin;
    bool FirstHostCheck() override { return true; }
    bool SecondHostCheck() override { return true; }
};

class SilentConnector : public IMessageBusCallbackConnector {
public:
    explicit SilentConnector(std::shared_ptr<IMessageBus> hostBus) : bus(std::move(hostBus)) {}
    void Log(int, const std::wstring&) override {}
    std::shared_ptr<IMessageBus> GetMessageBus() override { return bus; }

private:
    std::shared_ptr<IMessageBus> bus;
};

class PasswordWipeTest : public testing::Test {
protected:
    PasswordWipeTest() { DataFolder::Set(folder.WidePath()); }
    TempFolder folder;
};

}  // namespace

void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    Inspect(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    Inspect(block);
    std::free(block);
}

TEST_F(PasswordWipeTest, SettingAndCheckingAPasswordLeavesNoCopyInFreedMemory)
{
    const std::wstring password = passwordWide;
    const std::wstring wrong = password + L"x";
    {
        ScanFreedBlocks scan;
        UiPasswordProtection::SetPassword(password, 0x80000);
        UiPasswordProtection protection;
        EXPECT_TRUE(protection.IsPasswordCorrect(password));
        EXPECT_FALSE(protection.IsPasswordCorrect(wrong));
        protection.GetHashFromPassword(password);
    }
    EXPECT_EQ(copiesFreed.load(), 0);
}

TEST_F(PasswordWipeTest, ARequestCarryingAPasswordLeavesNoCopyOnceServedAndGone)
{
    UiPasswordProtection::SetPassword(passwordWide, 0x80000);
    const auto bus = std::make_shared<MessageBus>();
    TestPlugin plugin(std::make_shared<SilentConnector>(bus), L"TestPlugin");
    int served = 0;
    plugin.AddCommandHandler(
        L"test.protected", {0x80000},
        [&](std::shared_ptr<IMessage> request) {
            ++served;
            request->ToJson();
            auto pluginBus = plugin.GetMessageBus();
            pluginBus->Send(pluginBus->CreateReply(request, true));
        },
        [] { return std::make_shared<UiPasswordProtection>(); }, false);
    const std::wstring json =
        std::wstring(L"{\"id\":\"1\",\"command\":\"test.protected\",\"auth\":{\"password\":\"") + passwordWide + L"\"}}";
    {
        ScanFreedBlocks scan;
        auto request = Message::FromJson(json);
        std::wstring success;
        bus->Request(request, *plugin.GetHandler(),
                     [&](std::shared_ptr<IMessage> reply) { success = reply->GetValue(L"success"); });
        EXPECT_EQ(success, L"true");
        request.reset();
    }
    EXPECT_EQ(served, 1);
    EXPECT_EQ(copiesFreed.load(), 0);
}

// A password read with escapes in it is decoded into a string that grows,
// and a request may break off after its password: neither may leave a copy
// behind, whether the request is then served or refused.
TEST_F(PasswordWipeTest, ARequestReadWithEscapesOrRefusedAfterItsPasswordLeavesNoCopy)
{
    const std::wstring password = passwordWide;
    // The escape comes after the part that the search looks for, so that
    // the decoded password is what it finds.
    const std::wstring escaped = password.substr(0, 24) + L"\u0074" + password.substr(25) + L"\\\\";
    const std::wstring authOf = L"\"auth\":{\"password\":\"";
    const struct {
        const char* what;
        std::wstring json;
        bool parses;
    } cases[] = {
        {"escaped, served", L"{\"id\":\"1\",\"command\":\"test.any\"," + authOf + escaped + L"\"}}", true},
        {"escaped, text cut short in the password", L"{\"id\":\"1\"," + authOf + escaped, false},
        {"plain, text cut short after the password", L"{\"id\":\"1\"," + authOf + password + L"\"},", false},
        {"plain, a bad value after the password", L"{" + authOf + password + L"\"},\"id\":tru}", false},
        {"escaped, text after the object", L"{" + authOf + escaped + L"\"}} x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            ScanFreedBlocks scan;
            try {
                auto request = Message::FromJson(c.json);
                EXPECT_TRUE(c.parses);
                EXPECT_EQ(request->GetValue(L"id"), L"1");
                request->ToJson();
            } catch (const std::exception& error) {
                EXPECT_FALSE(c.parses) << error.what();
            }
        }
        EXPECT_EQ(copiesFreed.load(), 0);
    }
}

TEST_F(PasswordWipeTest, APasswordThatIsNotValidUtf8IsRefusedWithNoDecodedCopyLeft)
{
    // Typed in another encoding: the decoding fails only after it has
    // decoded the password's start.
    const std::string start(passwordUtf8, probe + 8);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a byte that never occurs", start + "\xFF"},
        {"a sequence cut short at the end", start + "\xC3"},
        {"an encoded surrogate", start + "\xED\xA0\x80"},
    };
    for (const auto& row : cases) {
        {
            ScanFreedBlocks scan;
            EXPECT_THROW(StringUtilities::FromUtf8(row.bytes), std::invalid_argument) << row.name;
        }
        EXPECT_EQ(copiesFreed.load(), 0) << row.name;
    }
}
