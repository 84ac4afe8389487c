/*
 * Checks the password that guards areas of the user interface, given as bits of a mask.
 * SetPassword writes a hash and the mask to settings/protection.ini in the data folder, and a
 * UiPasswordProtection made afterwards answers from that file. Tests often change the file or its
 * folder between these two steps. A missing file means that nothing is protected, a damaged file
 * protects everything, and a settings folder that is a file or open to other users makes both
 * steps throw.
 */
#include "DataFolder.h"
#include "UiPasswordProtection.h"

#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

using namespace Halvex::Utilities;

namespace {

// A single bit of the mask, so the tests can ask for neighbouring bits that are not set.
constexpr unsigned jobArea = 0x80000;

class UiPasswordProtectionTest : public testing::Test {
protected:
    // The data folder is a setting of the whole process, so it has to point to this test's folder
    // before the first call on the class. The member folder is already built when this body runs.
    UiPasswordProtectionTest() { DataFolder::Set(folder.WidePath()); }
    std::string SettingsPath() const { return folder.Path() + "/settings/protection.ini"; }
    std::string Settings() const
    {
        // Read in binary so that the tests see, and can write back, exactly the bytes on disk.
        std::ifstream file(SettingsPath(), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

    TempFolder folder;
};

}  // namespace

TEST_F(UiPasswordProtectionTest, NothingIsProtectedUntilAPasswordIsSet)
{
    UiPasswordProtection protection;
    EXPECT_FALSE(protection.IsProtected(jobArea));
    // Even with all bits asked for, nothing is protected. The empty password is still not correct,
    // as there is no hash to match.
    EXPECT_FALSE(protection.IsProtected(0xFFFFFFFFu));
    EXPECT_FALSE(protection.IsPasswordCorrect(L""));
    EXPECT_FALSE(protection.IsPasswordCorrect(L"admin"));
    EXPECT_FALSE(protection.IsPasswordHashCorrect(L""));
}

TEST_F(UiPasswordProtectionTest, ASetPasswordGuardsItsAreasAndOpensThem)
{
    // The mask becomes 0x80001. Asking for 0x80000 or 0x1 meets a set bit; 0x2 and 0 meet none and
    // are free.
    UiPasswordProtection::SetPassword(L"p\u00E4ss \U0001F511", jobArea | 0x1);
    UiPasswordProtection protection;
    EXPECT_TRUE(protection.IsProtected(jobArea));
    EXPECT_TRUE(protection.IsProtected(0x1));
    EXPECT_FALSE(protection.IsProtected(0x2));
    EXPECT_FALSE(protection.IsProtected(0));
    EXPECT_TRUE(protection.IsPasswordCorrect(L"p\u00E4ss \U0001F511"));
    EXPECT_FALSE(protection.IsPasswordCorrect(L"p\u00E4ss"));
    EXPECT_FALSE(protection.IsPasswordCorrect(L""));
    // A lone surrogate cannot be turned into UTF-8. As a password to check it is simply wrong and
    // does not throw.
    EXPECT_FALSE(protection.IsPasswordCorrect(std::wstring(1, static_cast<wchar_t>(0xDC00))));
}

TEST_F(UiPasswordProtectionTest, TheFileHoldsOnlyAnArgon2idHashWithOwnerOnlyAccess)
{
    UiPasswordProtection::SetPassword(L"correct horse", jobArea);
    const std::string content = Settings();
    EXPECT_EQ(content.find("correct horse"), std::string::npos);
    EXPECT_NE(content.find("$argon2id$"), std::string::npos) << content;
#if !defined(_WIN32)
    // On Windows the file takes the access of its folder, which lies in the
    // user's own profile.
    struct stat info {};
    ASSERT_EQ(::stat(SettingsPath().c_str(), &info), 0);
    // The mask 0777 drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path() + "/settings")) {
        EXPECT_EQ(entry.path().filename(), "protection.ini") << "no temporary file left behind";
    }
}

TEST_F(UiPasswordProtectionTest, AnEmptyPasswordRemovesTheProtection)
{
    UiPasswordProtection::SetPassword(L"secret", jobArea);
    // The area mask passed with an empty password has no effect: the protection goes as a whole.
    UiPasswordProtection::SetPassword(L"", jobArea);
    UiPasswordProtection protection;
    EXPECT_FALSE(protection.IsProtected(jobArea));
    EXPECT_FALSE(protection.IsPasswordCorrect(L"secret"));
}

TEST_F(UiPasswordProtectionTest, HashesAreSaltedAndTheStoredOneIsRecognised)
{
    UiPasswordProtection::SetPassword(L"secret", jobArea);
    UiPasswordProtection protection;
    const std::wstring first = protection.GetHashFromPassword(L"secret");
    const std::wstring second = protection.GetHashFromPassword(L"secret");
    // A random salt goes into each hash, so hashing the same password twice gives two different
    // texts.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(L"$argon2id$", 0), 0u);
    // IsPasswordHashCorrect accepts the stored text itself, not just any valid hash of the right
    // password.
    EXPECT_FALSE(protection.IsPasswordHashCorrect(first)) << "a new hash is not the stored one";
    const std::string content = Settings();
    const auto start = content.find("$argon2id$");
    // Cuts the hash out of the file, from its $argon2id$ prefix to the end of the line. It is
    // plain ASCII, so widening it character by character below is exact.
    const std::string stored = content.substr(start, content.find('\n', start) - start);
    EXPECT_TRUE(protection.IsPasswordHashCorrect(std::wstring(stored.begin(), stored.end())));
}

TEST_F(UiPasswordProtectionTest, ADamagedAreaMaskProtectsEverything)
{
    UiPasswordProtection::SetPassword(L"secret", jobArea);
    std::string content = Settings();
    // Skips the 6 characters of "Areas=" and overwrites the next 10, leaving the hash line intact.
    // That is why the password still opens, while the unreadable mask counts as all areas.
    content.replace(content.find("Areas=") + 6, 10, "garbage!!!");
    std::ofstream(SettingsPath(), std::ios::binary | std::ios::trunc) << content;
    UiPasswordProtection protection;
    EXPECT_TRUE(protection.IsProtected(0x2));
    EXPECT_TRUE(protection.IsPasswordCorrect(L"secret"));
}

// The cost of a check is written in the hash; a hash this library would not
// write, or one asking more than libsodium's moderate limits, opens nothing,
// even with its right password: a file made elsewhere must not make every
// check take gigabytes or hours.
TEST_F(UiPasswordProtectionTest, AHashAskingMoreThanTheLimitsOrOfAnotherKindOpensNothing)
{
    using Hasher = int (*)(char*, const char*, unsigned long long, unsigned long long, std::size_t);
    // The rows differ from the first in one point each, the number of passes or the kind of hash,
    // so a refusal can be put down to that point. Three is also the fewest passes libsodium
    // accepts for Argon2i.
    const struct {
        const char* name;
        Hasher hash;
        unsigned long long passes;
        bool opens;
    } cases[] = {
        {"Argon2id, three passes (the limit)", crypto_pwhash_argon2id_str, 3, true},
        {"Argon2id, four passes", crypto_pwhash_argon2id_str, 4, false},
        {"Argon2id, a thousand passes", crypto_pwhash_argon2id_str, 1000, false},
        {"Argon2i, three passes", crypto_pwhash_argon2i_str, 3, false},
    };
    // Returns 1 if the library was set up before, which is no error.
    ASSERT_GE(sodium_init(), 0);
    for (const auto& row : cases) {
        char hash[crypto_pwhash_STRBYTES];
        // The least memory there is, so that the test itself stays quick.
        ASSERT_EQ(row.hash(hash, "secret", 6, row.passes, crypto_pwhash_MEMLIMIT_MIN), 0) << row.name;
        // Writes a well-formed file first; then only the text after the 13 characters of
        // "PasswordHash=" is exchanged for the hash made above.
        UiPasswordProtection::SetPassword(L"secret", jobArea);
        std::string content = Settings();
        const std::size_t value = content.find("PasswordHash=") + 13;
        content.replace(value, content.find('\n', value) - value, hash);
        std::ofstream(SettingsPath(), std::ios::binary | std::ios::trunc) << content;

        UiPasswordProtection protection;
        // A refused hash must not lift the protection: the area stays closed and no password opens
        // it.
        EXPECT_TRUE(protection.IsProtected(jobArea)) << row.name;
        EXPECT_EQ(protection.IsPasswordCorrect(L"secret"), row.opens) << row.name;
        EXPECT_FALSE(protection.IsPasswordCorrect(L"wrong")) << row.name;
    }
}

TEST_F(UiPasswordProtectionTest, ASettingsFileThatCannotBeReadProtectsEverythingAndNoPasswordOpensIt)
{
    // Each function damages a good file in its own way. The two that append leave the valid hash
    // in place, so the right password could still be matched if the damage were overlooked. The
    // UTF-16 text has 5 bytes, a mark and one and a half characters.
    const struct {
        const char* name;
        std::function<void(const std::string& path)> spoil;
    } cases[] = {
        {"a byte that is not UTF-8, in a comment",
         [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "; r\xe9glages\n"; }},
        {"UTF-16 of an odd length",
         [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string("\xff\xfe[\0P", 5); }},
        {"larger than an INI file may be",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary | std::ios::app) << std::string(17 * 1024 * 1024, ';');
         }},
        {"a folder",
         [](const std::string& path) {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         }},
    };
    for (const auto& row : cases) {
        UiPasswordProtection::SetPassword(L"secret", jobArea);
        row.spoil(SettingsPath());
        UiPasswordProtection protection;
        // Making the object does not throw for a damaged file; the state is reported by this flag
        // instead. Area 0x2 was not in the saved mask and is protected only because of the damage.
        EXPECT_TRUE(protection.SettingsAreDamaged()) << row.name;
        EXPECT_TRUE(protection.IsProtected(jobArea)) << row.name;
        EXPECT_TRUE(protection.IsProtected(0x2)) << row.name;
        EXPECT_FALSE(protection.IsPasswordCorrect(L"secret")) << row.name;
        EXPECT_FALSE(protection.IsPasswordCorrect(L"")) << row.name;
        EXPECT_FALSE(protection.IsPasswordHashCorrect(L"")) << row.name;
        // Removes a file as well as the folder of the last row, so the next SetPassword starts
        // with nothing in its way.
        std::filesystem::remove_all(SettingsPath());
    }

    // Gone, it means again that no password is set.
    UiPasswordProtection none;
    EXPECT_FALSE(none.SettingsAreDamaged());
    EXPECT_FALSE(none.IsProtected(jobArea));
}

