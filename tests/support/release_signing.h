#pragma once
// What the self-update tests need to play the release server: SHA-256 in
// hex, a signing key pair for manifests, a version newer than this build and
// the image folder (APPDIR) that this test program counts as running from.
#include <limits.h>
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/hash.h"
#include "update/update.h"
#include "version.h"

inline std::string releaseHex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline std::string releaseSha256Hex(const std::string& data) {
    Sha256State s;
    sha256Init(&s);
    sha256Update(&s, data.data(), data.size());
    uint8_t digest[SHA256_DIGEST];
    sha256Final(&s, digest);
    return releaseHex(digest, sizeof digest);
}

// The folder of this very program: as APPDIR, it makes APPIMAGE count as the
// file this program was started from.
inline std::string releaseRunningFolder() {
    char exe[PATH_MAX];
    if (!realpath("/proc/self/exe", exe)) return std::string();
    std::string path = exe;
    return path.substr(0, path.rfind('/'));
}

struct ReleaseKeyPair {
    unsigned char pub[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    ReleaseKeyPair() { crypto_sign_keypair(pub, secret); }
    std::string sign(const std::string& message) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, (const unsigned char*)message.data(), message.size(), secret);
        return std::string((const char*)sig, sizeof sig);
    }
};
