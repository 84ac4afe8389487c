// The delay-loading mechanism on Windows, end to end: a copy of the test
// plug-in and its two signed libraries in a folder of their own, loaded with
// LoadLibraryW by this program, which links neither library.

#include "Exception.h"
#include "PeDelayImports.h"
#include "SignedLibrary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Halvex::Utilities::Exception;

namespace {

// The names serve for the build folder and the test's own folder alike, but for the lean library,
// which the tests copy in under baseFile's name.
const std::wstring pluginFile = L"delaytest-plugin.dll";
const std::wstring topFile = L"delaytest-top.dll";
const std::wstring baseFile = L"delaytest-base.dll";
const std::wstring leanFile = L"delaytest-base-lean.dll";

// Copies character by character and decodes nothing, so the text must be plain ASCII.
std::wstring Widened(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// The reverse of Widened, with the same limit: each wide character is cut down to one char, which
// keeps ASCII names intact.
std::string Narrowed(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// The build folder, which CMake names by its Unix path; Wine shows the Unix
// root as drive Z:.
std::wstring BuildFolder()
{
    // A Unix path such as /b/lib becomes Z:\b\lib\, and a path that already starts with a drive
    // letter only has its separators turned. The closing backslash lets callers append a file name
    // directly.
    std::wstring folder = Widened(DELAYTEST_LIBRARY_DIR);
    if (!folder.empty() && folder[0] == L'/') {
        folder = L"Z:" + folder;
    }
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    return folder + L"\\";
}

// The plug-in reports paths with '/', so expected messages and the paths handed to
// LoadSignedLibrary go through here.
std::wstring WithSlashes(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return path;
}

// A folder holding a copy of the plug-in and of both libraries with their
// signatures, as an installation would.
class PluginFolder {
public:
    PluginFolder()
    {
        // Shared by all objects of the process, so that two folders alive or made one after the
        // other get different numbers, as in delayload-1234-0 and delayload-1234-1.
        static std::atomic<unsigned> count{0};
        wchar_t temporary[MAX_PATH] = {};
        if (GetTempPathW(MAX_PATH, temporary) == 0) {
            throw std::runtime_error("GetTempPathW failed");
        }
        // Wine gives process ids out again soon: a folder left by a test that
        // crashed may bear this one's name.
        for (;;) {
            // The number goes up on each pass, so a name that is taken is not tried twice.
            folder = std::wstring(temporary) + L"delayload-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(count++) + L"\\";
            if (CreateDirectoryW(folder.c_str(), nullptr)) {
                break;
            }
            // Only a name clash is worth another try; with any other error, such as missing
            // rights, the loop would never end.
            if (GetLastError() != ERROR_ALREADY_EXISTS) {
                throw std::runtime_error("CreateDirectoryW failed: " + std::to_string(GetLastError()));
            }
        }
        // The lean library is left out: a test that wants it copies it over the base library
        // itself.
        for (const auto& file : {pluginFile, topFile, topFile + L".sig", baseFile, baseFile + L".sig"}) {
            CopyFromBuild(file, file);
        }
    }
    // Two objects with one folder would free the same module twice and delete each other's files.
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;
    ~PluginFolder()
    {
        // Has to come before the deletions, as Windows does not delete the file of a module that
        // is still mapped.
        Unload();
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                // The search lists the folder itself and its parent too, and neither may reach the
                // deletions below.
                if (name == L"." || name == L"..") {
                    continue;
                }
                // One level is enough: the folder a test makes in here stays empty, and
                // RemoveDirectoryW removes nothing but empty folders.
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    RemoveDirectoryW(Path(name).c_str());
                } else {
                    DeleteFileW(Path(name).c_str());
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring Path(const std::wstring& file) const { return folder + file; }

    // FALSE lets the copy overwrite a file that is there, which is how tests put another library
    // under a known name or bring back the right one.
    void CopyFromBuild(const std::wstring& from, const std::wstring& to)
    {
        if (!CopyFileW((BuildFolder() + from).c_str(), Path(to).c_str(), FALSE)) {
            throw std::runtime_error("CopyFileW " + Narrowed(from) + " failed: " + std::to_string(GetLastError()));
        }
    }
    void Remove(const std::wstring& file)
    {
        if (!DeleteFileW(Path(file).c_str())) {
            throw std::runtime_error("DeleteFileW " + Narrowed(file) + " failed: " + std::to_string(GetLastError()));
        }
    }

    // Takes one reference and remembers it in module. Call Unload before loading again, or the
    // earlier reference is never given back.
    void Load()
    {
        module = LoadLibraryW(Path(pluginFile).c_str());
        if (module == nullptr) {
            throw std::runtime_error("LoadLibraryW failed: " + std::to_string(GetLastError()));
        }
    }
    void Unload()
    {
        // Clearing the handle makes a second call harmless, as when the destructor follows a
        // test's own Unload.
        if (module != nullptr) {
            FreeLibrary(module);
            module = nullptr;
        }
    }

    // F is a plain function type such as int(int). Nothing checks it against the export, so it
    // must match the signature and calling convention exactly. The pointer holds only until
    // Unload. The step through void* keeps compilers from warning about a cast between unlike
    // function types.
    template <typename F>
    F* Function(const char* name) const
    {
        auto address = GetProcAddress(module, name);
        if (address == nullptr) {
            throw std::runtime_error(std::string("no ") + name);
        }
        return reinterpret_cast<F*>(reinterpret_cast<void*>(address));
    }

    // The result points into the mapped plug-in and must not be used after Unload. It reads the
    // tables anew on each call, so one object shows the state before and after a delayed call.
    PeDelayImports Imports(const std::wstring& library) const { return PeDelayImports(module, Narrowed(library)); }
    // Asks by full path, so that a library of the same name from another folder does not count.
    // GetModuleHandleW adds no reference, so asking does not keep the library loaded.
    bool IsLoaded(const std::wstring& file) const { return GetModuleHandleW(Path(file).c_str()) != nullptr; }

private:
    std::wstring folder;
    HMODULE module = nullptr;
};

// An empty result means that f returned normally. An exception of another type passes through and
// fails the test.
std::optional<Exception> ThrownBy(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& error) {
        return error;
    }
    return std::nullopt;
}

// Accepts, for instance, "Source\DelayHook Line:12". The number itself is left open, so that lines
// may move in the source without breaking the tests.
testing::AssertionResult IsLocationIn(const std::wstring& location, const std::wstring& file)
{
    const std::wstring prefix = file + L" Line:";
    // The size test demands at least one digit, since find_first_not_of also gives npos when
    // nothing follows the prefix.
    const bool digits = location.size() > prefix.size() &&
                        location.find_first_not_of(L"0123456789", prefix.size()) == std::wstring::npos;
    if (location.compare(0, prefix.size(), prefix) == 0 && digits) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "location " << testing::PrintToString(Narrowed(location));
}

// Changes the content but not the size. The file must not be empty, and as it is opened without
// sharing, no one else may have it open.
void FlipLastByte(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    LARGE_INTEGER last{};
    last.QuadPart = size.QuadPart - 1;
    unsigned char c = 0;
    DWORD done = 0;
    SetFilePointerEx(file, last, nullptr, FILE_BEGIN);
    ReadFile(file, &c, 1, &done, nullptr);
    // Flipping a bit changes the byte whatever its value was: 0x00 becomes 0x01 and 0xFF becomes
    // 0xFE.
    c ^= 0x01;
    // The read moved the position past the byte; without going back, the write would append a byte
    // instead of replacing one.
    SetFilePointerEx(file, last, nullptr, FILE_BEGIN);
    WriteFile(file, &c, 1, &done, nullptr);
    CloseHandle(file);
}

// The module that holds the code at address.
HMODULE ModuleAt(const void* address)
{
    // Stays null when no module holds the address. The first flag makes the call take an address
    // in place of a name, and the second means that there is no reference to give back.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    return module;
}

TEST(DelayLoad, LibrariesLoadOnFirstUseAndEachEntryResolvesOnItsOwnFirstCall)
{
    PluginFolder folder;
    folder.Load();
    EXPECT_FALSE(folder.IsLoaded(topFile));
    EXPECT_FALSE(folder.IsLoaded(baseFile));

    // The descriptors are part of the plug-in's own image, so they can be read before either
    // library is loaded.
    const PeDelayImports top = folder.Imports(topFile);
    const PeDelayImports base = folder.Imports(baseFile);
    // The value 1 says that the descriptor's fields are relative addresses, which PeDelayImports
    // relies on when it adds them to the module's base.
    EXPECT_EQ(top.Attributes(), 1u);
    EXPECT_THAT(top.Names(), testing::UnorderedElementsAre("DtTopThrice", "DtTopTwice"));
    EXPECT_THAT(base.Names(), testing::Contains("DtBaseAdd"));
    EXPECT_EQ(top.ModuleSlot(), nullptr);
    EXPECT_FALSE(top.AnyResolved());
    EXPECT_FALSE(base.AnyResolved());
    // A zero here means that no address was bound ahead of time, so the first call has to look the
    // function up.
    EXPECT_EQ(top.Bound(0), 0u);

    EXPECT_EQ(folder.Function<int(int)>("DtPluginTopTwice")(21), 42);
    EXPECT_TRUE(folder.IsLoaded(topFile));
    EXPECT_EQ(top.ModuleSlot(), GetModuleHandleW(folder.Path(topFile).c_str()));
    // The order of the names is the linker's choice, so the index is looked up by name.
    const std::size_t twice = top.IndexOf("DtTopTwice");
    ASSERT_TRUE(top.IsResolved(twice));
    // Both functions come from one library, yet a call resolves its own entry and leaves its
    // neighbour waiting.
    EXPECT_FALSE(top.IsResolved(top.IndexOf("DtTopThrice")));
    EXPECT_EQ(reinterpret_cast<void*>(top.Entry(twice)),
              reinterpret_cast<void*>(GetProcAddress(top.ModuleSlot(), "DtTopTwice")));

    // The base library is loaded, as the top library imports it, but the
    // plug-in's own imports of it wait for their first call.
    EXPECT_TRUE(folder.IsLoaded(baseFile));
    EXPECT_EQ(base.ModuleSlot(), nullptr);
    EXPECT_FALSE(base.AnyResolved());

    // The entry now leads straight to the library: it stays as it is.
    void* const resolved = top.Entry(twice);
    EXPECT_EQ(folder.Function<int(int)>("DtPluginTopTwice")(5), 10);
    EXPECT_EQ(top.Entry(twice), resolved);

    EXPECT_EQ(folder.Function<int(int, int)>("DtPluginBaseAdd")(2, 3), 5);
    // The slot is filled now although the library was in memory before: the plug-in has taken its
    // own handle to it.
    EXPECT_EQ(base.ModuleSlot(), GetModuleHandleW(folder.Path(baseFile).c_str()));
    // Walks the whole table, so that an entry resolved along with DtBaseAdd by mistake would show.
    for (std::size_t i = 0; i < base.Names().size(); ++i) {
        EXPECT_EQ(base.IsResolved(i), base.Names()[i] == "DtBaseAdd") << base.Names()[i];
    }
    EXPECT_EQ(ModuleAt(base.Entry(base.IndexOf("DtBaseAdd"))), base.ModuleSlot());
}

TEST(DelayLoad, StubsPassEveryArgumentAndRegisterThroughOnTheFirstCall)
{
    PluginFolder folder;
    folder.Load();
    // Every term is a multiple of 0.5 and therefore exact in binary, as is the sum of 710, so the
    // doubles can be compared for equality.
    const double many = 1 + 2.0 * 2 + 3.0 * 3 + 4.0 * 4 + 5.0 * 5 + 6.0 * 6 + 7.0 * 0.5 + 8.0 * 1.5 + 9.0 * 2.5 +
                        10.0 * 3.5 + 11.0 * 4.5 + 12.0 * 5.5 + 13.0 * 6.5 + 14.0 * 7.5 + 15.0 * 7 + 16.0 * 8.5;
    // Only the first call runs through the stub and the helper, which must save and restore the
    // argument registers; a later call goes straight to the library and would hide a lost one.
    EXPECT_EQ(folder.Function<double()>("DtPluginBaseMany")(), many);
    EXPECT_EQ(folder.Function<double()>("DtPluginBaseSum")(), 1.25 + 2.5 + 3.75 + 5.0 + 6.25);
    wchar_t text[64] = {};
    folder.Function<void(const wchar_t*, int, wchar_t*, std::size_t)>("DtPluginDescribe")(L"job", 7, text, 64);
    EXPECT_STREQ(text, L"job #7");
    // eax, edx and ecx carry the arguments; ecx carries this.
    EXPECT_EQ(folder.Function<int()>("DtPluginInRegisters")(), 123);
    EXPECT_EQ(folder.Function<int()>("DtPluginMemberCall")(), 12);
}

TEST(DelayLoad, UnloadRestoresTheEntriesAndALaterCallLoadsAgain)
{
    PluginFolder folder;
    folder.Load();
    // These are exports of the plug-in, not of the libraries, so they stay valid while the top
    // library comes and goes.
    auto unload = folder.Function<int(const char*)>("DtPluginUnload");
    auto twice = folder.Function<int(int)>("DtPluginTopTwice");
    const PeDelayImports top = folder.Imports(topFile);
    const std::string name = Narrowed(topFile);

    EXPECT_EQ(unload(name.c_str()), 0) << "nothing is loaded yet";
    ASSERT_EQ(twice(1), 2);
    // Resolves the second entry as well, so that the unload has to put back more than one.
    ASSERT_EQ(folder.Function<int(int)>("DtPluginTopThrice")(1), 3);

    // The descriptors name the file exactly: another case is another name.
    EXPECT_EQ(unload("DELAYTEST-TOP.DLL"), 0);
    EXPECT_EQ(unload("delaytest-top.DLL"), 0);
    // The refused names must have changed nothing: the library is still held and its entry still
    // leads to it.
    EXPECT_NE(top.ModuleSlot(), nullptr);
    EXPECT_TRUE(top.IsResolved(top.IndexOf("DtTopTwice")));

    EXPECT_EQ(unload(name.c_str()), 1);
    EXPECT_EQ(top.ModuleSlot(), nullptr);
    // Without restored entries the next call would jump into memory where the library no longer
    // is.
    EXPECT_FALSE(top.AnyResolved());
    EXPECT_FALSE(folder.IsLoaded(topFile));
    EXPECT_EQ(unload(name.c_str()), 0) << "already unloaded";

    // The restored entry leads through the helper once more, which loads the library and resolves
    // the entry as on a first call.
    EXPECT_EQ(twice(4), 8);
    EXPECT_TRUE(top.IsResolved(top.IndexOf("DtTopTwice")));
}

TEST(DelayLoad, UnloadingThePluginUnloadsBothLibrariesAndItLoadsAgain)
{
    PluginFolder folder;
    // The second round uses the same folder and so the same module paths; a reference left over
    // from the first would already fail its opening check.
    for (int round = 0; round < 2; ++round) {
        folder.Load();
        EXPECT_FALSE(folder.IsLoaded(topFile)) << "round " << round;
        EXPECT_EQ(folder.Function<int(int)>("DtPluginTopTwice")(3), 6);
        EXPECT_EQ(folder.Function<int(int, int)>("DtPluginBaseAdd")(3, 4), 7);
        EXPECT_TRUE(folder.IsLoaded(topFile));
        // Nobody asks for the libraries to be unloaded here: the plug-in has to release both as it
        // leaves.
        folder.Unload();
        EXPECT_FALSE(folder.IsLoaded(topFile)) << "round " << round;
        EXPECT_FALSE(folder.IsLoaded(baseFile)) << "round " << round;
    }
}

// One way to make the load of the top library fail. The test runs spoil before the plug-in is
// loaded and mend after the failed calls, while the plug-in stays loaded; errorCode is the Windows
// error the exception must carry.
struct LoadFailure {
    const char* name;
    std::function<void(PluginFolder&)> spoil;
    std::function<void(PluginFolder&)> mend;
    std::uint64_t errorCode;
};

TEST(DelayLoad, ALibraryThatFailsItsCheckIsNotLoadedAndALaterCallRetries)
{
    // Puts back library and signature together, so that it serves whichever of the two a case has
    // spoiled.
    auto restoreTop = [](PluginFolder& f) {
        f.CopyFromBuild(topFile, topFile);
        f.CopyFromBuild(topFile + L".sig", topFile + L".sig");
    };
    // Lives outside the table because one lambda opens the handle and another closes it, both
    // through a reference.
    HANDLE writer = INVALID_HANDLE_VALUE;
    // The codes are Windows errors: 126 for a module not found, 577 for an image whose signature
    // does not fit, 193 for something that is no executable image and 32 for a sharing violation.
    const LoadFailure cases[] = {
        {"missing", [](PluginFolder& f) { f.Remove(topFile); }, restoreTop, 126},
        {"unsigned", [](PluginFolder& f) { f.Remove(topFile + L".sig"); }, restoreTop, 577},
        {"altered", [](PluginFolder& f) { FlipLastByte(f.Path(topFile)); }, restoreTop, 577},
        {"signature of another file",
         [](PluginFolder& f) { f.CopyFromBuild(baseFile + L".sig", topFile + L".sig"); }, restoreTop, 577},
        {"replaced by another library", [](PluginFolder& f) { f.CopyFromBuild(baseFile, topFile); }, restoreTop,
         577},
        {"a folder",
         [](PluginFolder& f) {
             // The file has to go first, as a folder cannot be made under a name that is taken.
             f.Remove(topFile);
             CreateDirectoryW(f.Path(topFile).c_str(), nullptr);
         },
         [&](PluginFolder& f) {
             // CopyFileW cannot replace a folder, so this one is removed before the files are
             // restored.
             RemoveDirectoryW(f.Path(topFile).c_str());
             restoreTop(f);
         },
         193},
        {"held open for writing",
         [&](PluginFolder& f) {
             // The handle shares reading and writing, so others can still open the file; an opener
             // that does not share writing is turned away with error 32.
             writer = CreateFileW(f.Path(topFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
         },
         [&](PluginFolder&) { CloseHandle(writer); }, 32},
        {"needing a missing library", [](PluginFolder& f) { f.Remove(baseFile); },
         [](PluginFolder& f) { f.CopyFromBuild(baseFile, baseFile); }, 126},
        {"needing an altered library", [](PluginFolder& f) { FlipLastByte(f.Path(baseFile)); },
         [](PluginFolder& f) { f.CopyFromBuild(baseFile, baseFile); }, 577},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginFolder folder;
        c.spoil(folder);
        // Succeeds even with the top library missing, because the plug-in's imports of it are
        // delayed.
        folder.Load();
        auto twice = folder.Function<int(int)>("DtPluginTopTwice");
        const PeDelayImports top = folder.Imports(topFile);

        // The second attempt shows that the first left nothing behind: it must fail in the same
        // way, not jump through a half-written entry.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto error = ThrownBy([&] { twice(1); });
            ASSERT_TRUE(error.has_value());
            // Names the top library even where the base library was spoiled, since the top one is
            // what the plug-in was loading. The full message appends the code, as in " (ErrorCode:
            // 126)".
            const std::wstring message = L"Error loading the binary: " + WithSlashes(folder.Path(topFile));
            EXPECT_EQ(error->GetMessageText(), message);
            EXPECT_EQ(error->GetFullMessage(), message + L" (ErrorCode: " + std::to_wstring(c.errorCode) + L")");
            EXPECT_EQ(error->GetErrorCode(), c.errorCode);
            EXPECT_TRUE(IsLocationIn(error->GetLocation(), L"Source\\DelayHook"));
            EXPECT_EQ(top.ModuleSlot(), nullptr);
            EXPECT_FALSE(top.AnyResolved());
        }
        EXPECT_FALSE(folder.IsLoaded(topFile));

        // The plug-in is not reloaded, so the same function pointer must succeed as soon as the
        // files are right.
        c.mend(folder);
        EXPECT_EQ(twice(8), 16) << "a later call starts afresh";
        EXPECT_TRUE(top.IsResolved(top.IndexOf("DtTopTwice")));
    }
}

TEST(DelayLoad, AMissingFunctionEndsInAnExceptionAndTheLibraryStaysLoaded)
{
    PluginFolder folder;
    // The lean library comes with its own signature and passes the check, but it lacks
    // DtBaseLater, so the failure moves from the load to the lookup.
    folder.CopyFromBuild(leanFile, baseFile);
    folder.CopyFromBuild(leanFile + L".sig", baseFile + L".sig");
    folder.Load();
    auto later = folder.Function<int(int)>("DtPluginBaseLater");
    const PeDelayImports base = folder.Imports(baseFile);

    // The first attempt also loads the library; the second finds it loaded and fails at the lookup
    // alone.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto error = ThrownBy([&] { later(1); });
        ASSERT_TRUE(error.has_value());
        // Error 127 means that the procedure was not found. The message names the function, where
        // a failed load names the file.
        EXPECT_EQ(error->GetFullMessage(), L"Error loading the function: DtBaseLater (ErrorCode: 127)");
        EXPECT_EQ(error->GetErrorCode(), 127u);
        EXPECT_TRUE(IsLocationIn(error->GetLocation(), L"Source\\DelayHook"));
        EXPECT_NE(base.ModuleSlot(), nullptr);
        EXPECT_FALSE(base.IsResolved(base.IndexOf("DtBaseLater")));
    }
    // One missing function must not spoil the library's other imports.
    EXPECT_EQ(folder.Function<int(int, int)>("DtPluginBaseAdd")(1, 1), 2);
}

TEST(DelayLoad, ThirtyTwoThreadsMakingTheirFirstCallsAtOnceAllGetTheRightAnswer)
{
    PluginFolder folder;
    folder.Load();
    // Looking up the plug-in's exports resolves none of its delayed imports, so the first calls
    // are still left for the threads.
    auto twice = folder.Function<int(int)>("DtPluginTopTwice");
    auto add = folder.Function<int(int, int)>("DtPluginBaseAdd");
    auto registers = folder.Function<int()>("DtPluginInRegisters");
    auto describe = folder.Function<void(const wchar_t*, int, wchar_t*, std::size_t)>("DtPluginDescribe");

    constexpr int threadCount = 32;
    // A starting gate: each thread counts itself off and then waits for zero, so that the last
    // arrival releases all of them at once.
    std::atomic<int> waiting{threadCount};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            bool right = false;
            // Eight threads share each of the four functions, so they race for the same entry as
            // well as for the same library.
            switch (i % 4) {
            case 0:
                right = twice(i) == 2 * i;
                break;
            case 1:
                right = add(i, 1) == i + 1;
                break;
            case 2:
                right = registers() == 123;
                break;
            default: {
                // Each thread writes to a buffer of its own; thread 7, for instance, expects "n
                // #7".
                wchar_t text[32] = {};
                describe(L"n", i, text, 32);
                right = std::wstring(text) == L"n #" + std::to_wstring(i);
            }
            }
            if (!right) {
                // Failures are only counted here and are checked once after the threads have
                // ended.
                wrong.fetch_add(1);
            }
        });
    }
    // A std::thread destroyed while still joinable ends the program, and the count is final only
    // after the last join.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    auto unload = folder.Function<int(const char*)>("DtPluginUnload");
    const std::string base = Narrowed(baseFile);
    EXPECT_EQ(unload(base.c_str()), 1);
    EXPECT_EQ(unload(base.c_str()), 0) << "listed once for unloading";
    // The top library imports the base library and keeps it mapped, so both must be released
    // before the checks below can hold.
    EXPECT_EQ(unload(Narrowed(topFile).c_str()), 1);
    EXPECT_FALSE(folder.IsLoaded(topFile));
    EXPECT_FALSE(folder.IsLoaded(baseFile)) << "a reference of a losing thread was left behind";
}

