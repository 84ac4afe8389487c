#pragma once

#include <string>

namespace Halvex::Utilities {

// The user-interface password protection: which areas of the product are
// guarded, and whether a password opens them.
class IUiPasswordProtection {
public:
    IUiPasswordProtection() = default;
    IUiPasswordProtection(const IUiPasswordProtection&) = delete;
    IUiPasswordProtection& operator=(const IUiPasswordProtection&) = delete;

    // True when password is the one set. False when no password is set.
    virtual bool IsPasswordCorrect(const std::wstring& password) = 0;

    // True when hash is the stored hash of the password that is set.
    virtual bool IsPasswordHashCorrect(const std::wstring& hash) = 0;

    // A new salted hash of password in the stored form (Argon2id, encoded).
    // Throws std::runtime_error when hashing fails.
    virtual std::wstring GetHashFromPassword(const std::wstring& password) = 0;

    // True when a password is set and area (a bit such as 0x80000) is one
    // of the protected areas.
    virtual bool IsProtected(unsigned area) = 0;

    virtual ~IUiPasswordProtection() = default;
};

}  // namespace Halvex::Utilities
