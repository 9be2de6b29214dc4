// Packet sealing and the crypto library beneath it: the RFC 8439 AEAD
// example, our sealing against the construction built step by step, X25519
// of RFC 7748 and the Ed25519 examples of RFC 8032, each refusing a
// tampered byte. The Ed25519 equation is also checked with our own SHA-512.
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/seal.h"

namespace {

// Known-answer tests: unhex turns published hex constants into bytes, which go through libsodium,
// aeadSeal or the Sha512State functions and are compared with the expected bytes. The tests run on
// the Crypto fixture, which sets libsodium up before the body starts. tagByHand gives a second
// route to the packet tag, so aeadSeal is checked against raw ChaCha20 and Poly1305 as well as
// against the library's own decryption. SIGN_VECTORS serves two tests, one through the library's
// verify call and one through the curve equation. Tampering is done on a fresh copy, so a refusal
// comes from that one change alone.
std::vector<uint8_t> unhex(const char* text) {
    std::vector<uint8_t> out;
    // Setting bit 32 folds upper case to lower, so 'D' and 'd' both give 13. Characters are not
    // checked, so the text must be pure hex.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 32) - 'a' + 10; };
    // Takes two digits a step: "d3" gives 13 * 16 + 3 = 211. An odd last digit is dropped and an
    // empty text gives an empty vector.
    for (const char* p = text; p[0] && p[1]; p += 2) {
        out.push_back((uint8_t)(nibble(p[0]) * 16 + nibble(p[1])));
    }
    return out;
}

struct Crypto : ::testing::Test {
    // sodium_init returns 0 the first time, 1 when already done and -1 on failure. SetUp runs
    // before each test, so 1 has to pass too. A fatal failure here keeps the test body from
    // running.
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

// RFC 8439 section 2.8.2.
const char* const SUNSCREEN =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
const char* const AEAD_KEY = "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f";
const char* const AEAD_NONCE = "070000004041424344454647";
const char* const AEAD_AAD = "50515253c0c1c2c3c4c5c6c7";
const char* const AEAD_CIPHER =
    "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
    "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
    "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
    "3ff4def08e4b7a9de576d26586cec64b6116";
// Kept apart from the ciphertext because this tag also covers AEAD_AAD. Our packets carry no
// associated data, so only AEAD_CIPHER can be reused for them.
const char* const AEAD_TAG = "1ae10b594f09e26a7e902ecbd0600691";

TEST_F(Crypto, Rfc8439ExampleSealsAndATamperedByteIsRefused) {
    std::vector<uint8_t> key = unhex(AEAD_KEY), nonce = unhex(AEAD_NONCE), aad = unhex(AEAD_AAD);
    size_t n = strlen(SUNSCREEN);
    // 114 bytes fill one 64-byte ChaCha20 block and 50 bytes of the next, so the example crosses a
    // block border and ends in a partial block.
    ASSERT_EQ(n, 114u);
    std::vector<uint8_t> sealed(n + 16);
    unsigned long long len = 0;
    // The library writes the ciphertext and then the 16-byte tag, so len comes to 130. The null
    // argument is a secret nonce, which this construction does not use.
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &len, (const uint8_t*)SUNSCREEN, n, aad.data(),
                                              aad.size(), nullptr, nonce.data(), key.data());
    std::vector<uint8_t> want = unhex(AEAD_CIPHER), tag = unhex(AEAD_TAG);
    want.insert(want.end(), tag.begin(), tag.end());
    ASSERT_EQ(len, want.size());
    EXPECT_EQ(sealed, want);

