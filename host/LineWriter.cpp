#include "LineWriter.h"

#include "StringUtilities.h"

#include <unistd.h>

#include <cerrno>
#include <exception>

namespace Halvex::Host {

LineWriter::LineWriter(int fd_, Lines lines_) : fd(fd_), lines(lines_) {}

bool LineWriter::WriteLine(const std::wstring& text)
{
    std::wstring clean = text;
    for (wchar_t& ch : clean) {
        if (ch < 0x20 || (ch == 0x7F && lines == Lines::Log)) {
            ch = L' ';
        }
    }
    std::string bytes;
    try {
        bytes = Utilities::StringUtilities::ToUtf8(clean);
    } catch (const std::exception&) {
        // Only a lone surrogate gets here; it cannot be written as UTF-8.
        for (wchar_t& ch : clean) {
            if ((ch >= 0xD800 && ch <= 0xDFFF) || static_cast<unsigned long>(ch) > 0x10FFFF) {
                ch = 0xFFFD;
            }
        }
        bytes = Utilities::StringUtilities::ToUtf8(clean);
    }
    bytes += '\n';
    std::lock_guard<std::mutex> lock(mutex);
    return WriteAll(bytes);
}

bool LineWriter::WriteLine(const std::string& utf8)
{
    std::lock_guard<std::mutex> lock(mutex);
    return WriteAll(utf8 + '\n');
}

bool LineWriter::Failed() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return failed;
}

bool LineWriter::WriteAll(const std::string& bytes)
{
    if (failed) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failed = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

LineWriter& ErrorLines()
{
    static LineWriter errorLines(STDERR_FILENO, LineWriter::Lines::Log);
    return errorLines;
}

void ReportError(const std::wstring& text)
{
    ErrorLines().WriteLine(L"scheduler-host: " + text);
}

}  // namespace Halvex::Host
