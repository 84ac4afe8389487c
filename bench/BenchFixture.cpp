/*
 * Builds what the benchmarks run on: a temporary data folder filled with jobs, and the plug-in
 * loaded over it. JobFolder lets the store create jobs.db, then inserts rows through sqlite3
 * directly and writes the profile files those rows name. LoadedPlugin takes such a folder's path,
 * creates the plug-in through its exported factory and passes requests to it over a private bus.
 * The folder has to outlive the plug-in that works on it.
 */
#include "BenchFixture.h"

#include "DataFolder.h"
#include "HvTime.h"
#include "SchedulerJobs.h"
#include "StringUtilities.h"

#include <dlfcn.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace Halvex::Bench {
namespace {

using Halvex::Utilities::StringUtilities;

// Accepts SQLITE_DONE and SQLITE_ROW besides SQLITE_OK, so that one check serves sqlite3_step as
// well as open, exec and prepare.
void Check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

class BenchConnector : public Halvex::Utilities::IMessageBusCallbackConnector {
public:
    explicit BenchConnector(std::shared_ptr<IMessageBus> messageBus) : bus(std::move(messageBus)) {}
    void Log(int level, const std::wstring& text) override
    {
        std::fprintf(stderr, "log %d: %s\n", level, StringUtilities::ToUtf8(text).c_str());
    }
    std::shared_ptr<IMessageBus> GetMessageBus() override { return bus; }

private:
    std::shared_ptr<IMessageBus> bus;
};

}  // namespace

JobFolder::JobFolder(int jobs, ProfileFiles profiles)
{
    // mkdtemp replaces the X's in place, so this must be a writable array, and path is taken from
    // it after the call.
    char pattern[] = "/tmp/halvex-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    path = pattern;
    const std::string profileFolder = path + "/profiles";
    mkdir(profileFolder.c_str(), 0700);

    // The store makes the database and its schema; the rows go in with one
    // transaction, which is far faster than one durable CreateJob per job.
    { Halvex::Utilities::SchedulerJobs store(StringUtilities::FromUtf8(path)); }
    // The braces above have already destroyed the store, so its work is over before this second
    // connection opens.
    sqlite3* db = nullptr;
    Check(sqlite3_open((path + "/jobs.db").c_str(), &db), db, "open");
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = nullptr;
    // The fixed values must pass the filter of JobListFloor's query: category 0, visible 1, hidden
    // 0, type 2 (weekly). Days is a bit mask with Sunday as bit 0, so 34 = 2 + 32 sets bits 1 and
    // 5, Monday and Friday.
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO jobs (id, name, extra_text, data, arguments, category, type, "
                             "extra_number1, active, days, time, visible, hidden, scan_profile, extra_number2) "
                             "VALUES (?1, ?2, '', '', '/STARTMINIMIZED', 0, 2, 1, 1, 34, ?3, 1, 0, ?4, 0)",
                             -1, &insert, nullptr),
          db, "prepare");
    const std::string time = StringUtilities::ToUtf8(Halvex::Utilities::HvTime(1601, 1, 1, 8, 30, 0).ToHexString());
    for (int i = 0; i < jobs; ++i) {
        char id[64];
        std::snprintf(id, sizeof id, "{BENCH000-0000-0000-0000-%012d}", i);
        // With a shared profile the number is 0 for each job, so the test below writes the file
        // for job 0 alone and later jobs just name it.
        const int profileNumber = profiles == ProfileFiles::Shared ? 0 : i;
        const std::string profile = profileFolder + "/profile-" + std::to_string(profileNumber) + ".ini";
        if (profileNumber == i) {
            std::FILE* file = std::fopen(profile.c_str(), "w");
            if (file == nullptr) {
                throw std::runtime_error("cannot write " + profile);
            }
            std::fprintf(file, "[ControlCenter]\nProfileName=Profile %d\n", i);
            std::fclose(file);
        }
        const std::string name = "Weekly scan " + std::to_string(i);
        // SQLITE_TRANSIENT makes SQLite take its own copy, as these buffers end with the loop
        // round while the bindings outlast the reset.
        sqlite3_bind_text(insert, 1, id, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, time.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, profile.c_str(), -1, SQLITE_TRANSIENT);
        Check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    // The statement goes first: sqlite3_close refuses a connection that still has unfinalized
    // statements.
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    // The profile files of a real store were written long before a list.
    // The support library trusts what it read of a file only once the
    // file's times are a few seconds older than the read (IniFileCache.h):
    // the benchmarks time the settled state, not the first seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
}

JobFolder::~JobFolder()
{
    // The error_code overload reports failure without a filesystem exception, which must not leave
    // a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

LoadedPlugin::LoadedPlugin(const std::string& dataFolder)
{
    // Set before the library is loaded, so that the folder is in place when plug-in code first
    // runs.
    Halvex::Utilities::DataFolder::Set(StringUtilities::FromUtf8(dataFolder));
    library = dlopen(HALVEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
    }
    using Factory = std::shared_ptr<Halvex::Utilities::IMessageBusConnectorBasePlugin> (*)(
        std::shared_ptr<Halvex::Utilities::IMessageBusCallbackConnector>);
    // The mangled name encodes the function's name and parameter type but not its return type. A
    // change to either of the first two makes dlsym return null; a changed return type goes
    // unnoticed, so Factory must be kept in step by hand.
    auto factory = reinterpret_cast<Factory>(
        dlsym(library, "_Z11GetMBPluginSt10shared_ptrIN6Halvex9Utilities28IMessageBusCallbackConnectorEE"));
    if (factory == nullptr) {
        throw std::runtime_error("the plug-in has no GetMBPlugin");
    }
    bus = std::make_shared<Halvex::Utilities::MessageBus>();
    // Subscribed before the plug-in exists, so events sent during its creation count too. The
    // lambda holds this, which is sound because the object can't be copied or moved.
    bus->Subscribe(L"service.scheduler", [this](std::shared_ptr<IMessage>) { ++events; });
    plugin = factory(std::make_shared<BenchConnector>(bus));
}

LoadedPlugin::~LoadedPlugin()
{
    // The plug-in's code lives in the library, so the object must be gone before dlclose. Left to
    // the members' own destruction, it would be released after the unload.
    plugin.reset();
    bus.reset();
    if (library != nullptr) {
        dlclose(library);
    }
}

std::shared_ptr<IMessage> LoadedPlugin::Request(const std::wstring& json)
{
    // The callback writes to this local by reference, so the reply has to come before bus->Request
    // returns. Should several come, the last one wins.
    std::shared_ptr<IMessage> reply;
    auto handler = plugin->GetHandler();
    bus->Request(Halvex::Utilities::Message::FromJson(json), *handler,
                 [&reply](std::shared_ptr<IMessage> message) { reply = std::move(message); });
    return reply;
}

}  // namespace Halvex::Bench
