// The delay-loading mechanism end to end: a copy of the test plug-in and its
// two signed libraries in a folder of their own, loaded with dlopen by this
// program, which links neither library.

#include "Exception.h"
#include "PluginImage.h"
#include "TempFolder.h"
#include "TestPlugin.h"
#include "windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Halvex::Utilities::Exception;
using testing::HasSubstr;

namespace {

// Calls functions exported by a test plug-in, which in turn call into two libraries, and watches
// when those are mapped, bound, refused and unloaded. PluginFolder lays out the files, loads the
// plug-in and hands out its functions; DelayImports reads its import entries, and MappingsOf tells
// which files the process has mapped. Loading the plug-in does not yet touch the libraries, so a
// test can spoil a file before Load and see the failure at the first call. The VerifiedLoad tests
// also call the Windows-style loader functions directly. All tests share the process and one count
// of signature checks, so they compare differences and release what they load.
const std::string buildDir = DELAYTEST_LIBRARY_DIR;
const std::string pluginFile = "libdelaytest-plugin.so";
const std::string topFile = "libdelaytest-top.so";
const std::string baseFile = "libdelaytest-base.so";
// Put in the base library's place by one test: it offers DtBaseAdd but not DtBaseLater.
const std::string leanFile = "libdelaytest-base-lean.so";

// Every signature check made in the process, by this program's loader or a
// library's: this program stands in for libsodium's function, which the
// libraries find here first (the program exports it), and counts.
std::atomic<int> signatureChecks{0};

}  // namespace

// The C linkage and the default visibility keep the plain name exported; without either, the
// libraries would bind to libsodium directly and the count would stay at zero.
extern "C" __attribute__((visibility("default"))) int crypto_sign_verify_detached(const unsigned char* signature,
                                                                                  const unsigned char* message,
                                                                                  unsigned long long length,
                                                                                  const unsigned char* key)
{
    using Function = int (*)(const unsigned char*, const unsigned char*, unsigned long long, const unsigned char*);
    // RTLD_NEXT searches behind this program in the lookup order. An ordinary lookup would find
    // this very function and call it without end. The static is set once, also when several
    // threads arrive together.
    static const auto sodium = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, "crypto_sign_verify_detached"));
    ++signatureChecks;
    return sodium(signature, message, length, key);
}

namespace {

// A folder holding a copy of the plug-in and of both libraries with their
// signatures, as an installation would.
class PluginFolder {
public:
    // The copies lie in a new temporary folder, or in the folder under below it.
    explicit PluginFolder(const std::string& under = "")
    {
        // The loader refuses a library in a folder that others may write to, so the mode is set
        // here and not left to how the folder was created.
        fs::permissions(root, fs::perms(0755));
        folder = under.empty() ? root : root + "/" + under;
        fs::create_directories(folder);
        // The plug-in has no signature among the copies, because it is opened with plain dlopen,
        // which asks for none.
        for (const auto& file : {pluginFile, topFile, topFile + ".sig", baseFile, baseFile + ".sig"}) {
            CopyFromBuild(file, file);
        }
    }
    // A copy would hold the same dlopen handle and close it a second time.
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;
    ~PluginFolder()
    {
        // The plug-in goes first, while its files are still there: the members, and with them the
        // temporary folder, are destroyed only after this body.
        Unload();
        std::error_code ignored;
        // A test may have taken the write right away; the temporary folder
        // then removes it all.
        fs::permissions(folder, fs::perms(0755), ignored);
    }

    std::string Path(const std::string& file) const { return (fs::path(folder) / file).string(); }
    std::string Folder() const { return folder; }

    void CopyFromBuild(const std::string& from, const std::string& to)
    {
        // Overwriting lets the same call put a spoiled file right again. It replaces regular files
        // only, so a link, folder or FIFO of that name has to be removed beforehand.
        fs::copy_file(fs::path(buildDir) / from, Path(to), fs::copy_options::overwrite_existing);
        // Sets the mode outright, as a copy would bring along whatever the build folder has, and a
        // group-writable library is refused. The size test keeps the subtraction from wrapping for
        // names shorter than the suffix.
        fs::permissions(Path(to), fs::perms(to.size() > 4 && to.substr(to.size() - 4) == ".sig" ? 0644 : 0755));
    }

