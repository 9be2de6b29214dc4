// The PNG writer: exact bytes of a tiny image, stored-block boundaries,
// and files read back by two independent decoders.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controls/png_write.h"
#include "core/crc32.h"
#include "test_util.h"

// These tests pin the PNG writer down from the inside out: fixed bytes and checksums for one
// pixel, then the zlib block layout, then whole files read by stb_image and ImageMagick. Files go
// into a TempDir per test, and encoders that return memory are compared with the files or with
// each other. Returned buffers belong to the caller and are released with free. The pixel source
// is a fixed formula, so a failure repeats exactly.
static std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// PNG lengths, CRCs and the Adler-32 are big-endian, so 0, 0, 0, 13 reads as 13. The casts come
// before the shifts because a byte of 128 or more shifted by 24 would not fit an int.
static uint32_t big32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Deterministic pixels that differ in every channel and row.
static std::vector<uint8_t> pattern(int w, int h, int c) {
    std::vector<uint8_t> p((size_t)w * h * c);
    // The multiplication spreads neighbouring indices and the cast keeps 8 bits from the middle of
    // the product: bytes 0, 1 and 2 are 0, 187 and 119. Swapped channels or shifted rows therefore
    // show up in a comparison.
    for (size_t i = 0; i < p.size(); i++) p[i] = (uint8_t)((i * 2654435761u) >> 13);
    return p;
}

TEST(PngWrite, OneRgbaPixelHasTheExactBytes) {
    TempDir tmp;
    const uint8_t px[4] = {10, 20, 30, 40};
    std::string path = tmp.file("one.png");
    ASSERT_EQ(pngWrite(path.c_str(), 1, 1, 4, px), 1);
    std::vector<uint8_t> f = bytesOf(readFile(path));
    // 8 signature bytes, 25 for IHDR, 28 for IDAT and 12 for IEND make 73. The fixed offsets below
    // follow from this layout.
    ASSERT_EQ(f.size(), 73u);
    const uint8_t head[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                            0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0};
    EXPECT_EQ(0, memcmp(f.data(), head, sizeof head));
    // A chunk's CRC covers its type and data but not its length: 4 + 13 bytes from offset 12 here,
    // and 4 + 16 from offset 37 for IDAT.
    EXPECT_EQ(big32(&f[29]), crc32Update(0, &f[12], 17));
    EXPECT_EQ(big32(&f[33]), 16u);
    EXPECT_EQ(0, memcmp(&f[37], "IDAT", 4));
    // 78 01, final stored block of 5 bytes (filter 0 and the pixel), Adler-32.
    const uint8_t idat[] = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00, 0x0A, 0x14, 0x1E, 0x28};
    EXPECT_EQ(0, memcmp(&f[41], idat, sizeof idat));
    // Adler-32 starts a at 1 and adds each byte; b sums a after each step. The filter byte 0
    // leaves a at 1, then it goes 11, 31, 61, 101, so b is 205. Both stay under 65521, so no
    // modulo is needed.
    uint32_t a = 1 + 0 + 10 + 20 + 30 + 40;
    uint32_t b = 1 + 11 + 31 + 61 + 101;
    EXPECT_EQ(big32(&f[53]), (b << 16) | a);
    EXPECT_EQ(big32(&f[57]), crc32Update(0, &f[37], 20));
    const uint8_t tail[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(0, memcmp(&f[61], tail, sizeof tail));

    size_t size = 0;
    uint8_t* mem = pngEncode(px, 1, 1, 4, &size);
    ASSERT_NE(mem, nullptr);
    ASSERT_EQ(size, f.size());
    EXPECT_EQ(0, memcmp(mem, f.data(), size));
    free(mem);
}

