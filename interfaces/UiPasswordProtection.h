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
    // missing or unreadable file means: no password set.
    HALVEX_PRODUCT_API UiPasswordProtection();
    HALVEX_PRODUCT_API ~UiPasswordProtection() override;

    HALVEX_PRODUCT_API bool IsPasswordCorrect(const std::wstring& password) override;
    HALVEX_PRODUCT_API bool IsPasswordHashCorrect(const std::wstring& hash) override;
    HALVEX_PRODUCT_API std::wstring GetHashFromPassword(const std::wstring& password) override;
    HALVEX_PRODUCT_API bool IsProtected(unsigned area) override;

    // Sets password as the password that opens areas (a bit mask) and
    // writes the settings file atomically (a new file renamed over the old).
    // An empty password removes the protection. Throws std::runtime_error
    // with the path and the system's reason when the file cannot be written.
    HALVEX_PRODUCT_API static void SetPassword(const std::wstring& password, unsigned areas);

private:
    std::wstring storedHash;
    unsigned protectedAreas = 0;
};

}  // namespace Halvex::Utilities
