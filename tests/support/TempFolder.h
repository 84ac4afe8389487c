#pragma once

#include "TestSystem.h"

#include <filesystem>
#include <string>
#include <system_error>

// A fresh empty folder under the system's temporary folder, removed with
// all it holds when the object goes.
class TempFolder {
public:
    TempFolder() : path(TestSystem::MakeTemporaryFolder("halvex-test-")) {}
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::u8path(path), ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path; }
    std::wstring WidePath() const { return std::filesystem::u8path(path).wstring(); }

private:
    std::string path;
};
