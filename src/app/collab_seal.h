#pragma once
// End-to-end sealing of collaboration messages between two members, so that
// neither the relay nor another member can read one or put a message under
// someone else's name. Each pair of members shares a key from X25519 over
// their key pairs; a message is ChaCha20-Poly1305 with a fresh random 12-byte
// nonce, and the sender's and the recipient's names are bound to it as
// associated data. Inside the seal the message follows the sender's counter
// (64-bit, little-endian), which rises with every message it seals, so a
// receiver can tell a message it has had before, however it comes back.
// Sealed form: nonce, ciphertext of counter and message, 16-byte tag.
#include <cstddef>
#include <cstdint>

constexpr size_t COLLAB_KEY = 32;
constexpr size_t COLLAB_SEAL_NONCE = 12;
constexpr size_t COLLAB_SEAL_COUNTER = 8;
constexpr size_t COLLAB_SEAL_TAG = 16;
constexpr size_t COLLAB_SEAL_OVERHEAD = COLLAB_SEAL_NONCE + COLLAB_SEAL_COUNTER + COLLAB_SEAL_TAG;

// The public key of an X25519 secret; false when the crypto library cannot start.
bool collabPublicKey(const uint8_t secret[COLLAB_KEY], uint8_t publicKey[COLLAB_KEY]);
// The key that ownSecret's holder shares with peerPublic's; false (and a
// zeroed key) for a key that gives no shared secret.
bool collabPairKey(const uint8_t ownSecret[COLLAB_KEY], const uint8_t ownPublic[COLLAB_KEY],
                   const uint8_t peerPublic[COLLAB_KEY], uint8_t key[COLLAB_KEY]);
// Writes length + COLLAB_SEAL_OVERHEAD bytes to out (not overlapping message).
// False when the names are too long or the random source failed.
bool collabSeal(const uint8_t key[COLLAB_KEY], const char* sender, const char* recipient, uint64_t counter,
                const uint8_t* message, size_t length, uint8_t* out);
// Opens a sealed message: the message to the start of out (which must hold
// sealedLength - COLLAB_SEAL_NONCE - COLLAB_SEAL_TAG bytes) and the sender's
// counter; false, with nothing to use in out, unless it was sealed with this
// key for exactly these two names and not changed since.
bool collabOpen(const uint8_t key[COLLAB_KEY], const char* sender, const char* recipient, const uint8_t* sealed,
                size_t sealedLength, uint8_t* out, size_t* length, uint64_t* counter);
