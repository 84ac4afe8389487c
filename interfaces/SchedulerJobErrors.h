#pragma once

#include <stdexcept>
#include <string>

namespace Halvex::Utilities {

// ToggleJob could not write the enabled state of a disabled job.
// Header-only, so that a plug-in catches it without importing its type
// information.
class activate_error : public std::runtime_error {
public:
    explicit activate_error(const std::string& what) : std::runtime_error(what) {}
};

// ToggleJob could not write the disabled state of an enabled job.
class deactivate_error : public std::runtime_error {
public:
    explicit deactivate_error(const std::string& what) : std::runtime_error(what) {}
};

// CreateJob or ModifyJob refused a job that would pass one of the store's
// limits (SchedulerJobs.h); nothing was stored. what() names the limit in a
// fixed text and holds nothing of the job.
class limit_error : public std::length_error {
public:
    explicit limit_error(const std::string& what) : std::length_error(what) {}
};

}  // namespace Halvex::Utilities
