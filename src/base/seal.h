#pragma once
// Sealed packets of shared games and chat: ChaCha20-Poly1305 with a 12-byte
// nonce and no associated data, in the packet form ciphertext then tag.
#include <cstddef>
#include <cstdint>

constexpr size_t SEAL_KEY = 32;
constexpr size_t SEAL_NONCE = 12;
constexpr size_t SEAL_TAG = 16;

// Writes length bytes of ciphertext and the 16-byte tag to out (length + 16
// bytes). out may be plaintext itself. Never fails.
void aeadSeal(const uint8_t key[SEAL_KEY], const uint8_t nonce[SEAL_NONCE], const uint8_t* plaintext,
              size_t length, uint8_t* out);
// Opens the 16-byte tag that follows the n ciphertext bytes and decrypts
// them into out (n bytes, written only when the tag is right). 1 when right.
int aeadOpen(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* ciphertext, size_t n, uint8_t* out);