TEST(DelayLoad, ModuleNamesResolveAgainstThePluginFolder)
{
    PluginFolder folder;
    folder.Load();
    auto resolve = folder.Function<void(const wchar_t*, wchar_t*, std::size_t)>("DtPluginResolve");
    // An empty file name gives the folder itself with its closing separator, ready for a name to
    // follow.
    const std::wstring own = WithSlashes(folder.Path(L""));
    // A plain relative name is joined to the plug-in's folder. One that starts with a drive
    // letter, even the drive-relative "c:relative.dll", or with two backslashes stays where it
    // points, and only its separators change.
    const struct {
        const wchar_t* name;
        std::wstring resolved;
    } cases[] = {
        {L"support.dll", own + L"support.dll"},
        {L"sub\\support.dll", own + L"sub/support.dll"},
        {L"D:\\Lib\\support.dll", L"D:/Lib/support.dll"},
        {L"c:relative.dll", L"c:relative.dll"},
        {L"\\\\server\\share\\support.dll", L"//server/share/support.dll"},
    };
    for (const auto& c : cases) {
        wchar_t out[1024] = {};
        resolve(c.name, out, 1024);
        EXPECT_EQ(std::wstring(out), c.resolved) << Narrowed(c.name);
    }
    const auto error = ThrownBy([&] {
        wchar_t out[16] = {};
        resolve(L"", out, 16);
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->GetFullMessage(), L"Module name is empty");
    // This is 2^64 - 1, or -1 as an unsigned 64-bit number; with it the full message carries no
    // "(ErrorCode: ...)" part.
    EXPECT_EQ(error->GetErrorCode(), 18446744073709551615ull);
    EXPECT_TRUE(IsLocationIn(error->GetLocation(), L"Source\\Helper"));
}

// What the vectored handler saw of the last delay-load exception. It lets
// the helper go on with a stand-in for the function, as a program's own
// exception filter may.
struct RaisedDelayLoad {
    DWORD code = 0;
    std::string dll;
    std::string procedure;
};
// A global, since a vectored handler receives no argument of its own. It keeps its values until
// overwritten, so each step clears it before the call.
RaisedDelayLoad raised;

// In the place of DtTopTwice and DtBaseLater, so of their convention.
int StandIn(int)
{
    // Cannot be taken for a real answer of DtPluginTopTwice(4), which is 8.
    return -7;
}

LONG CALLBACK OnDelayLoadException(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    // The delay-load helper's codes have 0xC06D in the upper half and a Windows error in the
    // lower: 0xC06D007E carries 0x7E, or 126. Every other exception is passed on untouched.
    if ((record.ExceptionCode & 0xFFFF0000u) != 0xC06D0000u || record.NumberParameters != 1) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // The one parameter of such an exception is the address of the helper's DelayLoadInfo.
    auto info = reinterpret_cast<PDelayLoadInfo>(record.ExceptionInformation[0]);
    raised.code = record.ExceptionCode;
    raised.dll = info->szDll != nullptr ? info->szDll : "";
    // With an import by ordinal the union holds a number and not a pointer, so the flag must be
    // tested before the name is read.
    raised.procedure = info->dlp.fImportByName && info->dlp.szProcName != nullptr ? info->dlp.szProcName : "";
    info->pfnCur = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&StandIn));
    // Execution goes on after the raise, inside the helper, which then finds the address put into
    // pfnCur.
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(DelayLoad, WithoutHooksFailuresRaiseTheStructuredExceptions)
{
    // The 1 puts this handler ahead of those already registered. It sees the exceptions of the
    // whole process until it is removed at the end of the test.
    PVOID handler = AddVectoredExceptionHandler(1, &OnDelayLoadException);
    ASSERT_NE(handler, nullptr);
    {
        SCOPED_TRACE("the helper loads by itself, verified");
        PluginFolder folder;
        folder.Load();
        // Each block loads the plug-in from a new folder, so its hooks have to be switched off
        // anew every time.
        folder.Function<void(int)>("DtPluginSetHooks")(0);
        raised = {};
        EXPECT_EQ(folder.Function<int(int)>("DtPluginTopTwice")(4), 8);
        // Zero shows that the handler never ran, so the 8 came from the library itself.
        EXPECT_EQ(raised.code, 0u);
    }
    {
        SCOPED_TRACE("a missing library");
        PluginFolder folder;
        folder.Remove(topFile);
        folder.Load();
        folder.Function<void(int)>("DtPluginSetHooks")(0);
        raised = {};
        // The -7 proves that the helper called on through the address the handler supplied.
        EXPECT_EQ(folder.Function<int(int)>("DtPluginTopTwice")(4), -7);
        EXPECT_EQ(raised.code, 0xC06D007Eu);
        EXPECT_EQ(raised.dll, Narrowed(topFile));
        EXPECT_EQ(folder.Imports(topFile).ModuleSlot(), nullptr);
        EXPECT_FALSE(folder.Imports(topFile).AnyResolved()) << "nothing is written for a library not loaded";
    }
    {
        SCOPED_TRACE("a missing function");
        PluginFolder folder;
        folder.CopyFromBuild(leanFile, baseFile);
        folder.CopyFromBuild(leanFile + L".sig", baseFile + L".sig");
        folder.Load();
        folder.Function<void(int)>("DtPluginSetHooks")(0);
        raised = {};
        EXPECT_EQ(folder.Function<int(int)>("DtPluginBaseLater")(4), -7);
        EXPECT_EQ(raised.code, 0xC06D007Fu);
        EXPECT_EQ(raised.procedure, "DtBaseLater");
        const PeDelayImports base = folder.Imports(baseFile);
        // Unlike with the missing library, the address is written into the table, so later calls
        // go straight to StandIn.
        EXPECT_EQ(base.Entry(base.IndexOf("DtBaseLater")), reinterpret_cast<void*>(&StandIn))
            << "the handler's address is taken as the function's";
    }
    {
        SCOPED_TRACE("a descriptor without relative addresses");
        PluginFolder folder;
        folder.Load();
        raised = {};
        EXPECT_EQ(folder.Function<void*(const char*)>("DtPluginHelperWithoutRva")(Narrowed(baseFile).c_str()),
                  nullptr);
        // The lower half is 0x57, or 87, an invalid parameter. The helper gives up before it loads
        // anything, and so returns null although the handler supplied an address.
        EXPECT_EQ(raised.code, 0xC06D0057u);
        EXPECT_FALSE(folder.IsLoaded(baseFile));
    }
    // Left in place, it would answer for failed delayed calls in later tests too.
    RemoveVectoredExceptionHandler(handler);
}

