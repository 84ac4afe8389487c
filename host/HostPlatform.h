#pragma once

#include <string>
#include <vector>

namespace Halvex::Host {

// What the host asks of the operating system about its own process, kept
// out of the portable sources.

// Opens each of standard input, output and error that is closed on
// /dev/null, so that no descriptor the program opens later (the stop
// signals' descriptor, a database) takes its number and is then read as
// input or written as output. Call first, before anything opens a
// descriptor. False when one cannot be opened; the process should then end.
bool OpenClosedStandardDescriptors();

// The numbers of standard input, output and error, the same everywhere.
constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// Standard input, output and error carry bytes as they are, UTF-8 (Windows
// would otherwise turn every line break into two bytes, and a console would
// show UTF-8 in its own code page; the console's code pages are put back
// as the process ends). On POSIX, std::cout and std::cerr then write to
// their descriptors themselves, waiting on a full non-blocking pipe as the
// host's line writers do. Call early in main, before anything is written.
void UseStandardStreamsAsBytes();

// The program's arguments, UTF-8 (Windows hands main its arguments in the
// system's code page; they are taken from the wide command line instead).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Writes text to standard error only as far as that cannot keep the caller
// waiting (a pipe nobody reads), for a process about to end at once; on
// Windows it puts the console's code pages back too, since no exit handler
// does then.
void WriteErrorWithoutWaiting(const std::string& text);

// For a write to fd that failed with the errno value error: when that only
// says that fd is non-blocking and full (a client may hand the host such a
// pipe), waits until fd takes bytes again and returns true, so that the
// write is tried again; false for any other failure.
bool WaitForRoomAfter(int fd, int error);

// A write to a pipe whose reader has gone fails with an error instead of
// ending the process with SIGPIPE, so the failure is reported.
void IgnoreBrokenPipes();

// Keeps the memory the process holds to what its threads hold at once, not
// the most each thread ever held: one heap for every thread, and large
// blocks mapped apart, so that they are returned when freed. Call before a
// thread is started.
void KeepOneHeapForAllThreads();

// Makes the process non-dumpable: no core dump, and no other process of the
// same user may read its memory. Called before the host first holds a
// password; it stays so for the rest of the run, since a copy made by code
// outside the host's reach may outlive the host's own. Throws
// std::runtime_error when the system refuses.
void ForbidMemoryDumps();

}  // namespace Halvex::Host
