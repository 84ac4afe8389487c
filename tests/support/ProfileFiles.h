#pragma once

// For tests that change scan profile files behind a running reader.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

// The text of a profile file whose display name is displayName.
inline std::string ProfileText(const std::string& displayName)
{
    return "[ControlCenter]\nProfileName=" + displayName + "\n";
}

// Writes the file anew, truncating what was there.
inline void WriteWhole(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    ASSERT_FALSE(out.fail()) << file.u8string();
}

// Writes text over the start of the file in one write, not truncating it
// first: an edit in place that a reader never sees half done, and that
// leaves a file of a text as long the same size, so that only the file's
// times tell it.
inline void OverwriteInPlace(const std::filesystem::path& file, const std::string& text)
{
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(out) << file.u8string();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    ASSERT_FALSE(out.fail()) << file.u8string();
}