    std::vector<uint8_t> plain(n);
    EXPECT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, sealed.data(), sealed.size(),
                                                        aad.data(), aad.size(), nonce.data(), key.data()),
              0);
    EXPECT_EQ(memcmp(plain.data(), SUNSCREEN, n), 0);
    // First, middle and last ciphertext byte (0, 57, 113), then first and last tag byte (114,
    // 129). The casts give the list one element type, which the loop needs to deduce it.
    for (size_t at : {(size_t)0, (size_t)57, n - 1, n, n + 15}) {
        std::vector<uint8_t> bad = sealed;
        bad[at] ^= 0x01;
        EXPECT_NE(crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, bad.data(), bad.size(),
                                                            aad.data(), aad.size(), nonce.data(), key.data()),
                  0)
            << at;
    }
    // Ciphertext and tag stay intact here: associated data is not encrypted, yet the tag must
    // still depend on it.
    std::vector<uint8_t> badAad = aad;
    badAad[3] ^= 0x80;
    EXPECT_NE(crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, sealed.data(), sealed.size(),
                                                        badAad.data(), badAad.size(), nonce.data(), key.data()),
              0);
}

// The tag of our packets, made from the RFC's steps: the counter-0 block
// keys Poly1305 over the padded ciphertext and the two lengths.
std::vector<uint8_t> tagByHand(const uint8_t* key, const uint8_t* nonce, const uint8_t* cipher, size_t n) {
    // A whole keystream block is made, but Poly1305 takes only its first 32 bytes as the one-time
    // key. The stream call starts at counter 0; the message itself is encrypted from counter 1.
    uint8_t block[64];
    crypto_stream_chacha20_ietf(block, sizeof block, nonce, key);
    std::vector<uint8_t> mac(cipher, cipher + n);
    // Rounds up to a multiple of 16: 114 becomes 129 / 16 * 16 = 128, while 0 and exact multiples
    // stay as they are.
    mac.resize((n + 15) / 16 * 16, 0);
    for (int i = 0; i < 8; i++) mac.push_back(0);  // no associated data
    // The length goes in as 8 little-endian bytes, so 114 is 0x72 and seven zeros. It is the
    // unpadded length, which tells real trailing zeros from padding. The widening keeps shifts up
    // to 56 defined where size_t is 32 bits.
    for (int i = 0; i < 8; i++) mac.push_back((uint8_t)((uint64_t)n >> (8 * i)));
    std::vector<uint8_t> tag(16);
    crypto_onetimeauth_poly1305(tag.data(), mac.data(), mac.size(), block);
    return tag;
}

TEST_F(Crypto, AeadSealIsThePacketFormOfTheRfcConstruction) {
    std::vector<uint8_t> key = unhex(AEAD_KEY), nonce = unhex(AEAD_NONCE);
    size_t n = strlen(SUNSCREEN);
    // The filler makes bytes that aeadSeal leaves unwritten show up as a mismatch instead of
    // passing for zeros.
    std::vector<uint8_t> out(n + SEAL_TAG, 0xEE);
    aeadSeal(key.data(), nonce.data(), (const uint8_t*)SUNSCREEN, n, out.data());
    // The stream does not depend on associated data: the RFC's ciphertext.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), unhex(AEAD_CIPHER));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + n, out.end()), tagByHand(key.data(), nonce.data(), out.data(), n));

    // Opens with the library's matching operation; any flipped byte is refused.
    std::vector<uint8_t> plain(n);
    ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, out.data(), out.size(),
                                                        nullptr, 0, nonce.data(), key.data()),
              0);
    EXPECT_EQ(memcmp(plain.data(), SUNSCREEN, n), 0);
    for (size_t at = 0; at < out.size(); at++) {
        std::vector<uint8_t> bad = out;
        bad[at] ^= 0x20;
        EXPECT_NE(crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, bad.data(), bad.size(),
                                                            nullptr, 0, nonce.data(), key.data()),
                  0)
            << at;
    }
    // The nonce feeds both the keystream and the Poly1305 key, so a packet opened under another
    // nonce must fail its tag check.
    std::vector<uint8_t> otherNonce = nonce;
    otherNonce[0] ^= 1;
    EXPECT_NE(crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, out.data(), out.size(),
                                                        nullptr, 0, otherNonce.data(), key.data()),
              0);

    // In place gives the same bytes.
    std::vector<uint8_t> inPlace(n + SEAL_TAG);
    memcpy(inPlace.data(), SUNSCREEN, n);
    // Source and destination are the same pointer. The tag must be taken over the ciphertext, so
    // it has to match the result from separate buffers.
    aeadSeal(key.data(), nonce.data(), inPlace.data(), n, inPlace.data());
    EXPECT_EQ(inPlace, out);
}

