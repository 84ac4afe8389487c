// halvex-sign: the build's Ed25519 signing of the support libraries.
//
//   halvex-sign keygen KEYFILE            makes a key pair unless KEYFILE exists
//   halvex-sign sign KEYFILE LIBRARY      writes LIBRARY.sig, the detached signature
//   halvex-sign public-source (--key KEYFILE | --public HEX) OUT.cpp
//                                         writes the definition of the trusted key
//
// A key file holds the 32-byte Ed25519 seed as 64 hex digits on one line and
// is created readable by its owner only. Every file is written beside its
// final name and renamed into place, so no reader ever sees half of one.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string ToHex(const unsigned char* bytes, std::size_t size)
{
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

void FromHex(const std::string& hex, unsigned char* bytes, std::size_t size, const std::string& what)
{
    std::size_t length = 0;
    if (hex.size() != size * 2 || sodium_hex2bin(bytes, size, hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != size) {
        throw std::runtime_error(what + " must be " + std::to_string(size * 2) + " hex digits");
    }
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

void WriteAtomically(const std::string& path, const std::string& contents, mode_t mode)
{
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + temporary + ": " + std::strerror(errno));
    }
    bool ok = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + reason);
    }
}

// Creates the key file unless it exists. Two builds racing here both end
// with the same key: only the first link() succeeds.
void KeyGen(const std::string& keyFile)
{
    if (::access(keyFile.c_str(), F_OK) == 0) {
        return;
    }
    unsigned char seed[crypto_sign_SEEDBYTES];
    randombytes_buf(seed, sizeof seed);
    const std::string temporary = keyFile + ".new." + std::to_string(::getpid());
    WriteAtomically(temporary, ToHex(seed, sizeof seed) + "\n", 0600);
    sodium_memzero(seed, sizeof seed);
    if (::link(temporary.c_str(), keyFile.c_str()) != 0 && errno != EEXIST) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot create " + keyFile + ": " + reason);
    }
    std::remove(temporary.c_str());
}

struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    ~KeyPair() { sodium_memzero(secretKey, sizeof secretKey); }
};

void LoadKey(const std::string& keyFile, KeyPair& pair)
{
    std::ifstream in(keyFile);
    std::string line;
    if (!in || !std::getline(in, line)) {
        throw std::runtime_error("cannot read key file " + keyFile);
    }
    unsigned char seed[crypto_sign_SEEDBYTES];
    FromHex(Trimmed(line), seed, sizeof seed, "the key file " + keyFile);
    crypto_sign_seed_keypair(pair.publicKey, pair.secretKey, seed);
    sodium_memzero(seed, sizeof seed);
}

void Sign(const std::string& keyFile, const std::string& library)
{
    KeyPair pair;
    LoadKey(keyFile, pair);
    std::ifstream in(library, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + library);
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, bytes.data(), bytes.size(), pair.secretKey);
    WriteAtomically(library + ".sig", std::string(reinterpret_cast<char*>(signature), sizeof signature), 0644);
}

void PublicSource(const std::string& option, const std::string& value, const std::string& out)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    if (option == "--key") {
        KeyPair pair;
        LoadKey(value, pair);
        std::memcpy(publicKey, pair.publicKey, sizeof publicKey);
    } else if (option == "--public") {
        FromHex(value, publicKey, sizeof publicKey, "the public key");
    } else {
        throw std::runtime_error("public-source needs --key KEYFILE or --public HEX");
    }
    std::string text = "// The maker's library signing key (Ed25519, public half). Generated by\n"
                       "// halvex-sign; do not edit.\n#include \"TrustedSigningKey.h\"\n\n"
                       "extern \"C\" const unsigned char HalvexTrustedSigningKey[TrustedSigningKeySize] = {";
    for (std::size_t i = 0; i < sizeof publicKey; ++i) {
        text += (i % 8 == 0 ? "\n    " : " ") + std::to_string(publicKey[i]) + ",";
    }
    text += "\n};\n";
    std::ifstream existing(out);
    const std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
    if (old != text) {
        WriteAtomically(out, text, 0644);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (sodium_init() < 0) {
            throw std::runtime_error("libsodium cannot start");
        }
        if (args.size() == 2 && args[0] == "keygen") {
            KeyGen(args[1]);
        } else if (args.size() == 3 && args[0] == "sign") {
            Sign(args[1], args[2]);
        } else if (args.size() == 4 && args[0] == "public-source") {
            PublicSource(args[1], args[2], args[3]);
        } else {
            std::cerr << "usage: halvex-sign keygen KEYFILE\n"
                         "       halvex-sign sign KEYFILE LIBRARY\n"
                         "       halvex-sign public-source (--key KEYFILE | --public HEX) OUT.cpp\n";
            return 2;
        }
    } catch (const std::exception& error) {
        std::cerr << "halvex-sign: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