    void Load()
    {
        // RTLD_NOW binds the plug-in's ordinary symbols at once but leaves the delayed imports
        // alone, and RTLD_LOCAL keeps its symbols out of later lookups by others.
        handle = ::dlopen(Path(pluginFile).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
        }
    }
    void Unload()
    {
        // The test and the destructor may both come here, so a cleared handle means there is
        // nothing left to do. Clearing it also makes the folder ready for another Load.
        if (handle != nullptr) {
            ::dlclose(handle);
            handle = nullptr;
        }
    }

    // Looks up an exported function; Load must have run. The caller supplies the function type and
    // nothing checks it against the library. The pointer is valid until Unload.
    template <typename F>
    F* Function(const char* name) const
    {
        void* address = ::dlsym(handle, name);
        if (address == nullptr) {
            throw std::runtime_error(std::string("no ") + name);
        }
        return reinterpret_cast<F*>(address);
    }

    DelayImports Imports(const std::string& id) const { return DelayImports(handle, Path(pluginFile), id); }

private:
    // Must stay declared before root, which is initialised from it; for the same reason it is
    // destroyed after the other members.
    const TempFolder temporary;
    const std::string root = temporary.Path();
    std::string folder;
    void* handle = nullptr;
};

// Runs f and gives the Exception it threw, if any.
std::optional<Exception> ThrownBy(const std::function<void()>& f)
{
    try {
        // Only the project's Exception is turned into a value. Anything else passes through and
        // fails the running test.
        f();
    } catch (const Exception& error) {
        return error;
    }
    return std::nullopt;
}

// "<file> Line:<decimal>".
testing::AssertionResult IsLocationIn(const std::wstring& location, const std::wstring& file)
{
    // At least one digit must follow, and nothing but digits: "Line:57" passes, "Line:" alone does
    // not. The number itself is left open, so edits to the named source do not break the tests.
    const std::wstring prefix = file + L" Line:";
    const bool digits = location.size() > prefix.size() &&
                        location.find_first_not_of(L"0123456789", prefix.size()) == std::wstring::npos;
    if (location.compare(0, prefix.size(), prefix) == 0 && digits) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "location " << testing::PrintToString(location);
}

// Changes the lowest bit of the last byte, 0x41 to 0x40 for instance, and leaves the size as it
// is. The file must not be empty.
void FlipLastByte(const std::string& path)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-1, std::ios::end);
    char c = 0;
    file.get(c);
    // Reading moved the position past the byte, and a file stream needs a seek between a read and
    // a write in any case.
    file.seekp(-1, std::ios::end);
    file.put(static_cast<char>(c ^ 0x01));
}

TEST(DelayLoad, LibrariesLoadOnFirstUseAndEachEntryResolvesOnItsOwnFirstCall)
{
    PluginFolder folder;
    folder.Load();
    EXPECT_THAT(MappingsOf(topFile), testing::IsEmpty());
    EXPECT_THAT(MappingsOf(baseFile), testing::IsEmpty());

    // These look at the live import entries and are no snapshots: the same object reports an empty
    // module slot now and a filled one after the first call.
    const DelayImports top = folder.Imports("delaytest_top");
    const DelayImports base = folder.Imports("delaytest_base");
    EXPECT_EQ(top.Attributes(), 1u);
    EXPECT_EQ(top.LibraryName(), topFile);
    EXPECT_EQ(base.LibraryName(), baseFile);
    EXPECT_THAT(top.Names(), testing::UnorderedElementsAre("DtTopThrice", "DtTopTwice"));
    // The mangled name of DelayTest::Describe, taking a constant wide string reference and an int,
    // which shows that C++ functions are delayed imports too.
    EXPECT_THAT(base.Names(), testing::Contains("_ZN9DelayTest8DescribeERKNSt7__cxx1112basic_stringIwSt11char_"
                                                "traitsIwESaIwEEEi"));
    EXPECT_EQ(top.ModuleSlot(), nullptr);
    EXPECT_FALSE(top.AnyResolved());
    EXPECT_FALSE(base.AnyResolved());
    EXPECT_EQ(top.Bound(0), 0u);

    // The first call does the whole job: it loads the library, fills the module slot and binds
    // this one entry before the result comes back.
    EXPECT_EQ(folder.Function<int(int)>("DtPluginTopTwice")(21), 42);
    EXPECT_THAT(MappingsOf(topFile), testing::Not(testing::IsEmpty()));
    EXPECT_NE(top.ModuleSlot(), nullptr);
    const std::size_t twice = top.IndexOf("DtTopTwice");
    ASSERT_TRUE(top.IsResolved(twice));
    EXPECT_FALSE(top.IsResolved(top.IndexOf("DtTopThrice")));
    Dl_info info{};
    // Asks the system which symbol lies at the address in the entry, which tells the library's
    // function from a stub inside the plug-in.
    ASSERT_NE(::dladdr(top.Entry(twice), &info), 0);
    EXPECT_STREQ(info.dli_sname, "DtTopTwice");

    // The base library is loaded, as the top library needs it, but the
    // plug-in's own imports of it wait for their first call.
    EXPECT_THAT(MappingsOf(baseFile), testing::Not(testing::IsEmpty()));
    EXPECT_EQ(base.ModuleSlot(), nullptr);
    EXPECT_FALSE(base.AnyResolved());

    // The entry now leads straight to the library: a second call cannot
    // reach the helper, and the entry stays as it is.
    void* const resolved = top.Entry(twice);
    EXPECT_EQ(folder.Function<int(int)>("DtPluginTopTwice")(5), 10);
    EXPECT_EQ(top.Entry(twice), resolved);

    EXPECT_EQ(folder.Function<int(int, int)>("DtPluginBaseAdd")(2, 3), 5);
    EXPECT_NE(base.ModuleSlot(), nullptr);
    // Of all the imports from this library, the one just called must be bound and the others not.
    for (std::size_t i = 0; i < base.Names().size(); ++i) {
        EXPECT_EQ(base.IsResolved(i), base.Names()[i] == "DtBaseAdd") << base.Names()[i];
    }
    // The base library was asked for twice, first as a dependency of the top library and then by
    // the plug-in's own import. Both must end at one copy, or its state would exist twice.
    EXPECT_EQ(DistinctFilesMapped(baseFile), 1u) << "the base library is mapped twice";
}

