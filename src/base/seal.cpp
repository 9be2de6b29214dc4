// Packet sealing over the crypto library's RFC 8439 construction: the block
// at counter 0 keys Poly1305, the stream from counter 1 encrypts, and the
// library wipes its one-time key before returning.
#include "base/seal.h"

#include <sodium.h>

static bool sealReady() {
    // Picks the fastest implementations once; safe from any thread.
    static const int ready = sodium_init();
    return ready >= 0;
}

void aeadSeal(const uint8_t key[SEAL_KEY], const uint8_t nonce[SEAL_NONCE], const uint8_t* plaintext,
              size_t length, uint8_t* out) {
    sealReady();
    unsigned long long written = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out, &written, plaintext, length, nullptr, 0, nullptr, nonce, key);
}

int aeadOpen(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* ciphertext, size_t n, uint8_t* out) {
    sealReady();
    unsigned long long written = 0;
    // The library checks the tag before it writes anything and wipes its
    // one-time key itself.
    int result = crypto_aead_chacha20poly1305_ietf_decrypt(out, &written, nullptr, ciphertext, n + SEAL_TAG,
                                                           nullptr, 0, nonce, key);
    return result == 0 && written == n ? 1 : 0;
}
