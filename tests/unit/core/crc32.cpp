/*
 * Checks crc32Update in two ways: against fixed answers, and against itself with the plain path
 * switched on. The switch is global state, so plainCrc holds it through a scoped PlainPath for
 * just one call, and direct calls run with it off. Data of many lengths, alignments and splits
 * must give the same CRC by both routes.
 */
#include "core/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Sets the switch for its own lifetime. The destructor always writes 0 rather than the former
// value, so nested use would end the plain path early.
struct PlainPath {
    PlainPath() { crc32SetPlainPath(1); }
    ~PlainPath() { crc32SetPlainPath(0); }
};

uint32_t plainCrc(uint32_t crc, const uint8_t* data, size_t n) {
    PlainPath plain;
    return crc32Update(crc, data, n);
}

TEST(Crc32, KnownAnswers) {
    const struct {
        std::string data;
        uint32_t crc;
    } cases[] = {
        {"", 0},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(1000, '\0'), 0x060B1780u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crc32Update(0, c.data.data(), c.data.size()), c.crc) << c.data.size();
        EXPECT_EQ(plainCrc(0, (const uint8_t*)c.data.data(), c.data.size()), c.crc) << c.data.size();
    }
    std::vector<uint8_t> ones(4096, 0xFF);
    EXPECT_EQ(crc32Update(0, ones.data(), ones.size()), plainCrc(0, ones.data(), ones.size()));
}

// The folding path against the byte tables: every length around the folding
// path's steps (64 bytes, 16-byte multiples, the tail), odd alignments, and a
// CRC carried over pieces of random sizes.
TEST(Crc32, FoldingMatchesTheTables) {
    std::mt19937 rng(20261227);
    std::vector<uint8_t> buffer(70000);
    for (auto& b : buffer) b = (uint8_t)rng();
    for (size_t n = 0; n <= 300; n++) {
        // Offsets 1, 3 and 15 start the data off a 16-byte step relative to offset 0.
        for (size_t offset : {0, 1, 3, 15}) {
            const uint8_t* p = buffer.data() + offset;
            ASSERT_EQ(crc32Update(0x12345678u, p, n), plainCrc(0x12345678u, p, n)) << n << " at " << offset;
        }
    }
    for (size_t n : {4095, 4096, 65536, 69999}) ASSERT_EQ(crc32Update(0, buffer.data(), n), plainCrc(0, buffer.data(), n));
    uint32_t whole = plainCrc(0, buffer.data(), buffer.size());
    for (int round = 0; round < 20; round++) {
        uint32_t crc = 0;
        size_t at = 0;
        while (at < buffer.size()) {
            // A piece can be 0 bytes long, which must leave the CRC as it was; the loop then draws
            // again. The minimum keeps the last piece inside the buffer.
            size_t piece = std::min(buffer.size() - at, (size_t)(rng() % 3000));
            crc = crc32Update(crc, buffer.data() + at, piece);
            at += piece;
        }
        ASSERT_EQ(crc, whole);
    }
}

}  // namespace
