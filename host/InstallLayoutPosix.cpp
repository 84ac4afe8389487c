/*
 * Finds the folder the running program lies in through Linux's /proc and answers simple questions
 * about paths. Paths stay narrow strings in the form the system gives them, so showing one changes
 * nothing, while the wide and narrow conversions hand over to Platform.
 */
#include "InstallLayout.h"

#include "SystemError.h"
#include "Utf8.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace Halvex::Host {

std::string ExecutableFolder()
{
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink cuts a long target without an error, so a count that fills the buffer may be a
        // cut path. Only a smaller count is taken; otherwise the buffer doubles, 4096 to 8192, and
        // the link is read again.
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            throw SystemError("cannot find this program's own path", "/proc/self/exe", errno);
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<std::size_t>(n));
            return path.substr(0, path.rfind('/'));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ShownPath(const std::string& path)
{
    return path;
}

bool PathExists(const std::string& path)
{
    struct stat info {};
    // lstat does not follow a symbolic link, so a link whose target is gone still exists here.
    return ::lstat(path.c_str(), &info) == 0;
}

std::wstring WidePath(const std::string& path)
{
    return Platform::PathFromSystem(path);
}

std::string NarrowPath(const std::wstring& path)
{
    return Platform::PathToSystem(path).value_or("(unnamed path)");
}

}  // namespace Halvex::Host
