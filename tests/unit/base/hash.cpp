// SHA-256 and SHA-512: the FIPS 180-4 example messages, every padding
// boundary, and feeding the same bytes in any split.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hash.h"

namespace {

// Gives two lowercase digits for each byte, the high half first, so 0x0a becomes "0a" and the
// length is always 2n.
std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// Whole, byte by byte, and in uneven pieces: all three must agree.
std::string sha256Hex(const std::string& m, int split) {
    Sha256State s;
    sha256Init(&s);
    // Split 0 feeds the message in one call, 1 feeds single bytes, and any other value feeds
    // pieces of changing size.
    if (split == 0) {
        sha256Update(&s, m.data(), m.size());
    } else {
        size_t at = 0, piece = 1;
        while (at < m.size()) {
            // The minimum cuts the last piece to what is left, so the reads stay inside the
            // message.
            size_t n = split == 1 ? 1 : std::min(piece, m.size() - at);
            sha256Update(&s, m.data() + at, n);
            // An empty update between the pieces must leave the digest as it is.
            sha256Update(&s, m.data() + at, 0);
            at += n;
            // Sizes run 1, 4, 13, 40, 24, 73 and so on. They stay between 1 and 97, so the loop
            // always advances, and some are larger than the 64-byte block.
            piece = piece * 3 % 97 + 1;
        }
    }
    uint8_t d[SHA256_DIGEST];
    sha256Final(&s, d);
    return hex(d, sizeof d);
}

// Works like sha256Hex but without the empty updates, and with other piece sizes.
std::string sha512Hex(const std::string& m, int split) {
    Sha512State s;
    sha512Init(&s);
    if (split == 0) {
        sha512Update(&s, m.data(), m.size());
    } else {
        size_t at = 0, piece = 1;
        while (at < m.size()) {
            size_t n = split == 1 ? 1 : std::min(piece, m.size() - at);
            sha512Update(&s, m.data() + at, n);
            at += n;
            // Gives 1, 6, 31, 156, 148 and so on, never more than 211, so pieces both within and
            // beyond the 128-byte block occur.
            piece = piece * 5 % 211 + 1;
        }
    }
    uint8_t d[SHA512_DIGEST];
    sha512Final(&s, d);
    return hex(d, sizeof d);
}

// A null digest means that the message is not checked for that hash; the tests skip it.
struct Vector {
    std::string message;
    const char* sha256;
    const char* sha512;
};

// The list is built on the first call and then shared by reference, so the message of a million
// bytes is not made again for each test.
const std::vector<Vector>& vectors() {
    static const std::vector<Vector> v = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        // 56 bytes: the length no longer fits the first final block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", nullptr},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        // 55 bytes: padding and length just fit one final block.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318", nullptr},
        {std::string(111, 'a'), nullptr,
         "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b953828274461673c68d04e297b0eb7b2b4d60fc6b566a2"},
        {std::string(112, 'a'), nullptr,
         "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d970929b719ecbb152f58f130a407c8830604b70ca"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
         "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    return v;
}

// The processor's SHA instructions when present, and always the portable
// rounds; the seam is put back afterwards.
struct BothRounds : ::testing::Test {
    // Runs even when an assertion has cut the test short, so a failure cannot leave later tests on
    // the portable rounds.
    void TearDown() override { sha256UseHardware(1); }
    template <typename F>
    void each(F body) {
        // Asks for the hardware rounds first; sha256Hardware then tells whether they are really in
        // use.
        sha256UseHardware(1);
        if (sha256Hardware()) {
            SCOPED_TRACE("hardware rounds");
            body();
        } else {
            printf("note: no SHA instructions here; portable rounds only\n");
        }
        sha256UseHardware(0);
        // Without this check the second run could go through the hardware rounds again and pass
        // without testing the portable ones.
        ASSERT_EQ(sha256Hardware(), 0);
        SCOPED_TRACE("portable rounds");
        body();
    }
};

TEST_F(BothRounds, Sha256StandardMessagesInAnySplit) {
    each([] {
        for (const Vector& v : vectors()) {
            if (!v.sha256) continue;
            for (int split = 0; split < 3; split++) {
                EXPECT_EQ(sha256Hex(v.message, split), v.sha256) << v.message.size() << " bytes, split " << split;
            }
        }
    });
}

// A plain test without the fixture, since each() switches only the SHA-256 rounds.
TEST(Sha512, StandardMessagesInAnySplit) {
    for (const Vector& v : vectors()) {
        if (!v.sha512) continue;
        for (int split = 0; split < 3; split++) {
            EXPECT_EQ(sha512Hex(v.message, split), v.sha512) << v.message.size() << " bytes, split " << split;
        }
    }
}

// The digests of every length from 0 to 299, hashed together, against the
// same figure from an independent implementation: one number covers each
// padding boundary of both block sizes.
TEST_F(BothRounds, EveryLengthAcrossTheBlockBoundaries) {
    each([] {
        std::string all256, all512;
        for (size_t n = 0; n < 300; n++) {
            std::string m(n, 0);
            // Gives 3, 10, 17 and so on. As 7 is odd, the values repeat only after 256 bytes, so
            // swapped or shifted blocks would change the digest.
            for (size_t i = 0; i < n; i++) m[i] = (char)((i * 7 + 3) & 255);
            Sha256State a;
            sha256Init(&a);
            sha256Update(&a, m.data(), n);
            uint8_t d256[SHA256_DIGEST];
            sha256Final(&a, d256);
            // Appends the raw 32 bytes, not hex: 300 lengths make 9600 bytes here and 19200 for
            // SHA-512.
            all256.append((const char*)d256, sizeof d256);
            Sha512State b;
            sha512Init(&b);
            sha512Update(&b, m.data(), n);
            uint8_t d512[SHA512_DIGEST];
            sha512Final(&b, d512);
            all512.append((const char*)d512, sizeof d512);
            // The total must still be the message length after the final call, so padding is not
            // counted in it.
            EXPECT_EQ(a.total, n);
            EXPECT_EQ(b.total, n);
        }
        // One wrong digest at any length changes this figure, but the failure does not say which
        // length it was.
        EXPECT_EQ(sha256Hex(all256, 0), "7b074096cabb18dd0d1b468a173cb2f97f80e952525bca29542e606fd6d0753a");
        EXPECT_EQ(sha512Hex(all512, 0),
                  "ef606bab51d67f7cb5a90635c7fcde9f432e07fcdf712be07573dfce3f71136c"
                  "5e01c111214f5e2038133624ee53638b903fa4383bcee60d1b5aa63a5aac7c77");
    });
}

TEST(Sha256, InitResetsAndEmptyUpdateChangesNothing) {
    Sha256State s;
    // Fills the state with junk first, so the zeros checked below must come from sha256Init and
    // not from fresh memory.
    memset(&s, 0xA5, sizeof s);
    sha256Init(&s);
    EXPECT_EQ(s.total, 0u);
    EXPECT_EQ(s.fill, 0u);
    // The first word of the standard SHA-256 starting value.
    EXPECT_EQ(s.state[0], 0x6a09e667u);
    // Two bytes leave a part-filled block, so the comparison below covers pending input as well as
    // the counters.
    sha256Update(&s, "ab", 2);
    Sha256State before = s;
    sha256Update(&s, nullptr, 0);
    EXPECT_EQ(memcmp(&before, &s, sizeof s), 0);
}

}  // namespace