// A file where the settings folder belongs is damage, not the absence of a
// password: reading and setting the protection are refused, naming it.
TEST_F(UiPasswordProtectionTest, ASettingsFolderThatIsAFileIsRefused)
{
    UiPasswordProtection::SetPassword(L"secret", jobArea);
    // A password is set first, so reading the blocked folder as "no settings" would silently open
    // a protected area.
    const std::string settingsFolder = folder.Path() + "/settings";
    std::filesystem::remove_all(settingsFolder);
    std::ofstream(settingsFolder, std::ios::binary) << "[Protection]\n";
    try {
        UiPasswordProtection protection;
        ADD_FAILURE() << "the settings were read as absent; protected: " << protection.IsProtected(jobArea);
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(settingsFolder + ": it is not a folder"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(UiPasswordProtection::SetPassword(L"other", 0), std::runtime_error);
    // The refused SetPassword must not have replaced the file with a folder of its own.
    EXPECT_TRUE(std::filesystem::is_regular_file(settingsFolder));
}

// Folder owners and modes are POSIX; Windows folders take their access from ACLs.
#if !defined(_WIN32)
TEST_F(UiPasswordProtectionTest, SettingsThatOthersMayChangeAreRefusedWithTheFolderAndTheReason)
{
    // An empty folder means the data folder itself. The modes keep full access for the owner, so
    // the refusal comes from the rights of others: 0770 adds the group, 0703 lets others write.
    struct Case {
        const char* name;
        const char* folder;  // relative to the data folder
        std::filesystem::perms mode;
        bool otherOwner;
        const char* reason;
    } cases[] = {
        {"settings folder writable by its group", "settings", std::filesystem::perms(0770), false,
         "may be written by its group or by others"},
        {"settings folder writable by all", "settings", std::filesystem::perms(0777), false,
         "may be written by its group or by others"},
        {"data folder writable by others", "", std::filesystem::perms(0703), false,
         "may be written by its group or by others"},
        {"settings folder owned by another user", "settings", std::filesystem::perms(0700), true,
         "owned by another user"},
    };
    UiPasswordProtection::SetPassword(L"secret", jobArea);
    const std::string settingsBefore = Settings();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.otherOwner && ::geteuid() != 0) {
            continue;  // only root can give a folder away
        }
        const std::string target = row.folder[0] == '\0' ? folder.Path() : folder.Path() + "/" + row.folder;
        std::filesystem::permissions(target, row.mode);
        if (row.otherOwner) {
            // As root is running this, any id other than 0 makes a different owner. The mode 0700
            // leaves the owner as the only thing wrong.
            ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        }
        try {
            UiPasswordProtection protection;
            ADD_FAILURE() << "the settings were used";
        } catch (const std::runtime_error& error) {
            // The message has to name the folder at fault and the reason, so the user can tell
            // which of the two folders to correct.
            EXPECT_NE(std::string(error.what()).find(target), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(row.reason), std::string::npos) << error.what();
        }
        EXPECT_THROW(UiPasswordProtection::SetPassword(L"other", 0), std::runtime_error);
        // The comparison covers both calls: neither the failed construction nor the failed
        // SetPassword may touch the stored hash.
        EXPECT_EQ(Settings(), settingsBefore) << "a refused folder was written to";
        // Mode and owner are put back so that the next row has a single fault, and so that the
        // last check finds usable settings.
        std::filesystem::permissions(target, std::filesystem::perms(0700));
        if (row.otherOwner) {
            ASSERT_EQ(::chown(target.c_str(), ::geteuid(), ::getegid()), 0);
        }
    }
    // With the folders restored the old password opens again: the refusals were about access and
    // did not mark the settings as damaged.
    UiPasswordProtection protection;
    EXPECT_TRUE(protection.IsPasswordCorrect(L"secret"));
}
#endif
