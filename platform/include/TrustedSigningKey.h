#pragma once

// The Ed25519 public key against which LoadLibraryExW checks a library loaded
// with LOAD_LIBRARY_REQUIRE_SIGNED_TARGET (on Windows, LoadSignedLibrary).
// The module that links the loader defines it (the build generates it from
// the signing key pair).
// A Windows DLL exports only what it marks, so there it needs no mark.
constexpr unsigned TrustedSigningKeySize = 32;
#if defined(_WIN32)
extern "C" const unsigned char HalvexTrustedSigningKey[TrustedSigningKeySize];
#else
extern "C" __attribute__((visibility("hidden"))) const unsigned char HalvexTrustedSigningKey[TrustedSigningKeySize];
#endif
