#include "FileSystem.h"

#include "StringUtilities.h"
#include "VerbatimPath.h"
#include "WindowsHandle.h"

#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string_view>

namespace Halvex::Utilities {

namespace {

// Turns a system error code into text for an exception. When the system has no text for the code,
// or the text does not convert to UTF-8, the number itself is given, so the cause still reaches
// the reader.
std::string SystemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the buffer argument, hence the cast of &text. LocalFree must release it, and accepts
    // the null that a failure leaves.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length != 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    ::LocalFree(text);
    // System texts usually end in a full stop and a line break: "Access is denied.\r\n" becomes
    // "Access is denied", which reads well at the end of a longer message.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                                message.back() == L'.')) {
        message.pop_back();
    }
    if (message.empty()) {
        return "system error " + std::to_string(error);
    }
    try {
        return StringUtilities::ToUtf8(message);
    } catch (const std::invalid_argument&) {
        return "system error " + std::to_string(error);
    }
}

// The code is a parameter, not read here, so that a caller that has to clean up first can save it
// before another system call overwrites it.
[[noreturn]] void ThrowSystemError(const std::string& operation, const std::string& path, DWORD error)
{
    throw std::runtime_error(operation + " " + path + ": " + SystemMessage(error));
}

// The system takes paths as C strings: a NUL inside would cut the path short
// and name another file.
std::wstring WidePath(const std::string& path)
{
    if (path.find('\0') != std::string::npos) {
        throw std::invalid_argument("a path must not contain a NUL character");
    }
    return ResolveVerbatimPath(StringUtilities::FromUtf8(path));
}

bool IsSeparator(char ch)
{
    return ch == '/' || ch == '\\';
}

// Writes all of bytes at the file's current position, going on after a short write from where it
// stopped. Empty bytes make no system call and leave the file as it is. path serves only the error
// message.
void WriteAll(HANDLE file, const std::string& bytes, const std::string& path)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        // WriteFile takes a 32-bit count, so one call is given at most 2^30 bytes: 2.5 GiB goes
        // out as 1 GiB, 1 GiB and 0.5 GiB.
        const auto chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            ThrowSystemError("cannot write", path, ::GetLastError());
        }
        done += written;
    }
}

// Writes bytes into a new temporary file beside path, flushed to disk;
// returns its path. The caller moves it into place or deletes it. The file's
// access follows the folder's: the data folder lies in the user's own profile.
std::wstring WriteTemporary(const std::string& path, const std::wstring& widePath, const std::string& bytes)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    for (int attempt = 0;; ++attempt) {
        // A name no other writer picks: this process, this thread, a counter
        // and the clock.
        static volatile LONG counter = 0;
        // Mixing the parts makes a clash unlikely, not impossible; CREATE_NEW below is what
        // settles it. The counter is static and raised with an interlocked call, so threads
        // writing at the same moment get different values.
        const auto unique = static_cast<unsigned long long>(::InterlockedIncrement(&counter)) ^
                            (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20) ^
                            (static_cast<unsigned long long>(::GetTickCount64()) << 36);
        std::wstring temporary = widePath + L".tmp-";
        // Sixteen hex digits, highest first: the shifts 60, 56 and so on down to 0 take four bits
        // each from the 64-bit value.
        for (int shift = 60; shift >= 0; shift -= 4) {
            temporary += digits[(unique >> shift) & 0xF];
        }
        // CREATE_NEW fails rather than open a file that is already there, so another writer's
        // temporary file is never overwritten. Share mode 0 keeps others from opening this one
        // until it is closed.
        WindowsHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
        if (!file.IsOpen()) {
            const DWORD error = ::GetLastError();
            // Only a taken name is worth another try, since the counter then gives a new one. Any
            // other error, or a clash on the 101st try, is thrown.
            if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < 100) {
                continue;
            }
            ThrowSystemError("cannot create a temporary file beside", path, error);
        }
        try {
            WriteAll(file.Get(), bytes, path + ".tmp");
            // The flush comes before the rename: otherwise a power failure could leave the new
            // name on disk with its contents missing.
            if (!::FlushFileBuffers(file.Get())) {
                ThrowSystemError("cannot flush", path + ".tmp", ::GetLastError());
            }
            if (!file.Close()) {
                ThrowSystemError("cannot close", path + ".tmp", ::GetLastError());
            }
        } catch (...) {
            // The handle must be closed before the delete, because it was opened without delete
            // sharing and DeleteFileW would fail while it is open. The first error is the one
            // passed on.
            file.Close();
            ::DeleteFileW(temporary.c_str());
            throw;
        }
        return temporary;
    }
}

