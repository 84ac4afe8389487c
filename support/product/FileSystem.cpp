/*
 * Wraps the POSIX file calls used to check, create, replace and list files, turning failures into
 * exceptions that mostly carry the path and the system's error text. Both atomic writers share one
 * route: WriteTemporary fills and syncs a new file beside the target, rename or link then gives it
 * the final name, and SyncFolder makes that name durable. Readers therefore find either the whole
 * new content or what was there before. Nothing here keeps state between calls or takes a lock.
 */
#include "FileSystem.h"

#include "FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace Halvex::Utilities {

namespace {

[[noreturn]] void ThrowSystemError(const std::string& operation, const std::string& path, int error)
{
    throw std::runtime_error(operation + " " + path + ": " + std::strerror(error));
}

// The system takes paths as C strings: a NUL inside would cut the path short
// and name another file.
void CheckPath(const std::string& path)
{
    if (path.find('\0') != std::string::npos) {
        throw std::invalid_argument("a path must not contain a NUL character");
    }
}

// One write may take fewer bytes than asked, so the loop goes on from what is done: if the first
// call takes 4 of 10 bytes, the next starts at offset 4 and asks for 6.
void WriteAll(int fd, const std::string& bytes, const std::string& path)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            // A signal came before any byte was written, so the same range is tried again.
            if (errno == EINTR) {
                continue;
            }
            ThrowSystemError("cannot write", path, errno);
        }
        done += static_cast<std::size_t>(written);
    }
}

// Syncing a file does not make its name durable; the folder holding the entry needs its own fsync
// after a rename or link.
void SyncFolder(const std::string& folder)
{
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.IsOpen()) {
        ThrowSystemError("cannot open folder", folder, errno);
    }
    if (::fsync(fd.Get()) != 0) {
        ThrowSystemError("cannot sync folder", folder, errno);
    }
}

// Writes bytes into a new temporary file beside path, synced to disk; returns
// its path. The caller moves it into place or removes it.
std::string WriteTemporary(const std::string& path, const std::string& bytes, unsigned mode)
{
    // mkostemp overwrites the six X characters in place, so temporary then holds the real name.
    // Staying in the target's folder keeps both names on one file system, which rename and link
    // require.
    std::string temporary = path + ".tmp-XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.IsOpen()) {
        ThrowSystemError("cannot create a temporary file beside", path, errno);
    }
    try {
        // Set on the open file before any content goes in; unlike a mode given at creation, it is
        // not narrowed by the umask.
        if (::fchmod(fd.Get(), static_cast<mode_t>(mode)) != 0) {
            ThrowSystemError("cannot set the mode of", temporary, errno);
        }
        WriteAll(fd.Get(), bytes, temporary);
        if (::fsync(fd.Get()) != 0) {
            ThrowSystemError("cannot sync", temporary, errno);
        }
        // Closed by hand because some file systems report a failed write only at close.
        if (!fd.Close()) {
            ThrowSystemError("cannot close", temporary, errno);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    return temporary;
}

}  // namespace

// lstat looks at a link itself, so a dangling link counts as existing. Only ENOENT and ENOTDIR
// prove absence; after another error, such as a denied search, the answer stays true.
bool PathMayExist(const std::string& path)
{
    if (path.find('\0') != std::string::npos) {
        throw std::invalid_argument("a path holds a NUL character");
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        return true;
    }
    return errno != ENOENT && errno != ENOTDIR;
}

void RequirePrivateFolder(const std::string& folder, const char* what)
{
    CheckPath(folder);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        ThrowSystemError(std::string("cannot check the ") + what, folder, errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        throw std::runtime_error(std::string("refusing the ") + what + " " + folder + ": it is not a folder");
    }
    if (status.st_uid != ::geteuid()) {
        throw std::runtime_error(std::string("refusing the ") + what + " " + folder +
                                 ": it is owned by another user");
    }
    // For example, 0755 passes, while 0775 is refused because its group write bit (020) is set.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw std::runtime_error(std::string("refusing the ") + what + " " + folder +
                                 ": it may be written by its group or by others");
    }
}

// An absent file is accepted, and so is a dangling link, since stat follows links.
void RequireRegularFileIfPresent(const std::string& path, const char* what)
{
    CheckPath(path);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return;
        }
        ThrowSystemError(std::string("cannot check the ") + what, path, errno);
    }
    if (S_ISREG(status.st_mode)) {
        return;
    }
    const char* kind = S_ISDIR(status.st_mode)    ? "a folder"
                       : S_ISFIFO(status.st_mode) ? "a FIFO"
                       : S_ISSOCK(status.st_mode) ? "a socket"
                                                  : "a device";
    throw std::runtime_error(std::string("refusing the ") + what + " " + path + ": it is " + kind +
                             ", not a regular file");
}

// A missing file counts as 0 bytes, so callers cannot tell it from an empty one.
std::uint64_t FileSize(const std::string& path)
{
    CheckPath(path);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return 0;
        }
        ThrowSystemError("cannot read the size of", path, errno);
    }
    return static_cast<std::uint64_t>(status.st_size);
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
std::string ParentFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string SystemPath(const std::string& path)
{
    return path;
}

bool IsAbsolutePath(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

// Creates missing parents first by recursion: with only "/a" present, "/a/b/c" makes "/a/b" and
// then "/a/b/c". Folders that already exist keep their mode.
void CreateFolders(const std::string& folder)
{
    if (folder.empty()) {
        throw std::runtime_error("cannot create a folder with an empty path");
    }
    CheckPath(folder);
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            ThrowSystemError("cannot use as a folder", folder, ENOTDIR);
        }
        return;
    }
    const std::string parent = ParentFolder(folder);
    if (parent != folder && parent != "." && parent != "/") {
        CreateFolders(parent);
    }
    // EEXIST is accepted because another thread or process may have made the folder since the stat
    // above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        ThrowSystemError("cannot create folder", folder, errno);
    }
}

void ReplaceFileAtomically(const std::string& path, const std::string& bytes, unsigned mode)
{
    CheckPath(path);
    const std::string temporary = WriteTemporary(path, bytes, mode);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        ThrowSystemError("cannot replace", path, error);
    }
    // If this throws, the new content is already in place under path.
    SyncFolder(ParentFolder(path));
}

void CreateFileAtomically(const std::string& path, const std::string& bytes, unsigned mode)
{
    CheckPath(path);
    const std::string temporary = WriteTemporary(path, bytes, mode);
    // link fails with EEXIST instead of replacing, which rename would do.
    const int linked = ::link(temporary.c_str(), path.c_str());
    // The temporary name goes in either case: after a successful link the file lives on under
    // path.
    const int error = errno;
    ::unlink(temporary.c_str());
    if (linked != 0) {
        if (error == EEXIST) {
            throw std::runtime_error("cannot create " + path + ": the file exists");
        }
        ThrowSystemError("cannot create", path, error);
    }
    SyncFolder(ParentFolder(path));
}

std::vector<std::pair<std::string, FileVersion>> ListRegularFileVersions(const std::string& folder)
{
    CheckPath(folder);
    std::vector<std::pair<std::string, FileVersion>> files;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT) {
            return files;
        }
        ThrowSystemError("cannot list folder", folder, errno);
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each round because the stat below may have set it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        // Links to regular files are listed under the link's name; an entry that vanished since
        // readdir is skipped.
        if (::stat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            files.emplace_back(name, FileVersionOf(info));
        }
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        ThrowSystemError("cannot list folder", folder, error);
    }
    return files;
}

// This is the wall clock, which can be set back, so a later call may return a smaller value.
std::int64_t FileClockNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

}  // namespace Halvex::Utilities
