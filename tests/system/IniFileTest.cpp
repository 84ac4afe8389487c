/*
 * Writes small INI files into a temporary folder made for each test and checks what IniFile
 * answers after loading them. The helpers at the top turn one wide text into the bytes of several
 * encodings, so that the same lookups can be put to each. The fixture's Write stores those bytes
 * and returns the wide path, which goes straight into Load. ReadString is then asked with a
 * fallback such as "<default>", so a missing key shows up as that fallback. Failed loads are tried
 * on an IniFile that already holds a valid file, since a failure must also empty it.
 */
#include "IniFile.h"
#include "TestSystem.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using Halvex::Utilities::IniFile;

namespace {

// Encodes by the size of each code point, after joining a surrogate pair into one. U+1F600 takes
// the last branch and becomes F0 9F 98 80: its bits are cut into groups of 3, 6, 6 and 6 from the
// top. The tests use it for file contents and for file names, so it is written out here instead of
// calling the library's own conversion.
std::string Utf8(const std::wstring& text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<std::uint32_t>(text[i]);
        // Where wchar_t is 16 bits wide, a character beyond the BMP is a pair.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            // Reading text[++i] also steps over the low half, so the loop does not encode it
            // again. For D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[++i]) - 0xDC00);
        }
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

// Starts with the byte order mark FF FE and puts the low byte of each unit first. Where wchar_t is
// 16 bits wide, the text already holds surrogate pairs and its units pass through unchanged.
std::string Utf16Le(const std::wstring& text)
{
    std::string bytes = "\xFF\xFE";
    auto put = [&bytes](std::uint32_t unit) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    };
    for (const wchar_t ch : text) {
        const auto c = static_cast<std::uint32_t>(ch);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction. Its upper ten bits, 0x3D, give D83D and
            // its lower ten bits, 0x200, give DE00.
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return bytes;
}

std::wstring WithCrLf(const std::wstring& text)
{
    std::wstring result;
    for (const wchar_t ch : text) {
        if (ch == L'\n') {
            result += L'\r';
        }
        result += ch;
    }
    return result;
}

// The value and one section name are padded with blanks that must be trimmed, and Key appears
// twice in different case. The text outside ASCII needs two and four bytes in UTF-8, and a
// surrogate pair in UTF-16.
const std::wstring profileText =
    L"; a comment line\n"
    L"# another comment = not a key\n"
    L"[ControlCenter]\n"
    L"  ProfileName \t=  Full scan \u00C4 \U0001F600  \n"
    L"Key=first\n"
    L"KEY=second\n"
    L"Empty=\n"
    L"\n"
    L"[ \u00DCbersicht ]\n"
    L"Eintrag=\u0416\n";

struct Lookup {
    std::wstring section;
    std::wstring key;
    std::wstring expected;
};

// "<default>" as the expected value means that the key must not be found. An empty value differs
// from a missing one: "Empty" gives an empty string. The last row finds its section only if case
// is ignored outside ASCII too.
const Lookup lookups[] = {
    {L"ControlCenter", L"ProfileName", L"Full scan \u00C4 \U0001F600"},
    {L"CONTROLCENTER", L"profilename", L"Full scan \u00C4 \U0001F600"},
    {L"controlcenter", L"key", L"first"},
    {L"ControlCenter", L"Empty", L""},
    {L"ControlCenter", L"Missing", L"<default>"},
    {L"Missing", L"ProfileName", L"<default>"},
    {L"ControlCenter", L"# another comment", L"<default>"},
    {L"\u00FCBERSICHT", L"EINTRAG", L"\u0416"},
};

class IniFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder = TestSystem::MakeTemporaryFolder("halvex-ini-test-");
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The folder name is ASCII, so its wide form is exact; the file name is
    // written as its UTF-8 bytes, which is how IniFile opens it.
    std::wstring Write(const std::wstring& name, const std::string& bytes)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller can load the path. Binary mode keeps line breaks exactly as given, and
        // a file of the same name is overwritten.
        std::ofstream(std::filesystem::u8path(folder + "/" + Utf8(name)), std::ios::binary) << bytes;
        return WideFolder() + L"/" + name;
    }

    std::wstring WideFolder() const { return std::wstring(folder.begin(), folder.end()); }

    std::string folder;
};