TEST(PngWrite, CrcVectors) {
    EXPECT_EQ(crc32Update(0, "IEND", 4), 0xAE426082u);
    // This is the standard check value of CRC-32; the vector above it is the CRC that ends every
    // PNG file.
    EXPECT_EQ(crc32Update(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32Update(0, "", 0), 0u);
}

// A stored block has a 16-bit length, hence the limit. 200000 bytes need three full blocks and
// 200000 - 196605 = 3395 more, and empty input still needs one empty final block.
TEST(PngWrite, StoredBlocksSplitAt65535Bytes) {
    struct Case {
        size_t length;
        std::vector<size_t> blocks;
    } cases[] = {{0, {0}}, {1, {1}}, {65535, {65535}}, {65536, {65535, 1}}, {200000, {65535, 65535, 65535, 3395}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> data = pattern((int)c.length, 1, 1);
        size_t outLength = 0;
        uint8_t* z = zlibStore(data.data(), c.length, &outLength);
        ASSERT_NE(z, nullptr);
        // Two header bytes, five per block, the data and four of Adler-32: 65536 bytes in two
        // blocks give 2 + 10 + 65536 + 4 = 65552.
        EXPECT_EQ(outLength, 2 + c.blocks.size() * 5 + c.length + 4) << c.length;
        EXPECT_EQ(z[0], 0x78);
        EXPECT_EQ(z[1], 0x01);
        size_t at = 2, consumed = 0;
        for (size_t i = 0; i < c.blocks.size(); i++) {
            EXPECT_EQ(z[at], i + 1 == c.blocks.size() ? 1 : 0) << c.length << " block " << i;
            // Block lengths are little-endian, unlike the PNG fields, and are followed by their
            // complement.
            size_t n = z[at + 1] | (z[at + 2] << 8);
            size_t nn = z[at + 3] | (z[at + 4] << 8);
            EXPECT_EQ(n, c.blocks[i]);
            EXPECT_EQ(nn, (~n) & 0xFFFF);
            // An empty vector may return a null pointer, which memcmp must not get even for zero
            // bytes.
            if (n) {
                EXPECT_EQ(0, memcmp(z + at + 5, data.data() + consumed, n));
            }
            at += 5 + n;
            consumed += n;
        }
        EXPECT_EQ(at + 4, outLength);
        free(z);
    }
}

TEST(PngWrite, ChannelsGiveColourTypesAndBadArgumentsWriteNothing) {
    TempDir tmp;
    // Indexed by channel count: grey 0, grey with alpha 4, RGB 2, RGBA 6. Entry 0 is a filler. The
    // type is at byte 25, after the signature, chunk header, width, height and bit depth.
    const int types[5] = {-1, 0, 4, 2, 6};
    std::vector<uint8_t> px = pattern(3, 2, 4);
    for (int c = 1; c <= 4; c++) {
        std::string path = tmp.file("c" + std::to_string(c) + ".png");
        ASSERT_EQ(pngWrite(path.c_str(), 3, 2, c, px.data()), 1);
        std::string f = readFile(path);
        ASSERT_GT(f.size(), 26u);
        EXPECT_EQ((uint8_t)f[25], types[c]);
    }
    struct Bad {
        int w, h, c;
        bool nullPath, nullPixels;
    } bad[] = {{3, 2, 0, false, false}, {3, 2, 5, false, false}, {0, 2, 4, false, false},
               {3, 0, 4, false, false}, {-1, 2, 4, false, false}, {3, 2, 4, true, false},
               {3, 2, 4, false, true}};
    std::string path = tmp.file("bad.png");
    for (const Bad& b : bad) {
        EXPECT_EQ(pngWrite(b.nullPath ? nullptr : path.c_str(), b.w, b.h, b.c, b.nullPixels ? nullptr : px.data()), 0);
        EXPECT_FALSE(pathExists(path));
        if (!b.nullPath) {
            // The 7 shows that a failed call resets the size to 0 and does not leave it alone. The
            // null path row is skipped since the memory encoder takes no path.
            size_t size = 7;
            EXPECT_EQ(pngEncodeChecked(b.w, b.h, b.c, b.nullPixels ? nullptr : px.data(), &size), nullptr);
            EXPECT_EQ(size, 0u);
        }
    }
    EXPECT_EQ(pngWrite(tmp.file("no/such/folder.png").c_str(), 3, 2, 4, px.data()), 0);
}

// Decodes with stb_image and with ImageMagick and compares to the source.
static void expectDecodesTo(const std::string& path, int w, int h, int c, const std::vector<uint8_t>& packed) {
    int dw = 0, dh = 0, dc = 0;
    // The last argument 0 keeps the file's own channel count, so dc can be checked.
    uint8_t* decoded = stbi_load(path.c_str(), &dw, &dh, &dc, 0);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(dc, c);
    EXPECT_EQ(0, memcmp(decoded, packed.data(), packed.size())) << path;
    stbi_image_free(decoded);

    RunResult id = runProgram({"/usr/bin/identify", "-format", "%w %h", path});
    ASSERT_EQ(id.status, 0) << id.err;
    EXPECT_EQ(id.out, std::to_string(w) + " " + std::to_string(h));
    // ImageMagick's own reader, pixels out as raw RGBA.
    RunResult raw = runProgram({"/usr/bin/convert", path, "-depth", "8", "rgba:-"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    ASSERT_EQ(raw.out.size(), (size_t)w * h * 4);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        const uint8_t* s = &packed[i * c];
        const uint8_t* d = (const uint8_t*)raw.out.data() + i * 4;
        uint8_t want[4];
        // The raw output has four channels whatever the file has, so the source is widened: grey
        // 80 with alpha 128 is expected as 80, 80, 80, 128.
        if (c <= 2) {
            want[0] = want[1] = want[2] = s[0];
            want[3] = c == 2 ? s[1] : 255;
        } else {
            memcpy(want, s, 3);
            want[3] = c == 4 ? s[3] : 255;
        }
        if (memcmp(want, d, 4) != 0) {
            ADD_FAILURE() << path << " pixel " << i << " differs";
            // Stopping at the first difference keeps a broken large image from reporting up to
            // 1,920,000 failures.
            return;
        }
    }
}

TEST(PngWrite, TwoDecodersReadSizesAndChannelsBack) {
    TempDir tmp;
    struct Size {
        // With one filter byte per row, 300 by 219 in grey is 301 * 219 = 65919 bytes, just over
        // one stored block.
        int w, h;
    } sizes[] = {{1, 1}, {2, 3}, {17, 5}, {300, 219}, {1600, 1200}};
    for (const Size& s : sizes) {
        for (int c = 1; c <= 4; c++) {
            if (s.w == 1600 && c != 4 && c != 3) continue;
            std::vector<uint8_t> px = pattern(s.w, s.h, c);
            std::string path = tmp.file(std::to_string(s.w) + "x" + std::to_string(s.h) + "c" + std::to_string(c) + ".png");
            ASSERT_EQ(pngWrite(path.c_str(), s.w, s.h, c, px.data()), 1);
            expectDecodesTo(path, s.w, s.h, c, px);
        }
    }
}

TEST(PngWrite, StrideSkipsPaddingInFilesAndMemory) {
    TempDir tmp;
    const int w = 5, h = 4, c = 3, stride = 32;
    // A row has 15 pixel bytes and 17 of 0xEE padding, which would show in the decoded image if it
    // were written.
    std::vector<uint8_t> padded((size_t)stride * h, 0xEE);
    std::vector<uint8_t> packed = pattern(w, h, c);
    for (int y = 0; y < h; y++) memcpy(&padded[(size_t)y * stride], &packed[(size_t)y * w * c], w * c);
    std::string path = tmp.file("stride.png");
    ASSERT_EQ(pngWriteFile(path.c_str(), w, h, c, padded.data(), stride), 1);
    expectDecodesTo(path, w, h, c, packed);

    size_t a = 0, b = 0, d = 0;
    uint8_t* viaStride = pngEncodeStride(padded.data(), stride, w, h, c, &a);
    // A stride of -4 has to give the same bytes as packed rows. The argument order differs from
    // pngEncodeStride, and the neighbouring sizes are easy to swap.
    uint8_t* viaChecked = pngEncodeStrideChecked(w, h, -4, c, packed.data(), &b);
    uint8_t* packedMem = pngEncode(packed.data(), w, h, c, &d);
    ASSERT_TRUE(viaStride && viaChecked && packedMem);
    std::string file = readFile(path);
    ASSERT_EQ(a, file.size());
    EXPECT_EQ(0, memcmp(viaStride, file.data(), a));
    ASSERT_EQ(b, d);
    EXPECT_EQ(0, memcmp(viaChecked, packedMem, b));
    free(viaStride);
    free(viaChecked);
    free(packedMem);
}

TEST(PngWrite, PhysChunkGoesBeforeIdat) {
    const uint8_t px[4] = {1, 2, 3, 4};
    size_t plainSize = 0;
    uint8_t* plain = pngEncode(px, 1, 1, 4, &plainSize);
    ASSERT_NE(plain, nullptr);
    size_t size = 0;
    uint8_t* p = pngInsertPhys(plain, plainSize, 96, &size);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(size, plainSize + 21);
    EXPECT_EQ(0, memcmp(p, plain, 33));
    // 96 dpi is 96 / 0.0254 = 3779.5 pixels per metre, rounded to 3780 = 0x0EC4 for both axes; the
    // last 1 means metres. The chunk takes 4 + 4 + 9 + 4 = 21 bytes.
    const uint8_t phys[] = {0, 0, 0, 9, 'p', 'H', 'Y', 's', 0, 0, 0x0E, 0xC4, 0, 0, 0x0E, 0xC4, 1};
    EXPECT_EQ(0, memcmp(p + 33, phys, sizeof phys));
    EXPECT_EQ(big32(p + 50), crc32Update(0, p + 37, 13));
    EXPECT_EQ(0, memcmp(p + 54, plain + 33, plainSize - 33));
    free(p);

    // Unchanged copies: dpi 0, 32 bytes or less, no IDAT.
    struct Case {
        size_t length;
        double dpi;
    } cases[] = {{plainSize, 0}, {32, 96}, {33, 96}};
    for (const Case& c : cases) {
        size_t n = 0;
        // Even with nothing to insert the result is a new buffer, so both it and the input are
        // freed.
        uint8_t* copy = pngInsertPhys(plain, c.length, c.dpi, &n);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(n, c.length);
        EXPECT_EQ(0, memcmp(copy, plain, n));
        free(copy);
    }
    free(plain);

    TempDir tmp;
    std::string path = tmp.file("dpi.png");
    std::vector<uint8_t> big = pattern(40, 30, 4);
    ASSERT_TRUE(pngWriteDpi(path.c_str(), 40, 30, 4, big.data(), 300));
    expectDecodesTo(path, 40, 30, 4, big);
    RunResult res = runProgram({"/usr/bin/identify", "-units", "PixelsPerInch", "-format", "%x", path});
    ASSERT_EQ(res.status, 0) << res.err;
    // stod reads the leading number and ignores a unit name that may follow it.
    EXPECT_EQ(std::stod(res.out), 300.0) << res.out;
    size_t dpiSize = 9;
    EXPECT_EQ(pngEncodeDpi(0, 30, 4, big.data(), 300, &dpiSize), nullptr);
    EXPECT_EQ(dpiSize, 0u);
    EXPECT_FALSE(pngWriteDpi(nullptr, 40, 30, 4, big.data(), 300));
}

// /dev/full can be opened but writes to it fail for lack of space, so this covers errors after a
// successful open.
TEST(PngWrite, FullDiskIsAFailure) {
    if (!pathExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::vector<uint8_t> px = pattern(64, 64, 4);
    EXPECT_EQ(pngWrite("/dev/full", 64, 64, 4, px.data()), 0);
    EXPECT_FALSE(pngWriteDpi("/dev/full", 64, 64, 4, px.data(), 72));
}
