/*
 * Makes each text fit for its destination, adds the line break and writes the bytes under a lock.
 * Both public writers end in WriteAll, which expects the lock to be held and remembers a failure
 * for good.
 */
#include "LineWriter.h"

#include "HostPlatform.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace Halvex::Host {

LineWriter::LineWriter(int fd_, TextDestination destination_) : fd(fd_), destination(destination_) {}

bool LineWriter::WriteLine(const std::wstring& text)
{
    // Made ready before the lock is taken, so other threads wait only for the writing. The break
    // is added last, outside what SafeLine treats.
    const std::string bytes = SafeLine(text, destination) + '\n';
    std::lock_guard<std::mutex> lock(mutex);
    return WriteAll(bytes);
}

bool LineWriter::WriteJsonLine(std::string utf8)
{
    std::string bytes = SafeJsonLine(std::move(utf8));
    bytes += '\n';
    std::lock_guard<std::mutex> lock(mutex);
    return WriteAll(bytes);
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
            // Nothing was written in this case, so the same bytes are tried again.
            if (errno == EINTR || WaitForRoomAfter(fd, errno)) {
                continue;
            }
            failed = true;
            return false;
        }
        // write may take only part: if 60 of 100 bytes went out, the next call starts at byte 60.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

LineWriter& ErrorLines()
{
    static LineWriter errorLines(STDERR_FILENO, TextDestination::LogLine);
    return errorLines;
}

void ReportError(const std::wstring& text)
{
    ErrorLines().WriteLine(L"scheduler-host: " + text);
}

}  // namespace Halvex::Host