TEST(DelayLoad, StubsPassEveryArgumentThroughOnTheFirstCall)
{
    PluginFolder folder;
    folder.Load();
    // Sixteen terms, each with a weight of its own, so an argument lost or swapped on the way
    // through the stub changes the total. They are all multiples of one half, which a double holds
    // exactly, hence the plain equality below.
    const double many = 1 + 2.0 * 2 + 3.0 * 3 + 4.0 * 4 + 5.0 * 5 + 6.0 * 6 + 7.0 * 0.5 + 8.0 * 1.5 + 9.0 * 2.5 +
                        10.0 * 3.5 + 11.0 * 4.5 + 12.0 * 5.5 + 13.0 * 6.5 + 14.0 * 7.5 + 15.0 * 7 + 16.0 * 8.5;
    EXPECT_EQ(folder.Function<double()>("DtPluginBaseMany")(), many);
    EXPECT_EQ(folder.Function<double()>("DtPluginBaseSum")(), 1.25 + 2.5 + 3.75 + 5.0 + 6.25);
    wchar_t text[64] = {};
    folder.Function<void(const wchar_t*, int, wchar_t*, std::size_t)>("DtPluginDescribe")(L"job", 7, text, 64);
    EXPECT_STREQ(text, L"job #7");
}

TEST(DelayLoad, UnloadRestoresTheEntriesAndALaterCallLoadsAgain)
{
    PluginFolder folder;
    folder.Load();
    auto unload = folder.Function<int(const char*)>("DtPluginUnload");
    auto twice = folder.Function<int(int)>("DtPluginTopTwice");
    const DelayImports top = folder.Imports("delaytest_top");

    // The function returns 1 when it unloaded the library and 0 when there was nothing to do or no
    // such name.
    EXPECT_EQ(unload(topFile.c_str()), 0) << "nothing is loaded yet";
    ASSERT_EQ(twice(1), 2);
    // Both entries are bound at this point, so the unload further down has two to put back and not
    // just the one in use.
    ASSERT_EQ(folder.Function<int(int)>("DtPluginTopThrice")(1), 3);

    // The descriptors name the file exactly: another case is another name.
    EXPECT_EQ(unload("LIBDELAYTEST-TOP.SO"), 0);
    EXPECT_EQ(unload("libdelaytest-top.SO"), 0);
    EXPECT_NE(top.ModuleSlot(), nullptr);
    EXPECT_TRUE(top.IsResolved(top.IndexOf("DtTopTwice")));

    EXPECT_EQ(unload(topFile.c_str()), 1);
    EXPECT_EQ(top.ModuleSlot(), nullptr);
    EXPECT_FALSE(top.AnyResolved());
    EXPECT_THAT(MappingsOf(topFile), testing::IsEmpty());
    EXPECT_EQ(unload(topFile.c_str()), 0) << "already unloaded";

    // The pointer leads into the plug-in, which stayed loaded, so it is still good. The call goes
    // through the restored entry and loads the library once more.
    EXPECT_EQ(twice(4), 8);
    EXPECT_TRUE(top.IsResolved(top.IndexOf("DtTopTwice")));
}

