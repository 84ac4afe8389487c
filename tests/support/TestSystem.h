#pragma once

// The few things tests ask of the system that differ between Linux and
// Windows: a temporary folder, the environment, the local time zone.

#include <string>

namespace TestSystem {

// A new empty folder under the system's temporary folder, named prefix and
// some random characters; its path as UTF-8. Throws std::runtime_error.
std::string MakeTemporaryFolder(const std::string& prefix);

void SetEnvironment(const char* name, const char* value);
void UnsetEnvironment(const char* name);

// Makes zone (a zone name such as "Europe/Berlin", or a POSIX zone such as
// "UTC-2"; null for the system's own) the local time zone of this process,
// and true. False where a
// running process cannot change its zone: Windows takes it from TZ when the
// process starts, so there a test of a zone runs in a process started with
// TZ set to it, and zones other than that one are left to their own runs.
bool UseTimeZone(const char* zone);

}  // namespace TestSystem