TEST(VerifiedLoad, ALibraryTheProcessHoldsIsReused)
{
    PluginFolder folder;
    // This reference keeps the module in memory throughout, whatever the loop below takes and
    // gives back.
    HMODULE held = LoadLibraryW(folder.Path(baseFile).c_str());
    ASSERT_NE(held, nullptr);
    for (int round = 0; round < 2; ++round) {
        // The path is written with '/', while the module was loaded with '\'; both must lead to
        // the same module.
        HMODULE loaded = LoadSignedLibrary(WithSlashes(folder.Path(baseFile)));
        ASSERT_NE(loaded, nullptr) << "round " << round << ", error " << GetLastError();
        EXPECT_EQ(loaded, held) << "round " << round;
        // Each successful call adds a reference of its own. The second round shows that giving it
        // back did not take away the one in held.
        EXPECT_TRUE(FreeLibrary(loaded));
    }
    FreeLibrary(held);
}

// The system resolves no '/', "." or ".." in a path of the extended-length
// form, which the plug-in joins with '/' as it joins any other.
TEST(VerifiedLoad, APathInTheExtendedLengthFormLoadsTheFileItsOrdinaryFormNames)
{
    PluginFolder folder;
    // The folder "sub" does not exist and need not: ".." takes it away in the text of the path,
    // which leaves the base library in the plug-in's folder.
    const std::wstring path = L"\\\\?\\" + WithSlashes(folder.Path(L"./sub/../" + baseFile));
    HMODULE loaded = LoadSignedLibrary(path);
    ASSERT_NE(loaded, nullptr) << Narrowed(path) << ", error " << GetLastError();
    // Looked up by the ordinary path, to show that the module is known under that form and not as
    // a second copy.
    EXPECT_EQ(loaded, GetModuleHandleW(folder.Path(baseFile).c_str()));
    FreeLibrary(loaded);
}

