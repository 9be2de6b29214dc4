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