TEST_F(Crypto, SealingNothingGivesOnlyTheTag) {
    std::vector<uint8_t> key = unhex(AEAD_KEY), nonce = unhex(AEAD_NONCE);
    // One byte more than the tag, as a guard against writing too far.
    uint8_t out[SEAL_TAG + 1];
    memset(out, 0xEE, sizeof out);
    aeadSeal(key.data(), nonce.data(), nullptr, 0, out);
    EXPECT_EQ(out[SEAL_TAG], 0xEE);  // nothing written past the tag
    // With n = 0 the authenticated data is just the two zero lengths, 16 bytes in all.
    EXPECT_EQ(std::vector<uint8_t>(out, out + SEAL_TAG), tagByHand(key.data(), nonce.data(), nullptr, 0));
    EXPECT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(nullptr, nullptr, nullptr, out, SEAL_TAG, nullptr, 0,
                                                        nonce.data(), key.data()),
              0);
}

TEST_F(Crypto, X25519Rfc7748Agreement) {
    // The secrets are given unclamped; the library clamps the scalar inside each multiplication.
    std::vector<uint8_t> alice = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    std::vector<uint8_t> alicePub = unhex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    std::vector<uint8_t> bob = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    std::vector<uint8_t> bobPub = unhex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    std::vector<uint8_t> shared = unhex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    uint8_t pub[32], k1[32], k2[32];
    ASSERT_EQ(crypto_scalarmult_base(pub, alice.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(pub, pub + 32), alicePub);
    ASSERT_EQ(crypto_scalarmult_base(pub, bob.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(pub, pub + 32), bobPub);
    // The base point named by the protocols: 9 and 31 zero bytes.
    uint8_t nine[32] = {9};
    ASSERT_EQ(crypto_scalarmult(pub, alice.data(), nine), 0);
    EXPECT_EQ(std::vector<uint8_t>(pub, pub + 32), alicePub);
    // Each side combines its own secret with the other's public key, and both orders must reach
    // the same point.
    ASSERT_EQ(crypto_scalarmult(k1, alice.data(), bobPub.data()), 0);
    ASSERT_EQ(crypto_scalarmult(k2, bob.data(), alicePub.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(k1, k1 + 32), shared);
    EXPECT_EQ(std::vector<uint8_t>(k2, k2 + 32), shared);
    // A tampered public key agrees on something else.
    std::vector<uint8_t> bad = bobPub;
    bad[5] ^= 1;
    // X25519 carries no authentication: the call still succeeds with the altered key, and only the
    // differing secret reveals it.
    ASSERT_EQ(crypto_scalarmult(k1, alice.data(), bad.data()), 0);
    EXPECT_NE(std::vector<uint8_t>(k1, k1 + 32), shared);
    // A small-order key gives the all-zero result, which the library refuses.
    uint8_t zero[32] = {0};
    EXPECT_NE(crypto_scalarmult(k1, alice.data(), zero), 0);
}

// All fields are hex for unhex. The secret is the 32-byte seed, needed only by the equation test;
// the signature is R and then S, 32 bytes each.
struct SignVector {
    const char* secret;
    const char* pub;
    const char* message;
    const char* signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
const SignVector SIGN_VECTORS[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST_F(Crypto, Ed25519Rfc8032ExamplesVerifyAndTamperingFails) {
    for (const SignVector& v : SIGN_VECTORS) {
        std::vector<uint8_t> pub = unhex(v.pub), msg = unhex(v.message), sig = unhex(v.signature);
        ASSERT_EQ(pub.size(), 32u);
        ASSERT_EQ(sig.size(), 64u);
        EXPECT_EQ(crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pub.data()), 0) << v.pub;
        // Bytes 0 and 31 are the ends of R, 32 and 63 the ends of S, so both halves are shown to
        // matter.
        for (size_t at : {(size_t)0, (size_t)31, (size_t)32, (size_t)63}) {
            std::vector<uint8_t> bad = sig;
            bad[at] ^= 0x04;
            EXPECT_NE(crypto_sign_verify_detached(bad.data(), msg.data(), msg.size(), pub.data()), 0) << at;
        }
        // An appended zero byte must count as a different message. This also covers the empty
        // message, which has no byte to flip below.
        std::vector<uint8_t> longer = msg;
        longer.push_back(0);
        EXPECT_NE(crypto_sign_verify_detached(sig.data(), longer.data(), longer.size(), pub.data()), 0);
        if (!msg.empty()) {
            std::vector<uint8_t> bad = msg;
            bad[0] ^= 0x01;
            EXPECT_NE(crypto_sign_verify_detached(sig.data(), bad.data(), bad.size(), pub.data()), 0);
        }
        std::vector<uint8_t> badPub = pub;
        badPub[7] ^= 0x10;
        EXPECT_NE(crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), badPub.data()), 0);
    }
}

// Ed25519 rests on SHA-512: the public key is the clamped first half of
// SHA-512(secret) times the base point, and a signature (R, S) holds when
// [S]B = R + [SHA-512(R | A | M) mod L]A. Both with our hash.
TEST_F(Crypto, Ed25519EquationHoldsWithOurSha512) {
    for (const SignVector& v : SIGN_VECTORS) {
        std::vector<uint8_t> secret = unhex(v.secret), pub = unhex(v.pub), msg = unhex(v.message),
                             sig = unhex(v.signature);
        Sha512State s;
        // Only the first 32 bytes are used as the scalar below; the other half matters for making
        // signatures, not for deriving the public key.
        uint8_t h[64];
        sha512Init(&s);
        sha512Update(&s, secret.data(), secret.size());
        sha512Final(&s, h);
        uint8_t derived[32];
        ASSERT_EQ(crypto_scalarmult_ed25519_base(derived, h), 0);  // clamps as Ed25519 does
        EXPECT_EQ(std::vector<uint8_t>(derived, derived + 32), pub);

        // Takes the message as a parameter while sig and pub stay fixed, so the same check serves
        // the true message and the altered one. A library failure also counts as not holding.
        auto holds = [&](const std::vector<uint8_t>& m) {
            Sha512State t;
            uint8_t digest[64], k[32], sB[32], kA[32], rhs[32];
            sha512Init(&t);
            // The order R, A, M is part of the signature scheme. Three separate updates also check
            // that our hash carries its state across calls.
            sha512Update(&t, sig.data(), 32);
            sha512Update(&t, pub.data(), 32);
            sha512Update(&t, m.data(), m.size());
            sha512Final(&t, digest);
            crypto_core_ed25519_scalar_reduce(k, digest);
            // S and k are already scalars modulo L. Clamping would change their bits and break the
            // equation, hence the noclamp calls.
            if (crypto_scalarmult_ed25519_base_noclamp(sB, sig.data() + 32) != 0) return false;
            if (crypto_scalarmult_ed25519_noclamp(kA, k, pub.data()) != 0) return false;
            if (crypto_core_ed25519_add(rhs, sig.data(), kA) != 0) return false;
            // Both sides are compressed points, so equal points have equal bytes.
            return memcmp(sB, rhs, 32) == 0;
        };
        EXPECT_TRUE(holds(msg)) << v.pub;
        std::vector<uint8_t> bad = msg;
        // The extra byte changes the digest and so k and the right side, while [S]B stays the
        // same.
        bad.push_back(0x72);
        EXPECT_FALSE(holds(bad)) << v.pub;
    }
}

}  // namespace
