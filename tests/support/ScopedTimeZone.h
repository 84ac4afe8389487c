#pragma once

#include "TestSystem.h"

#include <cstdlib>
#include <optional>
#include <string>

// Sets the local time zone for the scope, as a POSIX zone ("UTC-2" is two
// hours ahead of UTC) or a zone name ("Europe/Berlin"), and puts the previous
// one back. On Windows only the zone the process started in can be had
// (TestSystem::UseTimeZone): Active() tells whether this one is, and a test
// of another zone leaves it to that zone's run.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            previous = old;
        }
        active = TestSystem::UseTimeZone(zone);
    }
    ~ScopedTimeZone() { TestSystem::UseTimeZone(previous ? previous->c_str() : nullptr); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    bool Active() const { return active; }

private:
    std::optional<std::string> previous;
    bool active = false;
};
