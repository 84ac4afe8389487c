#include "DataSetup.h"

#include "DataFolder.h"
#include "ScanProfiles.h"
#include "StringUtilities.h"
#include "SystemError.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace Halvex::Host {

namespace {

using Utilities::StringUtilities;

std::string Absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            throw SystemError("cannot find the current folder for", path, errno);
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data()) + "/" + path;
}

// mkdir -p with mode 0700 for every folder it makes; folders that exist keep
// their mode.
void MakeFolders(const std::string& path)
{
    std::size_t at = 1;
    for (;;) {
        at = path.find('/', at);
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            throw SystemError("cannot create the data folder", part, errno);
        }
        if (at == std::string::npos) {
            break;
        }
        ++at;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw SystemError("cannot use the data folder", path, errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        throw std::runtime_error("cannot use the data folder " + path + ": it is not a folder");
    }
}

void RemoveTree(const std::string& folder)
{
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                ::unlink((folder + "/" + name).c_str());
            }
        }
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

// The profiles are written into a folder of their own and renamed into
// place, so a crash or a second host starting at the same moment leaves
// either no profiles folder or one with all three.
void CreateSampleProfiles(const std::string& folder)
{
    const std::string profiles = folder + "/profiles";
    struct stat info {};
    if (::lstat(profiles.c_str(), &info) == 0) {
        return;
    }
    std::string pattern = folder + "/.profiles-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw SystemError("cannot create the sample scan profiles in", folder, errno);
    }
    const std::string staging = name.data();
    try {
        Utilities::ScanProfiles store(StringUtilities::FromUtf8(staging));
        store.Create({L"Quick scan", L"quick-scan", L""});
        store.Create({L"Full scan", L"full-scan", L""});
        store.Create({L"Custom scan", L"custom-scan", L""});
    } catch (const std::exception& e) {
        RemoveTree(staging);
        throw std::runtime_error("cannot create the sample scan profiles in " + folder + ": " + e.what());
    }
    if (::rename(staging.c_str(), profiles.c_str()) != 0) {
        const int error = errno;
        RemoveTree(staging);
        if (error != EEXIST && error != ENOTEMPTY) {
            throw SystemError("cannot create the sample scan profiles in", profiles, error);
        }
    }
}

}  // namespace

std::wstring PrepareDataFolder(const std::optional<std::wstring>& option)
{
    return SetUpDataFolder(option).folder;
}

PreparedDataFolder SetUpDataFolder(const std::optional<std::wstring>& option)
{
    if (option) {
        if (option->empty()) {
            throw std::runtime_error("the data folder given is empty");
        }
        Utilities::DataFolder::Set(*option);
    }
    const std::wstring chosen = Utilities::DataFolder::Get();
    if (chosen.empty()) {
        throw std::runtime_error("the data folder is empty");
    }
    const std::string folder = Absolute(StringUtilities::ToUtf8(chosen));
    struct stat before {};
    const bool isNew = ::stat(folder.c_str(), &before) != 0 && errno == ENOENT;
    MakeFolders(folder);
    CreateSampleProfiles(folder);
    const std::wstring result = StringUtilities::FromUtf8(folder);
    Utilities::DataFolder::Set(result);
    return PreparedDataFolder{result, isNew};
}

}  // namespace Halvex::Host
