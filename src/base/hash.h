#pragma once
// SHA-256 and SHA-512 (FIPS 180-4), incremental. A state is plain data on
// the caller's side; nothing here allocates. Any thread may hash.
#include <cstddef>
#include <cstdint>

constexpr size_t SHA256_BLOCK = 64;
constexpr size_t SHA256_DIGEST = 32;
constexpr size_t SHA512_BLOCK = 128;
constexpr size_t SHA512_DIGEST = 64;

struct Sha256State {
    uint32_t state[8];
    uint64_t total;  // bytes hashed so far
    uint8_t block[SHA256_BLOCK];
    uint32_t fill;
};

struct Sha512State {
    uint64_t state[8];
    uint64_t total;  // bytes; the high half of the 128-bit length is zero
    uint8_t block[SHA512_BLOCK];
    uint32_t fill;
};

void sha256Init(Sha256State* s);
void sha256Update(Sha256State* s, const void* bytes, size_t length);
void sha256Final(Sha256State* s, uint8_t out[SHA256_DIGEST]);

// The SHA-256 rounds run on the processor's SHA instructions when it has
// them. Test seam: 0 forces the portable rounds, 1 allows the instructions
// again; sha256Hardware tells which is in use.
void sha256UseHardware(int on);
int sha256Hardware();

void sha512Init(Sha512State* s);
void sha512Update(Sha512State* s, const void* bytes, size_t length);
void sha512Final(Sha512State* s, uint8_t out[SHA512_DIGEST]);
