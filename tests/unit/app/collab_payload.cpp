// Collaboration payloads: the peer header, walking tagged fields with the
// buffer's end, the snapshot store and the rectangle routines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/collab_payload.h"

namespace {

// Calls the payload routines directly, with no transport involved. The first tests write a header
// or tagged fields into a plain buffer and read them back, checking both the raw bytes and the
// decoded values; a field is a tag byte followed by its value, and a walk steps from tag to tag
// until it meets the buffer's end. The rectangle tests work on images of 32-bit pixels stored row
// by row. The snapshot test uses a store shared by the whole process, so its steps build on each
// other and their order matters.
TEST(CollabPayload, HeaderKeepsOnlyTheLowNibbleOfTheKind) {
    uint8_t h[COLLAB_HEADER_SIZE];
    collabHeaderWrite(h, 0x1F, 0x03, 0x11223344u, 0xAABBCCDDu, 0x1234);
    // The kind 0x1F is cut to 0x0F and the writer puts its own 2 in the upper half, which gives
    // 0x2F.
    EXPECT_EQ(h[0], 0x2F);
    EXPECT_EQ(h[1], 0x03);
    // The length sits at bytes 2 and 3, low byte first, ahead of the two 32-bit values at 4 and 8.
    EXPECT_EQ(h[2], 0x34);
    EXPECT_EQ(h[3], 0x12);
    EXPECT_EQ(h[4], 0x44);
    EXPECT_EQ(h[11], 0xAA);
    int kind = -1;
    uint8_t flags = 0;
    uint32_t v4 = 0, v8 = 0;
    uint16_t length = 0;
    ASSERT_EQ(collabHeaderRead(h, sizeof h, &kind, &flags, &v4, &v8, &length), 0);
    EXPECT_EQ(kind, 0x0F);
    EXPECT_EQ(flags, 3);
    EXPECT_EQ(v4, 0x11223344u);
    EXPECT_EQ(v8, 0xAABBCCDDu);
    EXPECT_EQ(length, 0x1234);
    // A short buffer stores nothing.
    kind = -1;
    // Eleven bytes is one short of a header. Kind was set back to -1 so that a partial store would
    // show.
    EXPECT_EQ(collabHeaderRead(h, 11, &kind, &flags, &v4, &v8, &length), -1);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(collabHeaderSize(100), 112);
}

TEST(CollabPayload, FieldsRoundTripAndWalkByTheirSizes) {
    uint8_t buffer[256];
    uint8_t* p = buffer;
    p = collabPutU8(p, 0xAB);
    p = collabPutBytes16(p, "xyz", 3);
    p = collabPutF32(p, 1.5f);
    p = collabPutU16(p, 0xBEEF);
    p = collabPutU32(p, 0xDEADBEEFu);
    p = collabPutU32Alt(p, 7);
    *p++ = 7;  // unknown tag: one byte
    p = collabPutBytes32(p, "hello", 5);
    p = collabPutBytes16(p, nullptr, 0);
    const uint8_t* end = p;
    // Sizes in writing order, tags included: the 16-bit string takes 1 + 2 + 3 = 6, the 32-bit one
    // 1 + 4 + 5 = 10, and the empty string still takes 3.
    ASSERT_EQ(end - buffer, 2 + 6 + 5 + 3 + 5 + 5 + 1 + 10 + 3);

    // The same order as the writes above; size counts from one tag to the next. The unknown tag 7
    // counts as a lone byte, so the walk goes on right behind it.
    struct Step {
        uint8_t tag;
        ptrdiff_t size;
    } steps[] = {{16, 2}, {48, 6}, {32, 5}, {17, 3}, {18, 5}, {20, 5}, {7, 1}, {49, 10}, {48, 3}};
    const uint8_t* at = buffer;
    for (const Step& step : steps) {
        uint8_t tag = 0;
        const uint8_t* next = nullptr;
        const uint8_t* value = collabFieldNext(at, end, &tag, &next);
        // The value begins right behind the tag. For a string that is its length, which is why the
        // text below is read at value + 2.
        ASSERT_EQ(value, at + 1);
        EXPECT_EQ(tag, step.tag);
        EXPECT_EQ(next - at, step.size);
        if (tag == 16) {
            uint8_t v = 0;
            ASSERT_EQ(collabGetU8(value, end, &v), 0);
            EXPECT_EQ(v, 0xAB);
        } else if (tag == 17) {
            uint16_t v = 0;
            ASSERT_EQ(collabGetU16(value, end, &v), 0);
            EXPECT_EQ(v, 0xBEEF);
        } else if (tag == 18) {
            uint32_t v = 0;
            ASSERT_EQ(collabGetU32(value, end, &v), 0);
            EXPECT_EQ(v, 0xDEADBEEFu);
        } else if (tag == 20) {
            uint32_t v = 0;
            ASSERT_EQ(collabGetU32Alt(value, end, &v), 0);
            EXPECT_EQ(v, 7u);
        } else if (tag == 32) {
            float v = 0;
            ASSERT_EQ(collabGetF32(value, end, &v), 0);
            EXPECT_EQ(v, 1.5f);
        } else if (tag == 48 && step.size == 6) {
            EXPECT_EQ(memcmp(value + 2, "xyz", 3), 0);
        }
        at = next;
    }
    // Landing exactly on the end shows that the steps add up to what was written.
    EXPECT_EQ(at, end);
    uint8_t tag = 0;
    const uint8_t* next = nullptr;
    EXPECT_EQ(collabFieldNext(end, end, &tag, &next), nullptr);
}

TEST(CollabPayload, FieldsThatRunPastTheEndAreRefused) {
    // Each row is a tag whose value or announced length needs more bytes than follow it, such as a
    // string of 4 with only 3 bytes left.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"u8 without its value", {16}},
        {"u16 one byte short", {17, 1}},
        {"u32 three of four bytes", {18, 1, 2, 3}},
        {"u64 short", {19, 1, 2, 3, 4, 5, 6, 7}},
        {"f32 short", {32, 0, 0}},
        {"bytes16 without its length", {48, 3}},
        {"bytes16 longer than what is left", {48, 4, 0, 'a', 'b', 'c'}},
        {"bytes16 of the largest length", {48, 0xFF, 0xFF, 'a'}},
        {"bytes32 without its length", {49, 1, 0, 0}},
        {"bytes32 longer than what is left", {49, 2, 0, 0, 0, 'a'}},
        // A length that would wrap a pointer or a 32-bit sum.
        {"bytes32 of 4 GiB - 1", {49, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}},
        {"bytes32 of 4 GiB - 5", {49, 0xFB, 0xFF, 0xFF, 0xFF, 'a', 'b'}},
    };
    for (const Case& c : cases) {
        // Marker values: a refused field must leave both outputs as they were, or a caller could
        // walk on from a bad position.
        uint8_t tag = 0xEE;
        const uint8_t* next = nullptr;
        const uint8_t* end = c.bytes.data() + c.bytes.size();
        EXPECT_EQ(collabFieldNext(c.bytes.data(), end, &tag, &next), nullptr) << c.what;
        EXPECT_EQ(tag, 0xEE) << c.what;
        EXPECT_EQ(next, nullptr) << c.what;
    }
    // Getters check the end too.
    const uint8_t three[3] = {1, 2, 3};
    uint32_t v32 = 99;
    uint16_t v16 = 99;
    uint8_t v8 = 99;
    float f = 2.0f;
    EXPECT_EQ(collabGetU32(three, three + 3, &v32), -1);
    EXPECT_EQ(v32, 99u);
    EXPECT_EQ(collabGetF32(three, three + 3, &f), -1);
    EXPECT_EQ(collabGetU16(three + 2, three + 3, &v16), -1);
    EXPECT_EQ(collabGetU8(three + 3, three + 3, &v8), -1);
    // Two bytes are left here, 2 and 3, and the low one comes first: 0x0302.
    EXPECT_EQ(collabGetU16(three + 1, three + 3, &v16), 0);
    EXPECT_EQ(v16, 0x0302);
    // A string of exactly what is left fits.
    const uint8_t exact[] = {48, 2, 0, 'a', 'b'};
    const uint8_t* next = nullptr;
    uint8_t tag = 0;
    // Length 2 with two bytes behind it ends on the buffer's end, so the limit check has to accept
    // equality.
    EXPECT_NE(collabFieldNext(exact, exact + sizeof exact, &tag, &next), nullptr);
    EXPECT_EQ(next, exact + sizeof exact);
}