TEST(DelayLoad, UnloadingThePluginUnloadsBothLibrariesAndItLoadsAgain)
{
    PluginFolder folder;
    // The second round shows that the first left nothing behind. The functions are looked up again
    // each time, because addresses from before the Unload are stale.
    for (int round = 0; round < 2; ++round) {
        folder.Load();
        EXPECT_THAT(MappingsOf(topFile), testing::IsEmpty()) << "round " << round;
        EXPECT_EQ(folder.Function<int(int)>("DtPluginTopTwice")(3), 6);
        EXPECT_EQ(folder.Function<int(int, int)>("DtPluginBaseAdd")(3, 4), 7);
        EXPECT_THAT(MappingsOf(topFile), testing::Not(testing::IsEmpty()));
        folder.Unload();
        EXPECT_THAT(MappingsOf(topFile), testing::IsEmpty()) << "round " << round;
        // Nothing asked for these libraries to be unloaded; closing the plug-in alone has to
        // release what its imports had loaded.
        EXPECT_THAT(MappingsOf(baseFile), testing::IsEmpty()) << "round " << round;
    }
}

// One way to make the load fail: spoil runs before the plug-in is loaded, mend after the failed
// calls, and errorCode is what the exception must carry in between.
struct LoadFailure {
    const char* name;
    std::function<void(PluginFolder&)> spoil;
    std::function<void(PluginFolder&)> mend;
    std::uint64_t errorCode;
};