TEST(VerifiedLoad, TheModuleLoadedMustBeTheFileThatWasChecked)
{
    PluginFolder folder;
    // The loader keeps a module under the path it was loaded from; the file
    // may be renamed away and another, signed, put in its place.
    HMODULE held = LoadLibraryW(folder.Path(baseFile).c_str());
    ASSERT_NE(held, nullptr);
    // Windows lets the file of a loaded module be renamed, though not deleted or overwritten.
    ASSERT_TRUE(MoveFileW(folder.Path(baseFile).c_str(), folder.Path(L"moved.dll").c_str())) << GetLastError();
    // The newcomer carries a matching signature, so checking the file alone would let it pass;
    // only a comparison of the module with the file tells them apart.
    folder.CopyFromBuild(leanFile, baseFile);
    folder.CopyFromBuild(leanFile + L".sig", baseFile + L".sig");

    // Cleared so that the error read below stems from this call.
    SetLastError(0);
    HMODULE loaded = LoadSignedLibrary(WithSlashes(folder.Path(baseFile)));
    EXPECT_EQ(loaded, nullptr) << "the held module stood in for the file that was checked";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_IMAGE_HASH));
    // Reached with a module only when the expectation above has failed; the reference is still
    // given back, so that the folder can be removed.
    if (loaded != nullptr) {
        FreeLibrary(loaded);
    }
    FreeLibrary(held);
}

}  // namespace

namespace {

TEST(VerifiedLoad, AFileAnotherHandleMayWriteIsRefused)
{
    PluginFolder folder;
    // Its bytes could change between the check and the load.
    HANDLE writer = CreateFileW(folder.Path(baseFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
    SetLastError(0);
    HMODULE loaded = LoadSignedLibrary(WithSlashes(folder.Path(baseFile)));
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (loaded != nullptr) {
        FreeLibrary(loaded);
    }
    CloseHandle(writer);
    // The same path loads once the handle is closed, which shows that the open writer alone caused
    // the refusal.
    loaded = LoadSignedLibrary(WithSlashes(folder.Path(baseFile)));
    EXPECT_NE(loaded, nullptr) << "refused once no one may write it any more: " << GetLastError();
    if (loaded != nullptr) {
        FreeLibrary(loaded);
    }
}

}  // namespace
