#pragma once

// Small fixtures shared by the conversion and plug-in tests: a temporary
// data folder that the support libraries use, scan profile files in it,
// and a process time zone that is put back afterwards.

#include "DataFolder.h"
#include "Message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace SchedulerTest {

class TempDataFolder {
public:
    TempDataFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "scheduler-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary data folder");
        }
        path = pattern;
        Halvex::Utilities::DataFolder::Set(Wide());
    }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;
    ~TempDataFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    std::wstring Wide() const { return path.wstring(); }

    // Writes <data>/profiles/<fileName> with content and returns its path
    // as the profile store names it.
    std::wstring WriteProfileFile(const std::string& fileName, const std::string& content) const
    {
        std::filesystem::create_directories(path / "profiles");
        std::ofstream(path / "profiles" / fileName, std::ios::binary) << content;
        return Wide() + L"/profiles/" + std::filesystem::path(fileName).wstring();
    }

    // A profile file whose display name is displayName (UTF-8).
    std::wstring WriteProfile(const std::string& fileName, const std::string& displayName) const
    {
        return WriteProfileFile(fileName, "[ControlCenter]\nProfileName=" + displayName + "\n");
    }

    std::filesystem::path path;
};

// Sets TZ for the scope, as a POSIX zone ("UTC-2" is two hours ahead of UTC)
// or a zone name ("Europe/Berlin").
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            previous = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
    ~ScopedTimeZone()
    {
        if (previous) {
            setenv("TZ", previous->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> previous;
};

inline std::shared_ptr<IMessage> MessageFromJson(const std::wstring& json)
{
    return Halvex::Utilities::Message::FromJson(json);
}

}  // namespace SchedulerTest