// Moves the flushed temporary file into place; write-through, so the move
// itself is on disk when this returns. Without replace, an existing file
// makes it fail, which is how a create stays a create.
void MoveIntoPlace(const std::wstring& temporary, const std::wstring& widePath, const std::string& path, bool replace)
{
    // MOVEFILE_COPY_ALLOWED is left out, so the move is a rename or a failure, never a copy that a
    // reader could see in part. The temporary file lies in the target's folder, which keeps both
    // on one volume.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (::MoveFileExW(temporary.c_str(), widePath.c_str(), flags)) {
        return;
    }
    // Saved first, because DeleteFileW may overwrite the last error. The temporary file is of no
    // use after a failed move, so it goes before the throw.
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
        throw std::runtime_error("cannot create " + path + ": the file exists");
    }
    ThrowSystemError(replace ? "cannot replace" : "cannot create", path, error);
}

// A FILETIME count (100 ns since 1601) in nanoseconds since 1970.
std::int64_t NanosecondsSince1970(std::int64_t fileTime)
{
    constexpr std::int64_t unixEpochInFileTime = 116'444'736'000'000'000;
    // The subtraction must come first: the epoch count alone times 100 is about 1.16e19, beyond
    // the 9.22e18 a signed 64-bit integer holds. A count 10,000,000 above the epoch gives
    // 1,000,000,000, one second. Times before 1970 come out negative.
    return (fileTime - unixEpochInFileTime) * 100;
}

// The version of the file at path as the system records it: the volume's
// serial number and the file index for its identity, and the times from the
// open file. Empty when it cannot be opened, as when it went meanwhile.
std::optional<FileVersion> VersionOf(const std::wstring& path)
{
    // Only the attributes are asked for and all sharing is allowed, so looking at a file does not
    // get in the way of a program that reads, writes, renames or deletes it. Symbolic links are
    // followed, so the version is the target's.
    WindowsHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO times{};
    // Two queries are needed: the first gives identity and size, but only FILE_BASIC_INFO carries
    // the change time. A device, a pipe, a folder or any failed query gives an empty result, not
    // an exception.
    if (!file.IsOpen() || ::GetFileType(file.Get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file.Get(), &information) ||
        !::GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &times, sizeof times) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    FileVersion version;
    version.device = information.dwVolumeSerialNumber;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    version.file = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    version.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
                                             information.nFileSizeLow);
    version.modifiedNanoseconds = NanosecondsSince1970(times.LastWriteTime.QuadPart);
    version.changedNanoseconds = NanosecondsSince1970(times.ChangeTime.QuadPart);
    return version;
}

// The security identifier of the user this process runs as.
std::vector<unsigned char> CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        ThrowSystemError("cannot read the user of", "this process", ::GetLastError());
    }
    // The first call is meant to fail: it only reports the size needed. The second fills a buffer
    // of that size.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    // Taken before CloseHandle, which may change the last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(token);
    if (!read) {
        ThrowSystemError("cannot read the user of", "this process", error);
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    // User.Sid points into buffer, which is gone when this function returns, so the identifier
    // itself is copied out.
    std::vector<unsigned char> copy(::GetLengthSid(sid));
    ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

}  // namespace

