/*
 * Serves the tests' system requests through POSIX calls; the environment and time zone it sets
 * hold for the whole process.
 */
#include "TestSystem.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <time.h>

namespace TestSystem {

std::string MakeTemporaryFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X in place, so pattern must be writable and afterwards holds the
    // folder's real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    return pattern;
}

void SetEnvironment(const char* name, const char* value)
{
    ::setenv(name, value, 1);
}

void UnsetEnvironment(const char* name)
{
    ::unsetenv(name);
}

bool UseTimeZone(const char* zone)
{
    if (zone == nullptr) {
        ::unsetenv("TZ");
    } else {
        ::setenv("TZ", zone, 1);
    }
    ::tzset();
    return true;
}

}  // namespace TestSystem
