#include "UiPasswordProtection.h"

#include "DataFolder.h"
#include "FileSystem.h"
#include "IniFile.h"
#include "Sodium.h"
#include "StringUtilities.h"

#include <sodium.h>

#include <cstdio>
#include <cwchar>
#include <stdexcept>

namespace Halvex::Utilities {

namespace {

constexpr const wchar_t* section = L"Protection";
constexpr const wchar_t* areasKey = L"Areas";
constexpr const wchar_t* hashKey = L"PasswordHash";
constexpr unsigned everyArea = 0xFFFFFFFFu;

// "0x" and up to eight hex digits. Anything else, while a password is set,
// protects every area: a damaged file must not open the product.
unsigned ParseAreas(const std::wstring& text)
{
    if (text.size() < 3 || text.size() > 10 || text[0] != L'0' || (text[1] != L'x' && text[1] != L'X')) {
        return everyArea;
    }
    unsigned value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const wchar_t ch = text[i];
        unsigned digit = 0;
        if (ch >= L'0' && ch <= L'9') {
            digit = static_cast<unsigned>(ch - L'0');
        } else if (ch >= L'a' && ch <= L'f') {
            digit = static_cast<unsigned>(ch - L'a' + 10);
        } else if (ch >= L'A' && ch <= L'F') {
            digit = static_cast<unsigned>(ch - L'A' + 10);
        } else {
            return everyArea;
        }
        value = (value << 4) | digit;
    }
    return value;
}

// The most a stored hash may ask of one check: libsodium's moderate limits
// (256 MiB and three passes), four times the memory of this library's own
// hashes. The cost of a check is written in the hash, so one made elsewhere
// could ask for gigabytes or hours on every check; beyond these it opens
// nothing, like any other hash that is not this library's.
constexpr unsigned long long kMostMemoryKiB = crypto_pwhash_MEMLIMIT_MODERATE / 1024;
constexpr unsigned long long kMostPasses = crypto_pwhash_OPSLIMIT_MODERATE;

// Reads the decimal number at text[at] and moves at past it; false when
// there is none or it does not fit.
bool ReadNumber(const std::string& text, std::size_t& at, unsigned long long& value)
{
    const std::size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (at - start >= 18) {
            return false;
        }
        value = value * 10 + static_cast<unsigned long long>(text[at] - '0');
        ++at;
    }
    return at > start;
}

// Whether hash is an Argon2id hash ("$argon2id$v=19$m=KIB,t=PASSES,p=LANES$")
// whose cost is within the limits above.
bool IsCheckableHash(const std::string& hash)
{
    const std::string prefix = std::string(crypto_pwhash_STRPREFIX) + "v=19$m=";
    if (hash.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::size_t at = prefix.size();
    unsigned long long memoryKiB = 0;
    unsigned long long passes = 0;
    if (!ReadNumber(hash, at, memoryKiB) || hash.compare(at, 3, ",t=") != 0) {
        return false;
    }
    at += 3;
    if (!ReadNumber(hash, at, passes) || hash.compare(at, 3, ",p=") != 0) {
        return false;
    }
    return memoryKiB <= kMostMemoryKiB && passes <= kMostPasses;
}

std::string HashPassword(const std::wstring& password)
{
    EnsureSodium();
    std::string bytes = StringUtilities::ToUtf8(password);
    WipeOnExit<std::string> wipe(bytes);
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, bytes.data(), bytes.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("cannot hash the password: not enough memory");
    }
    return hash;
}

// Whoever may write the settings folder, or the data folder above it, can
// remove or replace the settings, and with them the protection.
void RequirePrivateSettingsFolders(const std::string& settingsFile)
{
    const std::string settingsFolder = ParentFolder(settingsFile);
    if (!PathMayExist(settingsFolder)) {
        return;
    }
    RequirePrivateFolder(ParentFolder(settingsFolder), "data folder");
    RequirePrivateFolder(settingsFolder, "settings folder");
}

}  // namespace

UiPasswordProtection::UiPasswordProtection()
{
    IniFile settings;
    const std::wstring path = SettingsFile();
    RequirePrivateSettingsFolders(StringUtilities::ToUtf8(path));
    if (!settings.Load(path)) {
        // Only a file that is not there means no password was set; one that
        // cannot be read must not open the product.
        if (PathMayExist(StringUtilities::ToUtf8(path))) {
            damaged = true;
            protectedAreas = everyArea;
        }
        return;
    }
    storedHash = settings.ReadString(section, hashKey, L"");
    if (!storedHash.empty()) {
        protectedAreas = ParseAreas(settings.ReadString(section, areasKey, L""));
    }
}

UiPasswordProtection::~UiPasswordProtection() = default;

bool UiPasswordProtection::IsPasswordCorrect(const std::wstring& password)
{
    if (storedHash.empty()) {
        return false;
    }
    EnsureSodium();
    std::string hash;
    std::string bytes;
    WipeOnExit<std::string> wipe(bytes);
    try {
        hash = StringUtilities::ToUtf8(storedHash);
        bytes = StringUtilities::ToUtf8(password);
    } catch (const std::invalid_argument&) {
        return false;
    }
    if (hash.size() >= crypto_pwhash_STRBYTES || !IsCheckableHash(hash)) {
        return false;
    }
    return crypto_pwhash_str_verify(hash.c_str(), bytes.data(), bytes.size()) == 0;
}

bool UiPasswordProtection::IsPasswordHashCorrect(const std::wstring& hash)
{
    if (storedHash.empty() || hash.size() != storedHash.size()) {
        return false;
    }
    EnsureSodium();
    return sodium_memcmp(hash.data(), storedHash.data(), hash.size() * sizeof(wchar_t)) == 0;
}

std::wstring UiPasswordProtection::GetHashFromPassword(const std::wstring& password)
{
    return StringUtilities::FromUtf8(HashPassword(password));
}

bool UiPasswordProtection::IsProtected(unsigned area)
{
    return (damaged || !storedHash.empty()) && (protectedAreas & area) != 0;
}

bool UiPasswordProtection::SettingsAreDamaged() const
{
    return damaged;
}

std::wstring UiPasswordProtection::SettingsFile()
{
    return DataFolder::Get() + L"/settings/protection.ini";
}

void UiPasswordProtection::SetPassword(const std::wstring& password, unsigned areas)
{
    char areasText[16];
    std::snprintf(areasText, sizeof areasText, "0x%08X", areas);
    std::string content = "[Protection]\n";
    content += std::string("Areas=") + areasText + "\n";
    if (!password.empty()) {
        content += "PasswordHash=" + HashPassword(password) + "\n";
    }
    const std::string path = StringUtilities::ToUtf8(SettingsFile());
    CreateFolders(ParentFolder(path));
    RequirePrivateSettingsFolders(path);
    ReplaceFileAtomically(path, content, 0600);
}

}  // namespace Halvex::Utilities