bool PathMayExist(const std::string& path)
{
    if (path.find('\0') != std::string::npos) {
        throw std::invalid_argument("a path holds a NUL character");
    }
    const std::wstring widePath = ResolveVerbatimPath(StringUtilities::FromUtf8(path));
    if (::GetFileAttributesW(widePath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    const DWORD error = ::GetLastError();
    // Access denied, for one, gives true: a caller is told "nothing there" only when the system
    // has said so.
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// The folder's owner must be this user (or the administrators, who own
// what an elevated process makes), and no one else may be granted a right
// to change what it holds: the same rule as the mode bits on Linux, read
// from the folder's security descriptor.
void RequirePrivateFolder(const std::string& folder, const char* what)
{
    const std::wstring wideFolder = WidePath(folder);
    const DWORD attributes = ::GetFileAttributesW(wideFolder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ThrowSystemError(std::string("cannot check the ") + what, folder, ::GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        throw std::runtime_error(std::string("refusing the ") + what + " " + folder + ": it is not a folder");
    }
    PSID owner = nullptr;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // This function returns its error code directly instead of setting the last error. owner and
    // access point into descriptor, so that one block must outlive the checks below and is the
    // only one to free.
    const DWORD read = ::GetNamedSecurityInfoW(wideFolder.c_str(), SE_FILE_OBJECT,
                                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                               nullptr, &access, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        ThrowSystemError(std::string("cannot check the ") + what, folder, read);
    }
    const std::unique_ptr<void, decltype(&::LocalFree)> descriptorHolder(descriptor, &::LocalFree);
    const std::vector<unsigned char> user = CurrentUserSid();
    auto isUser = [&user](PSID sid) { return ::EqualSid(sid, const_cast<unsigned char*>(user.data())) != 0; };
    auto isTrusted = [&isUser](PSID sid) {
        return isUser(sid) || ::IsWellKnownSid(sid, WinLocalSystemSid) ||
               ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(sid, WinCreatorOwnerSid);
    };
    // The owner test is narrower than the one for entries below: the local system account may be
    // granted rights but is not accepted as owner.
    if (owner == nullptr || !(isUser(owner) || ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid))) {
        throw std::runtime_error(std::string("refusing the ") + what + " " + folder +
                                 ": it is owned by another user");
    }
    const std::string writable = std::string("refusing the ") + what + " " + folder + ": it may be written by others";
    // A missing access list grants everyone full access, unlike an empty one, which grants nothing
    // and passes the loop below.
    if (access == nullptr) {
        throw std::runtime_error(writable);
    }
    // Besides adding and deleting entries, the mask holds WRITE_DAC and WRITE_OWNER, since their
    // holder could grant itself the rest. An entry that only lets others read or list has none of
    // these bits and passes.
    constexpr ACCESS_MASK changing = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                     WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; i < access->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(access, i, &entry)) {
            ThrowSystemError(std::string("cannot check the ") + what, folder, ::GetLastError());
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // The identifier is stored inside the entry, beginning at SidStart, so the address of that
        // field serves as the PSID.
        if ((allowed->Mask & changing) != 0 && !isTrusted(reinterpret_cast<PSID>(&allowed->SidStart))) {
            throw std::runtime_error(writable);
        }
    }
}

void RequireRegularFileIfPresent(const std::string& path, const char* what)
{
    const std::wstring widePath = WidePath(path);
    const DWORD attributes = ::GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return;
        }
        ThrowSystemError(std::string("cannot check the ") + what, path, error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw std::runtime_error(std::string("refusing the ") + what + " " + path +
                                 ": it is a folder, not a regular file");
    }
}

std::uint64_t FileSize(const std::string& path)
{
    const std::wstring widePath = WidePath(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(widePath.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = ::GetLastError();
        // Only absence counts as size 0; any other failure throws, so an unreadable path is not
        // mistaken for an empty file.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return 0;
        }
        ThrowSystemError("cannot read the size of", path, error);
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string ParentFolder(const std::string& path)
{
    // After the loop slash is one past the last separator, or 0 when there is none. For
    // "C:\data\job.db" it stops at 8, drops to 7, and the result is "C:\data". For "C:\a" it ends
    // at 2, and the drive rule below keeps the separator.
    std::size_t slash = path.size();
    while (slash > 0 && !IsSeparator(path[slash - 1])) {
        --slash;
    }
    if (slash == 0) {
        // "C:name" lies in the drive's current folder.
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    }
    --slash;
    // The root of a drive ("C:\", "\\?\C:\") or of the current drive ("\")
    // keeps its separator.
    if (const std::size_t root = VerbatimRootLength(path); slash < root) {
        return path.substr(0, root);
    }
    if (slash == 0 || (slash == 2 && path[1] == ':')) {
        return path.substr(0, slash + 1);
    }
    return path.substr(0, slash);
}

std::string SystemPath(const std::string& path)
{
    return ResolveVerbatimPath(path);
}

bool IsAbsolutePath(const std::string& path)
{
    // "C:name" and "C:" are not absolute: they depend on the drive's current folder, so a
    // separator must follow the colon.
    return (!path.empty() && IsSeparator(path.front())) ||
           (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]));
}

namespace {

bool HasDotParts(const std::string& path)
{
    for (std::size_t at = 0; at < path.size();) {
        std::size_t end = at;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        const std::string_view part = std::string_view(path).substr(at, end - at);
        if (part == "." || part == "..") {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// folder as the system names it. In the ordinary form the system resolves
// "." and ".." as text, against the current folder when the path is not
// full, whether the folders before them exist or not: walking the parents
// of the text itself would make C:\a\x for C:\a\x\..\b. A path without
// such parts is left as given, so that a failure names it so. The
// extended-length form is resolved by WidePath.
std::string FullFolderPath(const std::string& folder)
{
    const std::wstring wide = WidePath(folder);
    if (IsVerbatimPath(wide) || !HasDotParts(folder)) {
        return folder;
    }
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return folder;
        }
        if (length < full.size()) {
            full.resize(length);
            return StringUtilities::ToUtf8(full);
        }
        full.resize(length);
    }
}

void CreateFullFolders(const std::string& folder)
{
    const std::wstring wideFolder = WidePath(folder);
    const DWORD attributes = ::GetFileAttributesW(wideFolder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            ThrowSystemError("cannot use as a folder", folder, ERROR_DIRECTORY);
        }
        return;
    }
    // A drive's root ("C:\", "C:", "\", "\\?\C:\") is there or cannot be made.
    const std::string parent = ParentFolder(SystemPath(folder));
    const bool parentIsRoot = (parent.size() <= 3 && (IsSeparator(parent.back()) || parent.back() == ':')) ||
                              (IsVerbatimPath(parent) && VerbatimRootLength(parent) >= parent.size());
    if (parent != folder && parent != "." && !parentIsRoot) {
        CreateFullFolders(parent);
    }
    if (!::CreateDirectoryW(wideFolder.c_str(), nullptr)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            ThrowSystemError("cannot create folder", folder, error);
        }
    }
}

}  // namespace

