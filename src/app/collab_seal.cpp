/*
 * Derives one symmetric key for each pair of members and seals or opens their messages with it
 * through libsodium. The pair key comes first: collabSeal and collabOpen both take it and rebuild
 * the same associated data from the two names, so both ends must pass sender and recipient in the
 * same roles. Nothing is remembered between calls except that the library has started. The counter
 * is therefore only carried, and raising or comparing it is up to the caller.
 */
#include "app/collab_seal.h"

#include <cstring>
#include <sodium.h>

// Hashed with its terminating zero, since sizeof counts it. Both ends need the identical bytes, or
// their pair keys differ and no message opens.
static const char kKeyLabel[] = "vnt-ruvva collab pair key 1";
static const char kDataLabel[] = "collab2";
constexpr size_t kNameMax = 255;
// The label takes 8 bytes with its terminator and each name up to 255 plus a length byte: 8 + 2 *
// 256 = 520.
constexpr size_t kDataMax = sizeof kDataLabel + 2 * (kNameMax + 1);

static bool sodiumReady() {
    // sodium_init returns 1 when the library was already started, so only a negative result is a
    // failure.
    static const int ready = sodium_init();
    return ready >= 0;
}

bool collabPublicKey(const uint8_t secret[COLLAB_KEY], uint8_t publicKey[COLLAB_KEY]) {
    if (!sodiumReady()) return false;
    return crypto_scalarmult_base(publicKey, secret) == 0;
}

bool collabPairKey(const uint8_t ownSecret[COLLAB_KEY], const uint8_t ownPublic[COLLAB_KEY],
                   const uint8_t peerPublic[COLLAB_KEY], uint8_t key[COLLAB_KEY]) {
    memset(key, 0, COLLAB_KEY);
    if (!sodiumReady()) return false;
    uint8_t shared[crypto_scalarmult_BYTES];
    // Some peer keys force an all-zero result whatever the own secret is, and a key made from that
    // would be predictable.
    if (crypto_scalarmult(shared, ownSecret, peerPublic) != 0 || sodium_is_zero(shared, sizeof shared)) {
        sodium_memzero(shared, sizeof shared);
        return false;
    }
    // Both ends hash the two public keys in the same order.
    bool ownFirst = memcmp(ownPublic, peerPublic, COLLAB_KEY) <= 0;
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, COLLAB_KEY);
    crypto_generichash_update(&hash, (const uint8_t*)kKeyLabel, sizeof kKeyLabel);
    crypto_generichash_update(&hash, shared, sizeof shared);
    crypto_generichash_update(&hash, ownFirst ? ownPublic : peerPublic, COLLAB_KEY);
    crypto_generichash_update(&hash, ownFirst ? peerPublic : ownPublic, COLLAB_KEY);
    crypto_generichash_final(&hash, key, COLLAB_KEY);
    sodium_memzero(shared, sizeof shared);
    sodium_memzero(&hash, sizeof hash);
    return true;
}

// Label, then each name with its length: the direction counts, so a
// message cannot be turned back to its sender or shown to a third name.
static size_t associatedData(const char* sender, const char* recipient, uint8_t out[kDataMax]) {
    size_t senderLength = sender ? strlen(sender) : 0;
    size_t recipientLength = recipient ? strlen(recipient) : 0;
    // 0 can stand for failure because a valid result has at least 10 bytes: the label and two
    // length bytes.
    if (senderLength > kNameMax || recipientLength > kNameMax) return 0;
    size_t n = 0;
    memcpy(out, kDataLabel, sizeof kDataLabel);
    n += sizeof kDataLabel;
    // The length bytes keep name pairs apart: "ab" and "c" give 2ab1c, while "a" and "bc" give
    // 1a2bc.
    out[n++] = (uint8_t)senderLength;
    if (senderLength) memcpy(out + n, sender, senderLength);
    n += senderLength;
    out[n++] = (uint8_t)recipientLength;
    if (recipientLength) memcpy(out + n, recipient, recipientLength);
    n += recipientLength;
    return n;
}

bool collabSeal(const uint8_t key[COLLAB_KEY], const char* sender, const char* recipient, uint64_t counter,
                const uint8_t* message, size_t length, uint8_t* out) {
    if (!sodiumReady()) return false;
    uint8_t data[kDataMax];
    size_t dataLength = associatedData(sender, recipient, data);
    if (!dataLength) return false;
    randombytes_buf(out, COLLAB_SEAL_NONCE);
    // Counter and message side by side, sealed in place.
    uint8_t* plain = out + COLLAB_SEAL_NONCE;
    for (size_t i = 0; i < COLLAB_SEAL_COUNTER; i++) plain[i] = (uint8_t)(counter >> (8 * i));
    if (length) memcpy(plain + COLLAB_SEAL_COUNTER, message, length);
    unsigned long long written = 0;
    // A 5-byte message fills 12 + 8 + 5 + 16 = 41 bytes of out; the ciphertext replaces the plain
    // bytes and the tag follows it.
    crypto_aead_chacha20poly1305_ietf_encrypt(plain, &written, plain, COLLAB_SEAL_COUNTER + length, data, dataLength,
                                              nullptr, out, key);
    return written == COLLAB_SEAL_COUNTER + length + COLLAB_SEAL_TAG;
}

bool collabOpen(const uint8_t key[COLLAB_KEY], const char* sender, const char* recipient, const uint8_t* sealed,
                size_t sealedLength, uint8_t* out, size_t* length, uint64_t* counter) {
    *length = 0;
    *counter = 0;
    // At least 36 bytes, so the subtraction below cannot wrap.
    if (!sodiumReady() || sealedLength < COLLAB_SEAL_OVERHEAD) return false;
    uint8_t data[kDataMax];
    size_t dataLength = associatedData(sender, recipient, data);
    if (!dataLength) return false;
    unsigned long long written = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out, &written, nullptr, sealed + COLLAB_SEAL_NONCE,
                                                  sealedLength - COLLAB_SEAL_NONCE, data, dataLength, sealed,
                                                  key) != 0 ||
        written < COLLAB_SEAL_COUNTER)
        return false;
    // Read before the memmove, which overwrites these 8 bytes with the message.
    uint64_t value = 0;
    for (size_t i = 0; i < COLLAB_SEAL_COUNTER; i++) value |= (uint64_t)out[i] << (8 * i);
    *length = (size_t)written - COLLAB_SEAL_COUNTER;
    memmove(out, out + COLLAB_SEAL_COUNTER, *length);
    *counter = value;
    return true;
}
