#pragma once

#include "TextSafety.h"

#include <mutex>
#include <string>

namespace Halvex::Host {

// Writes whole lines, UTF-8, to a file descriptor: each line under one lock
// and in one pass, so lines from several threads never interleave and each
// reaches the descriptor as soon as it is written. Thread-safe.
class LineWriter {
public:
    // Every line is made safe for destination (TextSafety.h).
    LineWriter(int fd, TextDestination destination);
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Writes text, made safe for the destination, and a line break. False
    // once a write has failed (the reader went away); later lines are then
    // dropped.
    bool WriteLine(const std::wstring& text);

    // Writes a JSON line given as UTF-8 (SafeJsonLine) and a line break,
    // for a writer of JSON lines; the same as WriteLine of its text, without
    // a wide copy of a line that may be megabytes long.
    bool WriteJsonLine(std::string utf8);

    bool Failed() const;

private:
    bool WriteAll(const std::string& bytes);

    int fd;
    TextDestination destination;
    mutable std::mutex mutex;
    bool failed = false;
};

// The process's standard error as a LineWriter of log lines.
LineWriter& ErrorLines();

// Writes "scheduler-host: <text>" to standard error.
void ReportError(const std::wstring& text);

}  // namespace Halvex::Host
