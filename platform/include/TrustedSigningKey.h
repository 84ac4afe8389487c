#pragma once

// The Ed25519 public key against which LoadLibraryExW checks a library loaded
// with LOAD_LIBRARY_REQUIRE_SIGNED_TARGET. The module that links the platform
// layer defines it (the build generates it from the signing key pair).
constexpr unsigned TrustedSigningKeySize = 32;
extern "C" __attribute__((visibility("hidden"))) const unsigned char HalvexTrustedSigningKey[TrustedSigningKeySize];