TEST(CollabPayload, Bytes16RefusesALengthItCannotWrite) {
    uint8_t buffer[8] = {};
    std::vector<uint8_t> big(65536, 1);
    // A 16-bit length holds at most 65535, and 65536 would be cut to 0. Getting the same pointer
    // back means nothing was written, which also keeps the 8-byte buffer from being overrun.
    EXPECT_EQ(collabPutBytes16(buffer, big.data(), 65536), buffer);
    EXPECT_EQ(buffer[0], 0);
}

// A picture without row padding, filled with one colour so that a changed pixel stands out and two
// new images of one size are equal.
struct Image {
    int width, height;
    std::vector<uint32_t> pixels;
    Image(int w, int h) : width(w), height(h), pixels((size_t)w * h, 0x11111111u) {}
    uint32_t& at(int x, int y) { return pixels[(size_t)y * width + x]; }
};

TEST(CollabPayload, DiffRectangles) {
    struct Change {
        int x, y;
    };
    // The expected result is the smallest rectangle around all changes. For (8,1) and (1,6) the
    // left edge comes from one and the top from the other: x 1, y 1, width 8 - 1 + 1 = 8, height 6
    // - 1 + 1 = 6. Without changes the outputs become 0 and do not keep their old values.
    struct Case {
        std::vector<Change> changes;
        int found, x, y, w, h;
    } cases[] = {
        {{}, 0, 0, 0, 0, 0},
        {{{5, 2}}, 1, 5, 2, 1, 1},
        {{{1, 1}, {8, 6}}, 1, 1, 1, 8, 6},
        {{{8, 1}, {1, 6}}, 1, 1, 1, 8, 6},
        {{{0, 0}, {15, 9}}, 1, 0, 0, 16, 10},
        {{{15, 0}}, 1, 15, 0, 1, 1},
        {{{3, 9}, {4, 9}}, 1, 3, 9, 2, 1},
    };
    for (const Case& c : cases) {
        Image a(16, 10), b(16, 10);
        for (const Change& change : c.changes) b.at(change.x, change.y) = 0x22222222u;
        int x = -1, y = -1, w = -1, h = -1;
        EXPECT_EQ(collabDiffRect(a.pixels.data(), b.pixels.data(), 16, 10, &x, &y, &w, &h), c.found);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    Image a(4, 4);
    int x = -1, y = -1, w = -1, h = -1;
    EXPECT_EQ(collabDiffRect(nullptr, a.pixels.data(), 4, 4, &x, &y, &w, &h), 0);
    // The outputs started at -1, so the sum would be -4 had they been left alone.
    EXPECT_EQ(x + y + w + h, 0);
    EXPECT_EQ(collabDiffRect(a.pixels.data(), a.pixels.data(), 0, 4, &x, &y, &w, &h), 0);
}

TEST(CollabPayload, RectanglesCopyOutAndInWithinTheImage) {
    Image image(8, 6);
    // Each pixel's value tells its place: 405 is row 4, column 5.
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 8; x++) image.at(x, y) = (uint32_t)(y * 100 + x);
    std::vector<uint32_t> packed(6);
    // This rectangle touches the right and bottom edges (5 + 3 = 8, 4 + 2 = 6) and is still
    // allowed. The rows are packed without gaps.
    ASSERT_EQ(collabRectCopyOut(image.pixels.data(), 8, 6, 5, 4, 3, 2, packed.data()), 0);
    EXPECT_EQ(packed, (std::vector<uint32_t>{405, 406, 407, 505, 506, 507}));

    Image target(8, 6);
    ASSERT_EQ(collabRectCopyIn(target.pixels.data(), 8, 6, packed.data(), 0, 0, 3, 2), 0);
    EXPECT_EQ(target.at(0, 0), 405u);
    EXPECT_EQ(target.at(2, 1), 507u);
    // The neighbours right of and below the pasted 3 by 2 block keep the fill, so the copy steps
    // by the image's width and not by the block's.
    EXPECT_EQ(target.at(3, 0), 0x11111111u);
    EXPECT_EQ(target.at(0, 2), 0x11111111u);

    // Rectangles that leave the image, are empty or overflow are refused,
    // and nothing is written.
    struct Bad {
        // Some rows miss by one, as 6 + 3 = 9 in a width of 8. In those with 0x7FFFFFFF, adding
        // position and size in a 32-bit int would overflow, so a plain sum could not be relied on
        // to refuse them.
        int x, y, w, h;
    } bad[] = {{6, 0, 3, 1}, {0, 5, 1, 2}, {-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, 0, 1},
               {0, 0, 1, 0}, {1, 0, 0x7FFFFFFF, 1}, {0, 1, 1, 0x7FFFFFFF}, {0x7FFFFFFF, 0, 1, 1}};
    // Larger than the 48 pixels of the image, and also used as the destination of the refused
    // copies out.
    std::vector<uint32_t> source(64, 0xABCDEFu);
    for (const Bad& b : bad) {
        Image untouched(8, 6);
        EXPECT_EQ(collabRectCopyIn(untouched.pixels.data(), 8, 6, source.data(), b.x, b.y, b.w, b.h), -1)
            << b.x << "," << b.y << " " << b.w << "x" << b.h;
        EXPECT_EQ(untouched.pixels, Image(8, 6).pixels);
        EXPECT_EQ(collabRectCopyOut(image.pixels.data(), 8, 6, b.x, b.y, b.w, b.h, source.data()), -1);
    }
    EXPECT_EQ(collabRectCopyIn(nullptr, 8, 6, source.data(), 0, 0, 1, 1), -1);
    EXPECT_EQ(collabRectCopyIn(target.pixels.data(), 8, 6, nullptr, 0, 0, 1, 1), -1);
}

