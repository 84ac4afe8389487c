#include "RegularFile.h"

#include "StringUtilities.h"
#include "VerbatimPath.h"
#include "WindowsHandle.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace Halvex::Utilities {

namespace {

}  // namespace

// The version needs the file open (its file index and change time), which
// costs what reading the small files asked for costs: none is given.
std::optional<FileVersion> RegularFileVersionNow(const std::wstring&)
{
    return std::nullopt;
}

std::optional<std::string> ReadRegularFile(const std::wstring& path, std::size_t maximumSize,
                                           std::optional<FileVersion>* version)
{
    if (version != nullptr) {
        version->reset();
    }
    // The same paths as elsewhere: a lone surrogate names no file here
    // either, and the system would end the path at a NUL.
    try {
        StringUtilities::ToUtf8(path);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    if (path.empty() || path.find(L'\0') != std::wstring::npos) {
        return std::nullopt;
    }
    // Others may go on reading, writing, renaming or deleting the file: a
    // settings file being replaced is read whole, old or new.
    const WindowsHandle file(::CreateFileW(ResolveVerbatimPath(path).c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) {
        return std::nullopt;
    }
    // A pipe, console or device opens too, and could block a read: only a
    // file on disk is read.
    LARGE_INTEGER size{};
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK || !::GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > maximumSize) {
        return std::nullopt;
    }
    // One byte more than the size, so that a file grown since is noticed; it
    // is then read on up to the cap.
    std::string bytes(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > maximumSize) {
                return std::nullopt;
            }
            bytes.resize(std::min(bytes.size() * 2, maximumSize + 1));
        }
        DWORD count = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
        if (!::ReadFile(file.Get(), &bytes[filled], wanted, &count, nullptr)) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        filled += count;
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace Halvex::Utilities