TEST_F(IniFileTest, ReadsEveryEncodingWithoutRegardToCase)
{
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"utf-8", Utf8(profileText)},
        {"utf-8 with BOM and CRLF", "\xEF\xBB\xBF" + Utf8(WithCrLf(profileText))},
        {"utf-16le with BOM and CRLF", Utf16Le(WithCrLf(profileText))},
    };
    // Each round writes to the same path, so Load must also notice that the contents changed since
    // the round before.
    for (const auto& file : files) {
        IniFile ini;
        ASSERT_TRUE(ini.Load(Write(L"profile.ini", file.bytes))) << file.name;
        for (const Lookup& row : lookups) {
            EXPECT_EQ(ini.ReadString(row.section, row.key, L"<default>"), row.expected) << file.name;
        }
    }
}

TEST_F(IniFileTest, OpensAPathWithCharactersOutsideAscii)
{
    IniFile ini;
    ASSERT_TRUE(ini.Load(Write(L"Pr\u00FCfung \U0001F600.ini", "[A]\nb=c\n")));
    EXPECT_EQ(ini.ReadString(L"a", L"B", L""), L"c");
}

TEST_F(IniFileTest, RefusesFilesThatAreMissingOrNotValidText)
{
    const std::string valid = "[ControlCenter]\nProfileName=Quick\n";
    // Most rows put the fault after a complete, readable ProfileName line, so keeping the part
    // before the fault would answer "Quick". The surrogate rows pass a length of 2 because their
    // first byte is NUL, which would otherwise end the literal.
    const struct {
        const char* name;
        std::string bytes;
    } invalid[] = {
        {"0xFF byte in utf-8", valid + "x=\xFF\n"},
        {"overlong utf-8", valid + "x=\xC0\xAF\n"},
        {"truncated utf-8 after BOM", "\xEF\xBB\xBF" + valid + "\xE2\x82"},
        {"utf-16le with odd length", Utf16Le(L"[ControlCenter]\nProfileName=Quick\n") + "\n"},
        {"utf-16le lone high surrogate", Utf16Le(L"[ControlCenter]\nProfileName=Quick\n") + std::string("\x00\xD8", 2)},
        {"utf-16le lone low surrogate", Utf16Le(L"[ControlCenter]\nProfileName=") + std::string("\x00\xDC", 2)},
    };
    for (const auto& row : invalid) {
        IniFile ini;
        // A valid file first, so that a failed load must also drop what it held.
        ASSERT_TRUE(ini.Load(Write(L"valid.ini", valid)));
        ASSERT_EQ(ini.ReadString(L"ControlCenter", L"ProfileName", L"<default>"), L"Quick");
        EXPECT_FALSE(ini.Load(Write(L"invalid.ini", row.bytes))) << row.name;
        EXPECT_EQ(ini.ReadString(L"ControlCenter", L"ProfileName", L"<default>"), L"<default>") << row.name;
    }

    const std::wstring validPath = Write(L"valid.ini", valid);
    // The fourth path holds a NUL followed by ".bak": cut off at the NUL, it would name the valid
    // file and load. The fifth holds a lone surrogate, which has no valid UTF-8 form.
    const std::wstring paths[] = {
        WideFolder() + L"/missing.ini",
        WideFolder(),
        std::wstring(),
        validPath + std::wstring(L"\0.bak", 5),
        WideFolder() + L"/" + wchar_t(0xD800) + L".ini",
    };
    for (const std::wstring& path : paths) {
        IniFile ini;
        ASSERT_TRUE(ini.Load(validPath));
        EXPECT_FALSE(ini.Load(path)) << path.size() << " characters";
        EXPECT_EQ(ini.ReadString(L"ControlCenter", L"ProfileName", L"<default>"), L"<default>");
    }
}

