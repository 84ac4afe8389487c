/*
 * Puts the input in a scratch file, because Load takes a path, then looks up entries through
 * IniFile.
 */
#include "IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

// Arbitrary bytes as an INI file: Load either succeeds or says no; reading
// never fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The process id keeps parallel fuzzing processes off each other's file; within one process
    // the name is reused and "wb" truncates the previous input.
    static const std::string path = "/tmp/halvex-fuzz-ini-" + std::to_string(getpid()) + ".ini";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    Halvex::Utilities::IniFile ini;
    const std::wstring widePath(path.begin(), path.end());
    if (ini.Load(widePath)) {
        (void)ini.ReadString(L"ControlCenter", L"ProfileName", L"");
        (void)ini.ReadString(L"", L"", L"default");
    } else if (ini.ReadString(L"ControlCenter", L"ProfileName", L"default") != L"default") {
        // After a failed Load a lookup must give the caller's default.
        __builtin_trap();
    }
    return 0;
}
