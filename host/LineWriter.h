#pragma once

#include <mutex>
#include <string>

namespace Halvex::Host {

// Writes whole lines, UTF-8, to a file descriptor: each line under one lock
// and in one pass, so lines from several threads never interleave and each
// reaches the descriptor as soon as it is written. Thread-safe.
class LineWriter {
public:
    // Json: lines of JSON text, where DEL is a character like any other.
    // Log: lines for a person's terminal, where DEL is a control character.
    enum class Lines { Json, Log };

    LineWriter(int fd, Lines lines);
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Writes text and a line break. Control characters in text (and DEL in
    // log lines) become blanks, so a line stays one line. False once a write
    // has failed (the reader went away); later lines are then dropped.
    bool WriteLine(const std::wstring& text);
    bool WriteLine(const std::string& utf8);

    bool Failed() const;

private:
    bool WriteAll(const std::string& bytes);

    int fd;
    Lines lines;
    mutable std::mutex mutex;
    bool failed = false;
};

// The process's standard error as a LineWriter, for error and log lines.
LineWriter& ErrorLines();

// Writes "scheduler-host: <text>" to standard error.
void ReportError(const std::wstring& text);

}  // namespace Halvex::Host