TEST_F(IniFileTest, FollowsTheLineRules)
{
    // The first ten lines end in a lone CR and the later ones in LF, so both must count as line
    // breaks. "[Two" opens a section without its closing bracket, and "[one]" returns to the first
    // section, where an earlier key wins and a new one is added.
    const std::string text = "before=outside any section\r"
                             "[One] text after the bracket\r"
                             "\v\f key \t= value = with \"quotes\" ; and no comment \f\r"
                             "no equals sign\r"
                             " = empty key\r"
                             "[Two\r"
                             "k=two\r"
                             "[one]\r"
                             "KEY=ignored, the first wins\r"
                             "later=merged\r"
                             "[]\n"
                             "x=unnamed section\n"
                             "; k=comment\n"
                             "  # k=comment\n"
                             "[three]\n"
                             "last=no line break";
    // The key before the first header is looked up under "one" to show that it does not slip into
    // the section that follows. Only the first equals sign splits a line, so the value of "key"
    // keeps its own.
    const Lookup expectations[] = {
        {L"one", L"before", L"<default>"},
        {L"ONE", L"key", L"value = with \"quotes\" ; and no comment"},
        {L"one", L"no equals sign", L"<default>"},
        {L"one", L"", L"<default>"},
        {L"two", L"k", L"two"},
        {L"one", L"later", L"merged"},
        {L"", L"x", L"unnamed section"},
        {L"", L"; k", L"<default>"},
        {L"three", L"last", L"no line break"},
    };
    IniFile ini;
    ASSERT_TRUE(ini.Load(Write(L"rules.ini", text)));
    for (const Lookup& row : expectations) {
        EXPECT_EQ(ini.ReadString(row.section, row.key, L"<default>"), row.expected)
            << "[" << Utf8(row.section) << "] " << Utf8(row.key);
    }
}

TEST_F(IniFileTest, ReadsOnlyPlainFilesUpToTheCap)
{
    constexpr std::size_t cap = std::size_t{16} << 20;
    const std::string head = "[ControlCenter]\nProfileName=Big\n";
    // The head is 32 bytes, so 16777183 semicolons and a line break bring the file to exactly
    // 16777216 bytes. The padding is one comment line and adds no key.
    std::string atCap = head + std::string(cap - head.size() - 1, ';') + "\n";
    IniFile ini;
    ASSERT_TRUE(ini.Load(Write(L"cap.ini", atCap)));
    EXPECT_EQ(ini.ReadString(L"ControlCenter", L"ProfileName", L""), L"Big");
    // One byte more crosses the cap. The refused load must also drop the "Big" read just before.
    atCap += "x";
    EXPECT_FALSE(ini.Load(Write(L"over.ini", atCap)));
    EXPECT_EQ(ini.ReadString(L"ControlCenter", L"ProfileName", L"<default>"), L"<default>");

    // Windows has neither FIFOs in a folder nor links that a test may make
    // without a privilege; a folder and a device stand for what is no file.
    EXPECT_FALSE(ini.Load(WideFolder())) << "a folder is no file";
#if defined(_WIN32)
    EXPECT_FALSE(ini.Load(L"NUL")) << "a device is no file";
#else
    // Opening a FIFO without a writer would block a reader that opened it
    // for reading before looking at what it is.
    ASSERT_EQ(mkfifo((folder + "/fifo.ini").c_str(), 0600), 0);
    EXPECT_FALSE(ini.Load(WideFolder() + L"/fifo.ini"));

    // The link points to the file of exactly the cap's size, which loaded above, so a refusal here
    // could only come from the link.
    std::filesystem::create_symlink(folder + "/cap.ini", folder + "/link.ini");
    EXPECT_TRUE(ini.Load(WideFolder() + L"/link.ini")) << "a link to a plain file is followed";
#endif
}

// An IniFile that never loaded anything can be asked without harm, and an empty file counts as a
// successful load with no keys.
TEST_F(IniFileTest, NothingLoadedGivesTheDefault)
{
    IniFile ini;
    EXPECT_EQ(ini.ReadString(L"ControlCenter", L"ProfileName", L"none"), L"none");
    ASSERT_TRUE(ini.Load(Write(L"empty.ini", "")));
    EXPECT_EQ(ini.ReadString(L"ControlCenter", L"ProfileName", L"none"), L"none");
}

}  // namespace
