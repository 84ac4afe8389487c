/*
 * Resolves, creates, renames and deletes folders through POSIX calls, and turns errno into
 * exceptions that name the path. The functions share no state. A folder from MakeFreshFolder can
 * be filled and then put in place with RenameFolder; if that gives false or throws, the source is
 * still there for the caller to remove.
 */
#include "Folders.h"

#include "SystemError.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace Halvex::Host {

std::string AbsolutePath(const std::string& path)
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

bool IsMissing(const std::string& path)
{
    struct stat info {};
    // lstat doesn't follow links, so a dangling link counts as present. So does a path that can't
    // be examined, for example on EACCES.
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

void MakeFolders(const std::string& path)
{
    // Starting at 1 skips the leading slash, which would give an empty part: "/a/b" makes "/a",
    // then "/a/b".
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
    // EEXIST in the loop also covers plain files, so the end result is checked here. stat follows
    // links, so a link to a folder is accepted.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw SystemError("cannot use the data folder", path, errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        throw std::runtime_error("cannot use the data folder " + path + ": it is not a folder");
    }
}

std::string MakeFreshFolder(const std::string& parent, const std::string& namePrefix, const std::string& operation)
{
    // mkdtemp overwrites the six X's in place, hence the writable copy with its own terminator.
    const std::string pattern = parent + "/" + namePrefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw SystemError(operation, parent, errno);
    }
    return name.data();
}

void RemoveFlatFolder(const std::string& folder)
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

bool RenameFolder(const std::string& from, const std::string& to, const std::string& operation)
{
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    const int error = errno;
    // A folder with entries at to gives one of these two codes, depending on the file system.
    if (error == EEXIST || error == ENOTEMPTY) {
        return false;
    }
    throw SystemError(operation, to, error);
}

}  // namespace Halvex::Host
