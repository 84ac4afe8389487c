#pragma once

namespace Halvex::Host {

// What the host asks of the operating system about its own process, kept
// out of the portable sources.

// Opens each of standard input, output and error that is closed on
// /dev/null, so that no descriptor the program opens later (the stop
// signals' descriptor, a database) takes its number and is then read as
// input or written as output. Call first, before anything opens a
// descriptor. False when one cannot be opened; the process should then end.
bool OpenClosedStandardDescriptors();

// A write to a pipe whose reader has gone fails with an error instead of
// ending the process with SIGPIPE, so the failure is reported.
void IgnoreBrokenPipes();

// Makes the process non-dumpable: no core dump, and no other process of the
// same user may read its memory. Called before the host first holds a
// password; it stays so for the rest of the run, since a copy made by code
// outside the host's reach may outlive the host's own. Throws
// std::runtime_error when the system refuses.
void ForbidMemoryDumps();

}  // namespace Halvex::Host