TEST(DelayLoad, ALibraryThatFailsItsCheckIsNotLoadedAndALaterCallRetries)
{
    // Brings back both files, whichever was damaged. As CopyFromBuild also sets the mode, this
    // mends the rows that only changed permissions.
    auto restoreTop = [](PluginFolder& f) {
        f.CopyFromBuild(topFile, topFile);
        f.CopyFromBuild(topFile + ".sig", topFile + ".sig");
    };
    // The code tells the kinds of failure apart: 126 for a file that is not there, 577 for one
    // that fails its signature, 5 for a file or folder that others may write to, 193 for something
    // other than a regular file and 38 for a file cut short or empty.
    const LoadFailure cases[] = {
        {"missing", [](PluginFolder& f) { fs::remove(f.Path(topFile)); }, restoreTop, 126},
        {"unsigned", [](PluginFolder& f) { fs::remove(f.Path(topFile + ".sig")); }, restoreTop, 577},
        {"altered", [](PluginFolder& f) { FlipLastByte(f.Path(topFile)); }, restoreTop, 577},
        {"signature of another file",
         [](PluginFolder& f) { f.CopyFromBuild(baseFile + ".sig", topFile + ".sig"); }, restoreTop, 577},
        {"world-writable", [](PluginFolder& f) { fs::permissions(f.Path(topFile), fs::perms(0757)); }, restoreTop,
         5},
        {"group-writable", [](PluginFolder& f) { fs::permissions(f.Path(topFile), fs::perms(0775)); }, restoreTop,
         5},
        {"in a folder writable by others", [](PluginFolder& f) { fs::permissions(f.Folder(), fs::perms(0777)); },
         [](PluginFolder& f) { fs::permissions(f.Folder(), fs::perms(0755)); }, 5},
        {"a symbolic link",
         [](PluginFolder& f) {
             fs::remove(f.Path(topFile));
             // The link leads to a genuine library and a matching signature lies beside it, so the
             // link itself is the only thing to object to.
             fs::create_symlink(fs::path(buildDir) / topFile, f.Path(topFile));
         },
         [&](PluginFolder& f) {
             // Without this the copy would follow the link and be asked to copy the build's file
             // onto itself.
             fs::remove(f.Path(topFile));
             restoreTop(f);
         },
         193},
        {"a folder", [](PluginFolder& f) {
             fs::remove(f.Path(topFile));
             fs::create_directory(f.Path(topFile));
         },
         [&](PluginFolder& f) {
             fs::remove(f.Path(topFile));
             restoreTop(f);
         },
         193},
        {"a FIFO",
         [](PluginFolder& f) {
             fs::remove(f.Path(topFile));
             // Opening a FIFO for reading normally waits for a writer, and none comes here, so a
             // loader that opened it that way would hang instead of reporting an error.
             ASSERT_EQ(::mkfifo(f.Path(topFile).c_str(), 0644), 0);
         },
         [&](PluginFolder& f) {
             fs::remove(f.Path(topFile));
             restoreTop(f);
         },
         193},
        {"cut short", [](PluginFolder& f) { fs::resize_file(f.Path(topFile), fs::file_size(f.Path(topFile)) / 2); },
         restoreTop, 38},
        {"empty", [](PluginFolder& f) { fs::resize_file(f.Path(topFile), 0); }, restoreTop, 38},
        {"needing a missing library", [](PluginFolder& f) { fs::remove(f.Path(baseFile)); },
         [](PluginFolder& f) { f.CopyFromBuild(baseFile, baseFile); }, 126},
        {"needing an altered library", [](PluginFolder& f) { FlipLastByte(f.Path(baseFile)); },
         [](PluginFolder& f) { f.CopyFromBuild(baseFile, baseFile); }, 577},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own folder, so damage from one cannot reach the next.
        PluginFolder folder;
        c.spoil(folder);
        // Succeeds in every row, even with a library missing, because nothing is loaded from the
        // two until the call below.
        folder.Load();
        auto twice = folder.Function<int(int)>("DtPluginTopTwice");
        const DelayImports top = folder.Imports("delaytest_top");

        // The second attempt must fail in the same way as the first: a failed load leaves no slot
        // filled and no entry bound that would change the outcome.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto error = ThrownBy([&] { twice(1); });
            ASSERT_TRUE(error.has_value());
            // The top library is named even in the rows where the base library is at fault, since
            // it is the one the plug-in asked for. The code alone tells what went wrong with the
            // dependency.
            const std::wstring message = L"Error loading the binary: " + fs::path(folder.Path(topFile)).wstring();
            EXPECT_EQ(error->GetMessageText(), message);
            EXPECT_EQ(error->GetFullMessage(),
                      message + L" (ErrorCode: " + std::to_wstring(c.errorCode) + L")");
            EXPECT_EQ(error->GetErrorCode(), c.errorCode);
            EXPECT_TRUE(IsLocationIn(error->GetLocation(), L"Source\\DelayHook"));
            EXPECT_EQ(top.ModuleSlot(), nullptr);
            EXPECT_FALSE(top.AnyResolved());
        }
        EXPECT_THAT(MappingsOf(topFile), testing::IsEmpty());

        c.mend(folder);
        // Uses the pointer from before the repair, in a plug-in that was not reloaded, so the
        // recovery takes place entirely within the call.
        EXPECT_EQ(twice(8), 16) << "a later call starts afresh";
        EXPECT_TRUE(top.IsResolved(top.IndexOf("DtTopTwice")));
    }
}

TEST(DelayLoad, AMissingFunctionEndsInAnExceptionAndTheLibraryStaysLoaded)
{
    PluginFolder folder;
    // The smaller library comes with its own signature and so passes the check under the base
    // library's name. Only the search for the function can fail.
    folder.CopyFromBuild(leanFile, baseFile);
    folder.CopyFromBuild(leanFile + ".sig", baseFile + ".sig");
    folder.Load();
    auto later = folder.Function<int(int)>("DtPluginBaseLater");
    const DelayImports base = folder.Imports("delaytest_base");

    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto error = ThrownBy([&] { later(1); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->GetFullMessage(), L"Error loading the function: DtBaseLater (ErrorCode: 127)");
        EXPECT_EQ(error->GetErrorCode(), 127u);
        EXPECT_TRUE(IsLocationIn(error->GetLocation(), L"Source\\DelayHook"));
        // Unlike a failed load, a failed lookup keeps the module slot filled while the entry stays
        // unbound, so the next call searches again in the library already loaded.
        EXPECT_NE(base.ModuleSlot(), nullptr);
        EXPECT_FALSE(base.IsResolved(base.IndexOf("DtBaseLater")));
    }
    // Another function of the same library still works after the two failures.
    EXPECT_EQ(folder.Function<int(int, int)>("DtPluginBaseAdd")(1, 1), 2);
}

