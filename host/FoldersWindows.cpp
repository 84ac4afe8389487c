/*
 * Does the host's folder work through Win32 calls, converting UTF-8 paths to wide ones at each
 * call. MakeFolders walks down a path from the point FirstFolder finds, so that it doesn't try to
 * create a drive or a share. MakeFreshFolder and RenameFolder both rely on the system refusing a
 * name already taken, which settles races between processes without a lock.
 */
#include "Folders.h"

#include "InstallLayout.h"
#include "SystemError.h"
#include "VerbatimPath.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace Halvex::Host {

namespace {

bool IsSeparator(char ch)
{
    return ch == '/' || ch == '\\';
}

// Where the folders of path begin: past "C:\", "\\server\share\", "\", or
// the extended-length form's root ("\\?\C:\", "\\?\UNC\server\share\").
std::size_t FirstFolder(const std::string& path)
{
    if (const std::size_t root = VerbatimRootLength(path); root != 0) {
        return root;
    }
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        // Skips the server name, then the share name: for "\\server\share\data" the result is 15,
        // where "data" begins. With nothing after the share, the whole path is root.
        std::size_t at = path.find_first_of("/\\", 2);
        at = at == std::string::npos ? path.size() : path.find_first_of("/\\", at + 1);
        return at == std::string::npos ? path.size() : at + 1;
    }
    if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) {
        return 3;
    }
    return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace

// Made full as the system makes it, against the current folder of the
// path's drive.
std::string AbsolutePath(const std::string& path)
{
    return ShownPath(path);
}

bool IsMissing(const std::string& path)
{
    if (GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    const DWORD error = GetLastError();
    // Other errors, such as denied access, count as not missing, so a folder that can't be
    // examined isn't taken for a new one.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A new folder takes the permissions its parent passes on, as the product
// library's own folders do: below %LOCALAPPDATA%, its user's alone.
void MakeFolders(const std::string& path)
{
    for (std::size_t at = FirstFolder(path);;) {
        at = path.find_first_of("/\\", at);
        const std::string part = path.substr(0, at);
        if (!part.empty() && !CreateDirectoryW(WidePath(part).c_str(), nullptr)) {
            const DWORD error = GetLastError();
            // An existing folder high up, such as a drive's root, may answer with access denied
            // instead of already exists. Going on is harmless: if the folder really is missing, a
            // deeper level or the check after the loop fails.
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) {
                throw WindowsError("cannot create the data folder", part, error);
            }
        }
        if (at == std::string::npos) {
            break;
        }
        ++at;
    }
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        throw WindowsError("cannot use the data folder", path, GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        throw std::runtime_error("cannot use the data folder " + path + ": it is not a folder");
    }
}

std::string MakeFreshFolder(const std::string& parent, const std::string& namePrefix, const std::string& operation)
{
    LARGE_INTEGER seed{};
    QueryPerformanceCounter(&seed);
    // Mixing in the process id gives two hosts that start on the same counter tick different
    // names.
    unsigned long long value = static_cast<unsigned long long>(seed.QuadPart) ^ (GetCurrentProcessId() * 0x9E3779B9ull);
    for (int attempt = 0;; ++attempt) {
        value = value * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the top 24 bits, so the suffix is a number from 0 to 16777215.
        const std::string path = parent + "/" + namePrefix + std::to_string(value >> 40);
        if (CreateDirectoryW(WidePath(path).c_str(), nullptr)) {
            return path;
        }
        const DWORD error = GetLastError();
        // Only a name collision is worth another try; after 101 attempts in all even that is
        // reported.
        if (error != ERROR_ALREADY_EXISTS || attempt >= 100) {
            throw WindowsError(operation, parent, error);
        }
    }
}

void RemoveFlatFolder(const std::string& folder)
{
    const std::wstring wide = WidePath(folder);
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(ResolveVerbatimPath(wide + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..") {
                // Doesn't delete subfolders; if one is present, the folder itself stays as well.
                DeleteFileW(ResolveVerbatimPath(wide + L"\\" + name).c_str());
            }
        } while (FindNextFileW(search, &entry));
        // Closed before the removal below, since an open search handle can keep the folder from
        // going away.
        FindClose(search);
    }
    RemoveDirectoryW(wide.c_str());
}

bool RenameFolder(const std::string& from, const std::string& to, const std::string& operation)
{
    // Without the replace flag the move fails when anything lies at to, even an empty folder.
    if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0)) {
        return true;
    }
    // Saved first, because IsMissing makes system calls that can change the last error. Access
    // denied is ambiguous: it can mean that to is taken or that rights are lacking, so IsMissing
    // decides between false and an exception.
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
        (error == ERROR_ACCESS_DENIED && !IsMissing(to))) {
        return false;
    }
    throw WindowsError(operation, to, error);
}

}  // namespace Halvex::Host
