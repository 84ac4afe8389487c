#pragma once

#include "IUiPasswordProtection.h"
#include "ProductExport.h"

#include <string>

namespace Halvex::Utilities {

// The product's password protection, kept in <data>/settings/protection.ini:
// the protected areas as a bit mask and the password as an Argon2id hash,
// never the password itself. There is no built-in password: until one is
// set, nothing is protected. Each instance reads the settings afresh when
// constructed; all operations are thread-safe.
class UiPasswordProtection : public IUiPasswordProtection {
public:
    // Reads the settings of the current data folder (DataFolder.h). A
    // missing file means: no password set. A file that is there but cannot
    // be read (not UTF-8, too large, not a regular file, no access) protects
    // every area and no password opens it, until it is repaired or removed.
    // Throws std::runtime_error naming the folder and the reason when the
    // settings folder, or the data folder above it, is owned by another
    // user or may be written by its group or by others: whoever may write
    // it can remove the protection. Passwords given to any operation are
    // wiped from the library's own buffers once hashed or checked.
    HALVEX_PRODUCT_API UiPasswordProtection();
    HALVEX_PRODUCT_API ~UiPasswordProtection() override;

    HALVEX_PRODUCT_API bool IsPasswordCorrect(const std::wstring& password) override;
    HALVEX_PRODUCT_API bool IsPasswordHashCorrect(const std::wstring& hash) override;
    HALVEX_PRODUCT_API std::wstring GetHashFromPassword(const std::wstring& password) override;
    HALVEX_PRODUCT_API bool IsProtected(unsigned area) override;

    // Sets password as the password that opens areas (a bit mask) and
    // writes the settings file atomically (a new file renamed over the old).
    // An empty password removes the protection. Throws std::runtime_error
    // with the path and the system's reason when the file cannot be written,
    // and, writing nothing, when a folder is refused as above.
    HALVEX_PRODUCT_API static void SetPassword(const std::wstring& password, unsigned areas);

    // Whether the settings file is there but could not be read.
    HALVEX_PRODUCT_API bool SettingsAreDamaged() const;

    // The settings file of the current data folder.
    HALVEX_PRODUCT_API static std::wstring SettingsFile();

private:
    std::wstring storedHash;
    unsigned protectedAreas = 0;
    bool damaged = false;
};

}  // namespace Halvex::Utilities