TEST(DelayLoad, ThirtyTwoThreadsMakingTheirFirstCallsAtOnceAllGetTheRightAnswer)
{
    PluginFolder folder;
    folder.Load();
    // Looked up before the threads start, so that the first thing each of them does with the
    // plug-in is a delayed call.
    auto twice = folder.Function<int(int)>("DtPluginTopTwice");
    auto add = folder.Function<int(int, int)>("DtPluginBaseAdd");
    auto sum = folder.Function<double()>("DtPluginBaseSum");
    auto describe = folder.Function<void(const wchar_t*, int, wchar_t*, std::size_t)>("DtPluginDescribe");

    constexpr int threadCount = 32;
    std::atomic<int> waiting{threadCount};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        // The number is captured by value because the loop changes it. The rest is captured by
        // reference and lives until the joins below.
        threads.emplace_back([&, i] {
            // Each thread counts itself in and then waits for the count to reach zero, so the
            // first calls come as close together as possible.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            bool right = false;
            // Eight threads go to each function. They compete for the same entry, and three of the
            // four functions compete for the base library while the top library brings it in as
            // well.
            switch (i % 4) {
            case 0:
                right = twice(i) == 2 * i;
                break;
            case 1:
                right = add(i, 1) == i + 1;
                break;
            case 2:
                right = sum() == 1.25 + 2.5 + 3.75 + 5.0 + 6.25;
                break;
            default: {
                wchar_t text[32] = {};
                describe(L"n", i, text, 32);
                right = std::wstring(text) == L"n #" + std::to_wstring(i);
            }
            }
            if (!right) {
                wrong.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(DistinctFilesMapped(topFile), 1u);
    EXPECT_EQ(DistinctFilesMapped(baseFile), 1u);
    auto unload = folder.Function<int(const char*)>("DtPluginUnload");
    // This gives up the plug-in's own hold on the base library. The top library still needs it,
    // which is why the mappings are looked at only after both have been unloaded.
    EXPECT_EQ(unload(baseFile.c_str()), 1);
    EXPECT_EQ(unload(baseFile.c_str()), 0) << "listed once for unloading";
    EXPECT_EQ(unload(topFile.c_str()), 1);
    EXPECT_THAT(MappingsOf(topFile), testing::IsEmpty());
    EXPECT_THAT(MappingsOf(baseFile), testing::IsEmpty());
}

TEST(DelayLoad, ModuleNamesResolveAgainstThePluginFolder)
{
    PluginFolder folder;
    folder.Load();
    auto resolve = folder.Function<void(const wchar_t*, wchar_t*, std::size_t)>("DtPluginResolve");
    // The prefix expected for relative names, with the separator included.
    const std::wstring own = fs::path(folder.Folder()).wstring() + L"/";
    // Backslashes become slashes throughout. A name that starts with a slash, a double backslash
    // or a drive letter keeps its place, and any other gets the plug-in's folder in front.
    // "c:relative.dll" counts as having a drive, although it is not an absolute path.
    const struct {
        const wchar_t* name;
        std::wstring resolved;
    } cases[] = {
        {L"support.so", own + L"support.so"},
        {L"sub\\support.so", own + L"sub/support.so"},
        {L"sub/deeper\\support.so", own + L"sub/deeper/support.so"},
        {L"D:\\Lib\\support.dll", L"D:/Lib/support.dll"},
        {L"c:relative.dll", L"c:relative.dll"},
        {L"/opt/lib/support.so", L"/opt/lib/support.so"},
        {L"\\\\server\\share\\support.dll", L"//server/share/support.dll"},
        {L"x", own + L"x"},
    };
    for (const auto& c : cases) {
        wchar_t out[1024] = {};
        resolve(c.name, out, 1024);
        EXPECT_EQ(std::wstring(out), c.resolved) << testing::PrintToString(std::wstring(c.name));
    }

    const auto error = ThrownBy([&] {
        wchar_t out[16] = {};
        resolve(L"", out, 16);
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->GetMessageText(), L"Module name is empty");
    // Equal to the plain message: the "(ErrorCode: ...)" part seen with failed loads is left out
    // here.
    EXPECT_EQ(error->GetFullMessage(), L"Module name is empty");
    // The largest 64-bit value, all bits set, which is what this exception carries in place of a
    // system error number.
    EXPECT_EQ(error->GetErrorCode(), 18446744073709551615ull);
    EXPECT_TRUE(IsLocationIn(error->GetLocation(), L"Source\\Helper"));
}

TEST(DelayLoad, PathsOfAnyLengthAndPathsThatAreNotUtf8Load)
{
    // The parts of the long path stay below the usual limit of 255 bytes for one name, so only the
    // total is unusual. In the second row the bytes after "caf" form no UTF-8 sequence, so a
    // loader that changed the path to wide text and back could lose them.
    const struct {
        const char* name;
        std::string under;
    } cases[] = {
        {"a path of some 1,500 bytes", std::string(200, 'a') + "/" + std::string(250, 'b') + "/" + std::string(250, 'c') +
                                           "/" + std::string(250, 'd') + "/" + std::string(250, 'e') + "/" +
                                           std::string(250, 'f')},
        {"a folder name that is not UTF-8", "caf\xe9-\xff\xfe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginFolder folder(c.under);
        folder.Load();
        EXPECT_EQ(folder.Function<int(int)>("DtPluginTopTwice")(21), 42);
        EXPECT_EQ(folder.Function<int(int, int)>("DtPluginBaseAdd")(2, 3), 5);
        EXPECT_THAT(MappingsOf(topFile), testing::Not(testing::IsEmpty()));
    }
}

// The plug-in's loader takes a library that this program's loader has
// checked, as it takes the host's, without working the check out again, and
// only for the signature that passed: a signature file changed since then is
// checked in full, and here fails.
TEST(VerifiedLoad, ALibraryTheProgramCheckedIsNotHashedAgainForTheSameSignature)
{
    const struct {
        const char* name;
        bool signatureChanged;
    } cases[] = {
        {"the same signature", false},
        {"the signature of another file since", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginFolder folder;
        const std::wstring top = fs::path(folder.Path(topFile)).wstring();
        // This program's own load, with the check, before the plug-in is there. The module is held
        // until the end of the round, so the plug-in meets a library that is already in the
        // process.
        HMODULE checked = LoadLibraryExW(top.c_str(), nullptr, LOAD_LIBRARY_REQUIRE_SIGNED_TARGET);
        ASSERT_NE(checked, nullptr) << "error " << GetLastError();
        if (c.signatureChanged) {
            // Only the signature file changes; the library stays the one that passed. A result
            // remembered for the library alone would wrongly let it through.
            folder.CopyFromBuild(baseFile + ".sig", topFile + ".sig");
        }
        folder.Load();
        // Read after the program's own load, so that the difference below covers only the checks
        // caused by the plug-in's calls.
        const int before = signatureChecks.load();
        if (c.signatureChanged) {
            const auto error = ThrownBy([&] { folder.Function<int(int)>("DtPluginTopTwice")(1); });
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->GetErrorCode(), 577u);
            EXPECT_GE(signatureChecks.load() - before, 1);
        } else {
            // The top library and the base library it needs.
            EXPECT_EQ(folder.Function<int(int)>("DtPluginTopTwice")(21), 42);
            EXPECT_EQ(folder.Function<int(int, int)>("DtPluginBaseAdd")(2, 3), 5);
            // Zero for both libraries: the base library was already checked as a dependency when
            // the program loaded the top one.
            EXPECT_EQ(signatureChecks.load() - before, 0) << "a library already checked was hashed again";
        }
        folder.Unload();
        // Gives back the program's own hold, which is separate from the one the plug-in had, and
        // leaves the process without the library for the next round.
        EXPECT_TRUE(FreeLibrary(checked));
    }
}

TEST(VerifiedLoad, ALibraryOfTheSignedSetIsTakenFromTheFolderOrAFileCheckedNowNeverFromElsewhere)
{
    // The base library that the top library needs, loaded by the system
    // loader from another folder: the genuine one, and one a byte different.
    const struct {
        const char* name;
        bool alterHeld;
        bool removeBeside;
        DWORD error;
    } cases[] = {
        {"missing beside it, though the process holds a genuine copy", false, true, ERROR_MOD_NOT_FOUND},
        {"beside it, but the process holds an altered copy", true, false, ERROR_ALREADY_EXISTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The top library is loaded from the first folder, while the process holds the base
        // library from the second.
        PluginFolder folder;
        PluginFolder elsewhere;
        if (c.alterHeld) {
            // Must happen before the dlopen below, which accepts the altered file because the
            // system loader looks at no signature.
            FlipLastByte(elsewhere.Path(baseFile));
        }
        void* held = ::dlopen(elsewhere.Path(baseFile).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(held, nullptr) << ::dlerror();
        if (c.removeBeside) {
            fs::remove(folder.Path(baseFile));
        }
        const std::wstring top = fs::path(folder.Path(topFile)).wstring();
        EXPECT_EQ(LoadLibraryExW(top.c_str(), nullptr, LOAD_LIBRARY_REQUIRE_SIGNED_TARGET), nullptr);
        // In the first row the genuine copy from elsewhere does not make up for the missing file.
        // In the second the file beside the top library is in order, but the altered copy in the
        // process stands in its way.
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_THAT(MappingsOf(topFile), testing::IsEmpty());
        ::dlclose(held);
    }
}

TEST(VerifiedLoad, ALibraryTheProcessHoldsIsReusedAndNeverStandsInForAnother)
{
    PluginFolder folder;
    // Held as a host holds a library it links.
    void* held = ::dlopen(folder.Path(baseFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(held, nullptr) << ::dlerror();
    const std::wstring base = fs::path(folder.Path(baseFile)).wstring();
    const std::wstring top = fs::path(folder.Path(topFile)).wstring();

    // Loaded and released twice, so that the descriptors of the checks are
    // freed and their numbers come round again for the next file.
    for (int round = 0; round < 2; ++round) {
        HMODULE loaded = LoadLibraryExW(base.c_str(), nullptr, LOAD_LIBRARY_REQUIRE_SIGNED_TARGET);
        ASSERT_NE(loaded, nullptr) << "round " << round << ", error " << GetLastError();
        // Opening a file that is already loaded gives the same handle, so equality shows that no
        // second copy was made.
        EXPECT_EQ(static_cast<void*>(loaded), held) << "round " << round << ": the held copy is reused";
        EXPECT_NE(GetProcAddress(loaded, "DtBaseAdd"), nullptr);
        // Drops only the hold taken in this round. The library stays mapped through the handle
        // from dlopen, so the next round meets it again.
        ASSERT_TRUE(FreeLibrary(loaded));
    }

    HMODULE other = LoadLibraryExW(top.c_str(), nullptr, LOAD_LIBRARY_REQUIRE_SIGNED_TARGET);
    ASSERT_NE(other, nullptr) << "error " << GetLastError();
    EXPECT_NE(static_cast<void*>(other), held) << "another file was answered with the held library";
    // Finding a function that the top library exports confirms that the handle belongs to it and
    // not merely that it differs from the held one.
    EXPECT_NE(GetProcAddress(other, "DtTopTwice"), nullptr) << "error " << GetLastError();
    EXPECT_TRUE(FreeLibrary(other));
    ::dlclose(held);
}

TEST(VerifiedLoad, AModuleLoadedWithoutTheCheckIsCheckedWhenALoadAsksForIt)
{
    PluginFolder folder;
    const std::wstring base = fs::path(folder.Path(baseFile)).wstring();
    // Removed before the first load, so the module enters the process without any check having
    // passed.
    fs::remove(folder.Path(baseFile + ".sig"));
    // The plain load asks for no signature and succeeds. The module stays loaded through the rest
    // of the test.
    HMODULE plain = LoadLibraryW(base.c_str());
    ASSERT_NE(plain, nullptr) << "error " << GetLastError();

    // Being in the process already does not stand in for the check, and the refusal leaves the
    // first load as it was.
    EXPECT_EQ(LoadLibraryExW(base.c_str(), nullptr, LOAD_LIBRARY_REQUIRE_SIGNED_TARGET), nullptr)
        << "an unsigned library was given to a load that requires a signature";
    EXPECT_EQ(GetLastError(), 577u);

    folder.CopyFromBuild(baseFile + ".sig", baseFile + ".sig");
    HMODULE checked = LoadLibraryExW(base.c_str(), nullptr, LOAD_LIBRARY_REQUIRE_SIGNED_TARGET);
    EXPECT_EQ(checked, plain) << "signed now, the module already loaded is the one given";
    // An EXPECT lets the test go on after a failure, so the handle may be null here. Each
    // successful load is matched by one release.
    if (checked != nullptr) {
        EXPECT_TRUE(FreeLibrary(checked));
    }
    EXPECT_TRUE(FreeLibrary(plain));
}

}  // namespace
