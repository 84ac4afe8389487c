// The scheduler plug-in in a Windows host that links neither support DLL:
// they are loaded only once the plug-in needs them, gone again after it, and
// a changed one fails the plug-in's first call into it while the host lives.

#include "Exception.h"
#include "IMessageBusCallbackConnector.h"
#include "IMessageBusConnectorBasePlugin.h"
#include "PeDelayImports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using Halvex::Utilities::Exception;
using Halvex::Utilities::IMessageBusCallbackConnector;
using Halvex::Utilities::IMessageBusConnectorBasePlugin;

namespace {

using Factory = std::shared_ptr<IMessageBusConnectorBasePlugin> (*)(std::shared_ptr<IMessageBusCallbackConnector>);
// The mangled form of GetMBPlugin taking a std::shared_ptr to IMessageBusCallbackConnector, as
// GetProcAddress needs the exported name to the letter. The return type is not part of it, so
// Factory has to be kept in step by hand.
const char* const factoryName = "_Z11GetMBPluginSt10shared_ptrIN6Halvex9Utilities28IMessageBusCallbackConnectorEE";
const std::wstring pluginFile = L"SchedulerPlugin.dll";
const std::wstring productFile = L"halvex-product.dll";
const std::wstring systemFile = L"halvex-system.dll";

std::wstring BuildFolder()
{
    const std::string unix = SCHEDULER_PLUGIN_DIR;
    std::wstring folder(unix.begin(), unix.end());
    // A Unix path such as /b/out becomes Z:\b\out\.
    if (!folder.empty() && folder[0] == L'/') {
        folder = L"Z:" + folder;  // Wine shows the Unix root as drive Z:
    }
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    return folder + L"\\";
}

// The folder must end in a backslash, as names are appended to it directly. Contents go before the
// folder itself, because RemoveDirectoryW takes only empty ones; it works through subfolders such
// as the data folder by calling itself.
void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two entries would lead back into the same folder or up into its
            // parent.
            if (name == L"." || name == L"..") {
                continue;
            }
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTree(folder + name + L"\\");
            } else {
                DeleteFileW((folder + name).c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// A folder with the plug-in, both support DLLs and their signatures, and a
// data folder of its own, as an installation would have them.
class Installation {
public:
    Installation()
    {
        static std::atomic<unsigned> count{0};
        wchar_t temporary[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temporary);
        // Goes round again only when the name is taken, with the next number. After any other
        // failure the loop ends, and the first Restore throws.
        do {
            folder = std::wstring(temporary) + L"scheduler-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(count++) + L"\\";
        } while (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
        CreateDirectoryW(Path(L"data").c_str(), nullptr);
        // Set before the plug-in is loaded. The variable belongs to the whole process, so only one
        // Installation should be alive at a time.
        SetEnvironmentVariableW(L"SCHEDULER_DATA", Path(L"data").c_str());
        for (const auto& file : {pluginFile, productFile, productFile + L".sig", systemFile, systemFile + L".sig"}) {
            Restore(file);
        }
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;
    ~Installation()
    {
        // The files of loaded modules cannot be deleted, so the plug-in goes before the folder.
        Unload();
        SetEnvironmentVariableW(L"SCHEDULER_DATA", nullptr);
        RemoveTree(folder);
    }

    std::wstring Path(const std::wstring& file) const { return folder + file; }
    // Overwrites what is there, so it fills a new folder and also undoes a Change.
    void Restore(const std::wstring& file)
    {
        if (!CopyFileW((BuildFolder() + file).c_str(), Path(file).c_str(), FALSE)) {
            throw std::runtime_error("CopyFileW failed: " + std::to_string(GetLastError()));
        }
    }
    // Flips one bit of the last byte, so that the size stays the same but the signature no longer
    // fits. Opening without sharing means that the library must not be loaded or open at the time.
    void Change(const std::wstring& file)
    {
        HANDLE handle = CreateFileW(Path(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
        LARGE_INTEGER size{};
        GetFileSizeEx(handle, &size);
        LARGE_INTEGER last{};
        last.QuadPart = size.QuadPart - 1;
        unsigned char c = 0;
        DWORD done = 0;
        SetFilePointerEx(handle, last, nullptr, FILE_BEGIN);
        ReadFile(handle, &c, 1, &done, nullptr);
        c ^= 0x01;
        // Reading moved the position on; the write must land on the same byte and not behind it.
        SetFilePointerEx(handle, last, nullptr, FILE_BEGIN);
        WriteFile(handle, &c, 1, &done, nullptr);
        CloseHandle(handle);
    }

    void Load()
    {
        module = LoadLibraryW(Path(pluginFile).c_str());
        if (module == nullptr) {
            throw std::runtime_error("LoadLibraryW failed: " + std::to_string(GetLastError()));
        }
    }
    void Unload()
    {
        if (module != nullptr) {
            FreeLibrary(module);
            module = nullptr;
        }
    }
    HMODULE Module() const { return module; }
    // Gives null when the export is missing, which the tests check before they call it. The
    // pointer is good only until Unload.
    Factory GetFactory() const
    {
        return reinterpret_cast<Factory>(reinterpret_cast<void*>(GetProcAddress(module, factoryName)));
    }
    bool IsLoaded(const std::wstring& file) const { return GetModuleHandleW(Path(file).c_str()) != nullptr; }

private:
    std::wstring folder;
    HMODULE module = nullptr;
};

TEST(SchedulerPlugin, LoadsTheProductLibraryWhenCreatedAndUnloadsBothWithItself)
{
    Installation installation;
    // Asked by bare name, so a copy loaded from any folder would be noticed.
    ASSERT_EQ(GetModuleHandleW(productFile.c_str()), nullptr) << "this program must not link the support DLLs";
    // The second round shows that unloading left no reference behind and that the plug-in can
    // start over.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        installation.Load();
        EXPECT_FALSE(installation.IsLoaded(productFile));
        EXPECT_FALSE(installation.IsLoaded(systemFile));
        // ElementsAre also fixes the order in which the directory lists the two libraries.
        EXPECT_THAT(PeDelayImports::Libraries(installation.Module()),
                    testing::ElementsAre("halvex-product.dll", "halvex-system.dll"));
        // Both objects point into the plug-in's image, so they are made anew each round and not
        // used after Unload.
        const PeDelayImports product(installation.Module(), "halvex-product.dll");
        const PeDelayImports system(installation.Module(), "halvex-system.dll");
        EXPECT_EQ(product.Attributes(), 1u);
        EXPECT_EQ(product.ModuleSlot(), nullptr);
        EXPECT_FALSE(product.AnyResolved());
        EXPECT_FALSE(system.AnyResolved());

        const Factory factory = installation.GetFactory();
        ASSERT_NE(factory, nullptr);
        // No callback connector is needed just to create the plug-in, and creating it is already
        // enough to call into the product library.
        auto plugin = factory(nullptr);
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->PluginId(), L"SchedulerPlugin");
        EXPECT_TRUE(installation.IsLoaded(productFile));
        EXPECT_EQ(product.ModuleSlot(), GetModuleHandleW(installation.Path(productFile).c_str()));
        EXPECT_TRUE(product.AnyResolved());

        // The object's destructor is code of the plug-in, so the object must be gone before the
        // module is; the other way round the call would land in unmapped memory.
        plugin.reset();
        installation.Unload();
        EXPECT_FALSE(installation.IsLoaded(productFile));
        EXPECT_FALSE(installation.IsLoaded(systemFile));
    }
}

// The product DLL imports the system DLL, so a changed system DLL keeps the
// product DLL from loading too: the plug-in's first call into either fails.
TEST(SchedulerPlugin, AChangedSupportLibraryFailsTheFirstCallIntoItAndTheHostLives)
{
    for (const auto& changed : {productFile, systemFile}) {
        SCOPED_TRACE(std::string(changed.begin(), changed.end()));
        Installation installation;
        installation.Change(changed);
        installation.Load();
        const Factory factory = installation.GetFactory();
        ASSERT_NE(factory, nullptr);
        // Stays empty when the factory throws nothing, and the comparison below then fails.
        std::wstring refused;
        try {
            factory(nullptr);
        } catch (const Exception& error) {
            refused = error.GetFullMessage();
        }
        // The message names the product library in both cases, since that is the load that fails
        // when the system library is the changed one. It shows the path with '/'.
        std::wstring product = installation.Path(productFile);
        std::replace(product.begin(), product.end(), L'\\', L'/');
        EXPECT_EQ(refused, L"Error loading the binary: " + product + L" (ErrorCode: 577)");
        EXPECT_FALSE(installation.IsLoaded(productFile));
        EXPECT_FALSE(installation.IsLoaded(systemFile));

        // Possible while the plug-in stays loaded, because the failed call has left neither
        // library mapped.
        installation.Restore(changed);
        // Declared after installation and so destroyed before it, which releases the object while
        // the plug-in's code is still there.
        auto plugin = factory(nullptr);
        ASSERT_NE(plugin, nullptr) << "the next call tries again";
        EXPECT_EQ(plugin->PluginId(), L"SchedulerPlugin");
    }
}

}  // namespace
