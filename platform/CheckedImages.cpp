#include "CheckedImages.h"

#include "FileDescriptor.h"
#include "FileIdentity.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using Halvex::FileDescriptor;
using Halvex::Platform::FileIdentity;

enum Operation : int { kAsk = 0, kRecord = 1 };

constexpr std::size_t kMostRecords = 64;

bool recordsGone = false;

struct Record {
    FileDescriptor sealed;  // a descriptor of its own: the file stays, and so does its identity
    FileIdentity identity;
    unsigned char signature[crypto_sign_BYTES];
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

std::optional<FileIdentity> IdentityOf(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity::Of(status);
}

}  // namespace

// The one record of the process when the program exports it; the version in
// its name changes with its arguments' meaning.
extern "C" __attribute__((visibility("default"))) int HalvexCheckedImages_1(int operation, int fd,
                                                                            const unsigned char* signature,
                                                                            const unsigned char* key)
{
    // Gone with the module that holds it (its descriptors closed); a check
    // made after that, while the process exits, is worked out in full.
    static struct Held {
        std::mutex mutex;
        std::vector<Record> records;
        ~Held() { recordsGone = true; }
    } held;
    const auto identity = IdentityOf(fd);
    if (recordsGone || !identity) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(held.mutex);
    auto& records = held.records;
    auto same = [&](const Record& r) {
        return r.identity == *identity && std::memcmp(r.signature, signature, sizeof r.signature) == 0 &&
               std::memcmp(r.key, key, sizeof r.key) == 0;
    };
    switch (operation) {
    case kAsk:
        return std::any_of(records.begin(), records.end(), same) ? 1 : 0;
    case kRecord: {
        if (std::any_of(records.begin(), records.end(), same)) {
            return 1;
        }
        Record record;
        record.sealed = FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!record.sealed.IsOpen()) {
            return 0;  // not remembered: checked again next time
        }
        record.identity = *identity;
        std::memcpy(record.signature, signature, sizeof record.signature);
        std::memcpy(record.key, key, sizeof record.key);
        if (records.size() == kMostRecords) {
            records.erase(records.begin());
        }
        records.push_back(std::move(record));
        return 1;
    }
    default:
        return 0;
    }
}

namespace Halvex::Platform {

namespace {

using Function = int (*)(int, int, const unsigned char*, const unsigned char*);

Function Shared()
{
    static const Function function = [] {
        void* exported = ::dlsym(RTLD_DEFAULT, "HalvexCheckedImages_1");
        return exported != nullptr ? reinterpret_cast<Function>(exported) : &HalvexCheckedImages_1;
    }();
    return function;
}

}  // namespace

bool CheckedImages::Passed(int fd, const unsigned char* signature, const unsigned char* key)
{
    return Shared()(kAsk, fd, signature, key) == 1;
}

void CheckedImages::RecordPassed(int fd, const unsigned char* signature, const unsigned char* key)
{
    Shared()(kRecord, fd, signature, key);
}

}  // namespace Halvex::Platform