TEST(CollabPayload, SnapshotIsReplacedAndClearedWhole) {
    // Pixels take four bytes each, the mask one.
    std::vector<uint8_t> pixels(3 * 2 * 4, 9), mask(3 * 2, 1);
    collabSnapshotSet(3, 2, 10, 20, pixels.data(), mask.data());
    ASSERT_TRUE(collabSnapshotValid());
    EXPECT_EQ(collabSnapshotWidth(), 3);
    EXPECT_EQ(collabSnapshotHeight(), 2);
    EXPECT_EQ(collabSnapshotX(), 10);
    EXPECT_EQ(collabSnapshotY(), 20);
    ASSERT_NE(collabSnapshotPixels(), nullptr);
    EXPECT_NE(collabSnapshotPixels(), pixels.data());  // a copy
    EXPECT_EQ(memcmp(collabSnapshotPixels(), pixels.data(), pixels.size()), 0);
    ASSERT_NE(collabSnapshotMask(), nullptr);
    // Moving the snapshot changes only its position; the size stays.
    collabSnapshotSetPos(-4, 5);
    EXPECT_EQ(collabSnapshotX(), -4);
    EXPECT_EQ(collabSnapshotWidth(), 3);

    // Setting a snapshot without a mask drops the earlier mask, so it cannot be paired with pixels
    // of another size.
    collabSnapshotSet(2, 2, 0, 0, pixels.data(), nullptr);
    EXPECT_TRUE(collabSnapshotValid());
    EXPECT_EQ(collabSnapshotMask(), nullptr);

    // Without pixels the call acts as a clear, whatever size it is given.
    collabSnapshotSet(4, 4, 1, 1, nullptr, nullptr);
    EXPECT_FALSE(collabSnapshotValid());
    EXPECT_EQ(collabSnapshotPixels(), nullptr);
    EXPECT_EQ(collabSnapshotWidth(), 0);

    // A valid snapshot is stored first, so that the zero width is seen to clear it and not merely
    // to leave an empty store empty.
    collabSnapshotSet(3, 2, 0, 0, pixels.data(), nullptr);
    collabSnapshotSet(0, 2, 0, 0, pixels.data(), nullptr);
    EXPECT_FALSE(collabSnapshotValid());
    collabSnapshotSet(3, 2, 0, 0, pixels.data(), nullptr);
    collabSnapshotClear();
    EXPECT_FALSE(collabSnapshotValid());
    EXPECT_EQ(collabSnapshotPixels(), nullptr);
}

}  // namespace