void CreateFolders(const std::string& folder)
{
    if (folder.empty()) {
        throw std::runtime_error("cannot create a folder with an empty path");
    }
    CreateFullFolders(FullFolderPath(folder));
}

void ReplaceFileAtomically(const std::string& path, const std::string& bytes, unsigned /*mode*/)
{
    const std::wstring widePath = WidePath(path);
    // The mode goes unused on Windows, where the new file takes its access from the folder.
    MoveIntoPlace(WriteTemporary(path, widePath, bytes), widePath, path, true);
}

void CreateFileAtomically(const std::string& path, const std::string& bytes, unsigned /*mode*/)
{
    const std::wstring widePath = WidePath(path);
    // An existing file is noticed only by the move, after the bytes are written. Testing earlier
    // instead would leave a gap in which another process could create the file.
    MoveIntoPlace(WriteTemporary(path, widePath, bytes), widePath, path, false);
}

std::vector<std::pair<std::string, FileVersion>> ListRegularFileVersions(const std::string& folder)
{
    const std::wstring wideFolder = WidePath(folder);
    std::vector<std::pair<std::string, FileVersion>> files;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileExW(ResolveVerbatimPath(wideFolder + L"\\*").c_str(), FindExInfoBasic,
                                             &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return files;
        }
        ThrowSystemError("cannot list folder", folder, error);
    }
    DWORD error = ERROR_NO_MORE_FILES;
    for (;;) {
        // The search call has already filled entry with the first result, so it is handled before
        // asking for the next. The "." and ".." entries are folders and drop out here.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            std::string name;
            try {
                name = StringUtilities::ToUtf8(entry.cFileName);
            } catch (const std::invalid_argument&) {
                // A name with a lone surrogate cannot be named in the
                // product's text, as a name that is not UTF-8 cannot be
                // elsewhere.
            }
            if (!name.empty()) {
                // A file deleted between the listing and this call has no version and is left out,
                // not reported as an error.
                if (const auto version = VersionOf(ResolveVerbatimPath(wideFolder + L"\\" + entry.cFileName))) {
                    files.emplace_back(std::move(name), *version);
                }
            }
        }
        if (!::FindNextFileW(search, &entry)) {
            error = ::GetLastError();
            break;
        }
    }
    ::FindClose(search);
    // Running out of entries is the normal end. Any other code means the list is incomplete, so it
    // is thrown rather than returned short.
    if (error != ERROR_NO_MORE_FILES) {
        ThrowSystemError("cannot list folder", folder, error);
    }
    return files;
}

std::int64_t FileClockNow()
{
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    // FILETIME holds the count as two 32-bit halves; the high one is widened before the shift.
    return NanosecondsSince1970((static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

}  // namespace Halvex::Utilities
