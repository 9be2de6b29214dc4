// Fonts and glyph atlases.
#include "ui/font.h"

#include <stb/stb_rect_pack.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "gpu/renderer.h"

#if __has_include("font_embedded.h")
#include "font_embedded.h"  // generated at build time: FONT_EMBEDDED, FONT_EMBEDDED_SIZE
// Gates the last fallback in fontLoadDefault: with 1 the built-in bytes are tried after the
// candidate files have failed, with 0 that step is left out and the load fails.
#define FONT_HAVE_EMBEDDED 1
#else
#define FONT_HAVE_EMBEDDED 0
#endif

namespace {

constexpr int PACK_FIRST_ASCII = 0x20;
constexpr int PACK_ASCII_COUNT = 95;
// ä, ö, Ä, Ö, å and Å. They are packed together with ASCII when a font is built, so they are ready
// before the first draw; other characters are rasterised by fontGlyph on first use.
constexpr int PACK_FINNISH[6] = {0xE4, 0xF6, 0xC4, 0xD6, 0xE5, 0xC5};
constexpr int PACKED_COUNT = PACK_ASCII_COUNT + 6;
// Room for PACKED_COUNT stbtt_packedchar records: 101 records of 28 bytes are 2828 bytes, so this
// must grow if more characters are packed.
constexpr size_t PACK_RECORD_BYTES = 2832;
constexpr int ICON_FIRST = 0xE000;
constexpr int ICON_COUNT = 4096;
// Icon slots follow the 256 directly indexed ones: U+E000 lands in slot 256 and U+EFFF in 4351.
// fontAltCreate has the next range start at 4352, so changing the icon count means moving those
// numbers too.
constexpr int ICON_FIRST_SLOT = 256;
// Parser reads that the table checks cannot bound (long metrics past the
// last one, segment lookups of a mapping) stay inside this zeroed tail.
constexpr size_t FONT_COPY_PAD = 262144;
// The check is depth > 8 with the outer glyph at depth 0, so eight nested levels are followed and
// a ninth refuses the glyph.
constexpr int COMPOUND_DEPTH = 8;

// Read by pageStartRows when an atlas is made, so a change does not touch atlases that already
// exist.
int gFullPages;  // test seam: atlases at their full height

// Font files are big-endian. Neither reader checks bounds: the caller must have proved that the
// two or four bytes lie inside the data.
uint32_t rd16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }
uint32_t rd32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// found means more than a matching tag: the table's bytes also lie wholly inside the file. A table
// that runs past the end looks the same as an absent one.
struct TableRef {
    uint64_t offset, length;
    bool found;
};

// Scans the 16-byte directory records that follow the 12-byte header; the first record with the
// tag decides. The directory itself must already be known to fit, which fontDataSane checks before
// its first call. Table offsets count from the start of the file, not from start, which matters
// for a font inside a collection.
TableRef tableFind(const uint8_t* data, size_t size, size_t start, const char* tag) {
    TableRef t = {0, 0, false};
    uint32_t n = rd16(data + start + 4);
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t* e = data + start + 12 + 16 * i;
        if (memcmp(e, tag, 4) == 0) {
            t.offset = rd32(e + 8);
            t.length = rd32(e + 12);
            // Both terms are 32-bit values held in 64 bits, so the sum cannot wrap around and pass
            // the test.
            t.found = t.offset + t.length <= size;
            return t;
        }
    }
    return t;
}

// The position is relative to the table. A table that was not found contains nothing, so callers
// need no separate test for it.
bool inside(const TableRef& t, uint64_t at, uint64_t bytes) { return t.found && at + bytes <= t.length; }

// A glyph's own bytes, from the glyph location table.
bool glyphRange(const uint8_t* data, const TableRef& loca, const TableRef& glyf, int format, uint32_t g,
                uint64_t* start, uint64_t* end) {
    // Entry g gives the start and entry g + 1 the end, which is why two entries must fit. Format 0
    // stores halved offsets in 16 bits: a stored 50 means byte 100. Equal offsets are valid and
    // mean a glyph without an outline.
    uint64_t a, b;
    if (format == 0) {
        if (!inside(loca, 2ull * g, 4)) return false;
        a = 2ull * rd16(data + loca.offset + 2ull * g);
        b = 2ull * rd16(data + loca.offset + 2ull * g + 2);
    } else {
        if (!inside(loca, 4ull * g, 8)) return false;
        a = rd32(data + loca.offset + 4ull * g);
        b = rd32(data + loca.offset + 4ull * g + 4);
    }
    if (a > b || b > glyf.length) return false;
    *start = a;
    *end = b;
    return true;
}

// While any is false the zeros are not a point; a glyph without an outline leaves it that way, and
// callers must test it before using the box.
struct Extent {
    float x0, y0, x1, y1;
    bool any;
};

void extentAdd(Extent* e, float x, float y) {
    if (!e->any) {
        *e = {x, y, x, y, true};
        return;
    }
    e->x0 = std::fmin(e->x0, x), e->y0 = std::fmin(e->y0, y);
    e->x1 = std::fmax(e->x1, x), e->y1 = std::fmax(e->y1, y);
}

// Walks a glyph outline the way the rasteriser will, inside the glyph's own
// bytes, and finds where its points really lie. The packer sizes bitmaps
// from the header's box and the rasteriser stops the program on an edge
// outside it, so strict also wants the points inside that box.
// Compound glyphs are followed to a fixed depth so that a glyph that names
// itself cannot recurse forever.
bool glyphSane(const uint8_t* data, const TableRef& loca, const TableRef& glyf, int format, uint32_t numGlyphs,
               uint32_t g, int depth, bool strict, Extent* out) {
    *out = {0, 0, 0, 0, false};
    if (g >= numGlyphs) return true;  // the rasteriser treats it as empty
    // Each component calls back with depth + 1, so this bounds the recursion even when glyphs name
    // each other in a circle.
    if (depth > COMPOUND_DEPTH) return false;
    uint64_t s, e;
    if (!glyphRange(data, loca, glyf, format, g, &s, &e)) return false;
    if (s == e) return true;
    // Ten bytes are the glyph header: the contour count and the four box values read next.
    if (e - s < 10) return false;
    const uint8_t* p = data + glyf.offset + s;
    uint64_t len = e - s;
    int16_t contours = (int16_t)rd16(p);
    float bx0 = (int16_t)rd16(p + 2), by0 = (int16_t)rd16(p + 4), bx1 = (int16_t)rd16(p + 6),
          by1 = (int16_t)rd16(p + 8);
    Extent ext = {0, 0, 0, 0, false};
    if (contours > 0) {
        // The end point of each contour takes two bytes after the header, followed by the
        // instruction length. With 2 contours the end points are at 10 to 13 and the length at 14.
        // The last end point plus one is the number of points.
        uint64_t at = 10 + 2ull * contours;
        if (at + 2 > len) return false;
        uint32_t points = rd16(p + at - 2) + 1;
        uint32_t insn = rd16(p + at);
        at += 2 + insn;
        uint64_t flagsAt = at, xBytes = 0, yBytes = 0;
        // First walk: reads only the flags and adds up how many coordinate bytes they call for.
        // The total is checked once below, and that is what lets the second walk read without
        // bounds checks.
        for (uint32_t i = 0; i < points;) {
            if (at >= len) return false;
            uint8_t f = p[at++];
            uint32_t repeat = 1;
            // Bit 8 says that the next byte holds how many more points share this flag: a repeat
            // byte of 3 covers 4 points.
            if (f & 8) {
                if (at >= len) return false;
                repeat += p[at++];
            }
            // An x step is one byte when bit 2 is set, absent when only bit 16 is set (same x as
            // before), and otherwise two bytes. Bits 4 and 32 do the same for y.
            uint32_t x = (f & 2) ? 1 : ((f & 16) ? 0 : 2);
            uint32_t y = (f & 4) ? 1 : ((f & 32) ? 0 : 2);
            // A run may claim more points than are left. Both walks cut it the same way, so they
            // agree on where the x and y bytes begin.
            if (repeat > points - i) repeat = points - i;
            xBytes += (uint64_t)x * repeat;
            yBytes += (uint64_t)y * repeat;
            i += repeat;
        }
        if (at + xBytes + yBytes > len) return false;
        // Second walk: decode the coordinates.
        uint64_t fa = flagsAt, xa = at, ya = at + xBytes;
        int32_t x = 0, y = 0;
        uint8_t lastFlag = 0;
        for (uint32_t i = 0; i < points;) {
            uint8_t f = p[fa++];
            lastFlag = f;
            uint32_t repeat = 1;
            if (f & 8) repeat += p[fa++];
            if (repeat > points - i) repeat = points - i;
            for (uint32_t k = 0; k < repeat; k++) {
                if (f & 2) {
                    // For a one-byte step the sign is in the flag: bit 16 set adds the byte, clear
                    // subtracts it. Bit 32 does this for y.
                    x += (f & 16) ? p[xa] : -(int32_t)p[xa];
                    xa++;
                } else if (!(f & 16)) {
                    x += (int16_t)rd16(p + xa);
                    xa += 2;
                }
                if (f & 4) {
                    y += (f & 32) ? p[ya] : -(int32_t)p[ya];
                    ya++;
                } else if (!(f & 32)) {
                    y += (int16_t)rd16(p + ya);
                    ya += 2;
                }
                // The running sum is cut to 16 bits because the rasteriser stores its vertices so.
                // A sum of 32780 becomes -32756, and the box has to hold the point where it will
                // really be drawn.
                extentAdd(&ext, (float)(int16_t)x, (float)(int16_t)y);
            }
            i += repeat;
        }
        // The rasteriser looks one point ahead of a contour that starts off the
        // curve: a contour starting at the last point would read past its points.
        if (!(lastFlag & 1)) {
            if (points == 1) return false;
            // Contour k + 1 starts one past the end point of contour k. With 10 points and an end
            // point of 8 the next contour starts at 9, the last point, and has no point after it
            // to look at.
            for (int k = 0; k + 1 < contours; k++)
                if (rd16(p + 10 + 2 * k) + 2u == points) return false;
        }
    } else if (contours < 0) {
        uint64_t at = 10;
        bool more = true;
        // The cap bounds the work for a glyph with an endless component list; if more is still set
        // after 4096 components the glyph is refused below.
        for (int k = 0; k < 4096 && more; k++) {
            if (at + 4 > len) return false;
            uint32_t flags = rd16(p + at);
            uint32_t child = rd16(p + at + 2);
            at += 4;
            if (!(flags & 2)) return false;  // point matching: the rasteriser cannot place it
            // Two-by-two part first, then the offset in 4 and 5. It starts as the identity, which
            // is what a component without any scale flag uses.
            float mtx[6] = {1, 0, 0, 1, 0, 0};
            // Bit 1 selects 16-bit offsets, otherwise they are signed single bytes. at must move
            // by the matching amount, because the scale values follow directly.
            if (flags & 1) {
                if (at + 4 > len) return false;
                mtx[4] = (int16_t)rd16(p + at), mtx[5] = (int16_t)rd16(p + at + 2);
                at += 4;
            } else {
                if (at + 2 > len) return false;
                mtx[4] = (int8_t)p[at], mtx[5] = (int8_t)p[at + 1];
                at += 2;
            }
            if (flags & 8) {
                if (at + 2 > len) return false;
                // Scales are fixed point with 14 fraction bits, so 16384 is 1.0 and 8192 is 0.5.
                mtx[0] = mtx[3] = (int16_t)rd16(p + at) / 16384.0f;
                at += 2;
            } else if (flags & 64) {
                if (at + 4 > len) return false;
                mtx[0] = (int16_t)rd16(p + at) / 16384.0f, mtx[3] = (int16_t)rd16(p + at + 2) / 16384.0f;
                at += 4;
            } else if (flags & 128) {
                if (at + 8 > len) return false;
                for (int j = 0; j < 4; j++) mtx[j] = (int16_t)rd16(p + at + 2 * j) / 16384.0f;
                at += 8;
            }
            Extent c;
            // The child is checked without strict: the packer sizes its bitmap from the outer
            // glyph's box alone, so a component's own box does not matter here.
            if (!glyphSane(data, loca, glyf, format, numGlyphs, child, depth + 1, false, &c)) return false;
            if (c.any) {
                // The rasteriser's own placement of a component's points.
                float m = std::sqrt(mtx[0] * mtx[0] + mtx[1] * mtx[1]);
                // m and n also multiply the offset. With a scale of 0.5, an offset of 100 and x =
                // 200 the point lands at 0.5 * (0.5 * 200 + 100) = 100.
                float n = std::sqrt(mtx[2] * mtx[2] + mtx[3] * mtx[3]);
                const float cx[2] = {c.x0, c.x1}, cy[2] = {c.y0, c.y1};
                // Transforming the four corners is enough: a linear map keeps the component's
                // points inside the shape those corners span, so their extent covers the points.
                for (float xx : cx)
                    for (float yy : cy) {
                        float tx = m * (mtx[0] * xx + mtx[2] * yy + mtx[4]);
                        float ty = n * (mtx[1] * xx + mtx[3] * yy + mtx[5]);
                        // Written as a negated less-than so that a NaN is refused too. The limit
                        // keeps the result within the 16-bit vertex type, and trunc below mirrors
                        // the cast to it.
                        if (!(std::fabs(tx) < 32767) || !(std::fabs(ty) < 32767)) return false;
                        extentAdd(&ext, std::trunc(tx), std::trunc(ty));
                    }
            }
            more = (flags & 32) != 0;
        }
        if (more) return false;
    }
    // Decides on the outer glyph once its simple or compound outline has been gathered. A glyph
    // without points has nothing to compare, whatever its box says.
    if (strict && ext.any && (ext.x0 < bx0 || ext.y0 < by0 || ext.x1 > bx1 || ext.y1 > by1)) return false;
    *out = ext;
    return true;
}

// ---- CFF structure ----
// The outline parser asserts on malformed CFF structures, so every INDEX and
// DICT it will walk is checked here first, with the same reads.

struct CffIndex {
    // When ok is false the other fields must not be relied on. end is one past the last data byte,
    // which is where the next INDEX of the table begins.
    uint64_t start, end;  // bytes of the whole INDEX inside the table
    uint32_t count, offSize;
    bool ok;
};

// Layout: a 2-byte count, a 1-byte offset size, count + 1 offsets, then the data. Offsets count
// from the byte before the data, so the first is at least 1, and they must not decrease. At 100
// with count 2, size 1 and offsets 1, 4, 9, the data starts at 106 and end is 106 + 9 - 1 = 114.
CffIndex cffIndexAt(const uint8_t* t, uint64_t len, uint64_t at) {
    CffIndex x = {at, at, 0, 0, false};
    if (at + 2 > len) return x;
    x.count = rd16(t + at);
    // An empty INDEX is just its two count bytes, with no offset size or offsets after them.
    if (x.count == 0) {
        x.end = at + 2;
        x.ok = true;
        return x;
    }
    if (at + 3 > len) return x;
    x.offSize = t[at + 2];
    if (x.offSize < 1 || x.offSize > 4) return x;
    uint64_t offs = at + 3;
    if (offs + (uint64_t)(x.count + 1) * x.offSize > len) return x;
    uint64_t prev = 1;
    for (uint32_t i = 0; i <= x.count; i++) {
        uint64_t v = 0;
        for (uint32_t k = 0; k < x.offSize; k++) v = v << 8 | t[offs + (uint64_t)i * x.offSize + k];
        if (v < prev) return x;
        prev = v;
    }
    x.end = offs + (uint64_t)(x.count + 1) * x.offSize + prev - 1;
    x.ok = x.end <= len;
    return x;
}

// Entry i of an INDEX as a byte range.
bool cffIndexEntry(const uint8_t* t, const CffIndex& x, uint32_t i, uint64_t* s, uint64_t* e) {
    if (!x.ok || i >= x.count) return false;
    // base is the byte before the data. For an INDEX at 100 with count 2, size 1 and offsets 1, 4,
    // 9 it is 105, so entry 1 covers 109 up to but not including 114. Offset i + 1 exists for the
    // last entry too, because count + 1 offsets are stored.
    uint64_t offs = x.start + 3, base = offs + (uint64_t)(x.count + 1) * x.offSize - 1;
    uint64_t a = 0, b = 0;
    for (uint32_t k = 0; k < x.offSize; k++) {
        a = a << 8 | t[offs + (uint64_t)i * x.offSize + k];
        b = b << 8 | t[offs + (uint64_t)(i + 1) * x.offSize + k];
    }
    *s = base + a;
    *e = base + b;
    return *e <= x.end;
}

// A zero field means the key was absent, except cstype, which starts at 2, the default type. ok is
// set when the whole byte range was walked without a refusal; the early returns leave it false.
struct CffDict {
    uint32_t charstrings, cstype, fdarray, fdselect, privSize, privOffset, subrs;
    bool ok;
};

// Walks a DICT; integer operands of the operators read later are kept, and a
// real number or an unknown byte where an integer is read refuses it.
CffDict cffDict(const uint8_t* t, uint64_t s, uint64_t e) {
    CffDict d = {};
    d.cstype = 2;
    // Operands come before their operator, so they are collected here until one arrives. Operands
    // past the 48th are still stepped over but not kept.
    int64_t ops[48];
    bool real[48];
    int n = 0;
    uint32_t seen = 0;
    uint64_t at = s;
    while (at < e) {
        uint8_t b0 = t[at];
        if (b0 >= 28) {
            int64_t v = 0;
            bool isReal = false;
            if (b0 == 30) {
                isReal = true;
                at++;
                bool done = false;
                while (at < e && !done) {
                    uint8_t v8 = t[at++];
                    // A real number is packed as 4-bit digits, and a digit of 15 in either half of
                    // a byte ends it. Its value is not needed, only where it stops.
                    done = (v8 & 0xF) == 0xF || (v8 >> 4) == 0xF;
                }
                if (!done) return d;
            } else if (b0 == 28) {
                if (at + 3 > e) return d;
                v = (int16_t)rd16(t + at + 1);
                at += 3;
            } else if (b0 == 29) {
                if (at + 5 > e) return d;
                v = (int32_t)rd32(t + at + 1);
                at += 5;
            } else if (b0 >= 32 && b0 <= 246) {
                // One-byte integers centred on 139: 32 is -107, 139 is 0 and 246 is 107.
                v = b0 - 139;
                at += 1;
            } else if (b0 >= 247 && b0 <= 254) {
                if (at + 2 > e) return d;
                // Two-byte integers continue where the one-byte ones stop: 247 then 0 is 108, 250
                // then 255 is 1131, 251 then 0 is -108 and 254 then 255 is -1131.
                v = b0 <= 250 ? (b0 - 247) * 256 + t[at + 1] + 108 : -(b0 - 251) * 256 - t[at + 1] - 108;
                at += 2;
            } else {
                return d;  // 31 and 255 are not operands here
            }
            if (n < 48) {
                ops[n] = v;
                real[n] = isReal;
                n++;
            }
            continue;
        }
        int op = t[at++];
        if (op == 12) {
            if (at >= e) return d;
            // Byte 12 introduces a two-byte operator. Adding 0x100 keeps those apart from the
            // one-byte operators in the key table below.
            op = 0x100 | t[at++];
        }
        auto intAt = [&](int i, uint32_t* out) {
            // Sizes and offsets must be present, whole, not negative and small enough to stay
            // positive in a signed 32-bit int.
            if (i >= n || real[i] || ops[i] < 0 || ops[i] > 0x3FFFFFFF) return false;
            *out = (uint32_t)ops[i];
            return true;
        };
        // The parser takes the first occurrence of a key.
        bool good = true;
        // The position in this list is also the key's bit in seen, so a repeated key is skipped
        // instead of replacing the first value.
        const int keys[6] = {17, 0x106, 0x124, 0x125, 18, 19};
        for (int k = 0; k < 6; k++) {
            if (op != keys[k] || (seen & (1u << k))) continue;
            seen |= 1u << k;
            if (op == 17) good = intAt(0, &d.charstrings);
            if (op == 0x106) good = intAt(0, &d.cstype);
            if (op == 0x124) good = intAt(0, &d.fdarray);
            if (op == 0x125) good = intAt(0, &d.fdselect);
            // The private DICT has two operands, the size first and the offset second.
            if (op == 18) good = intAt(0, &d.privSize) && intAt(1, &d.privOffset);
            if (op == 19) good = intAt(0, &d.subrs);
        }
        if (!good) return d;
        // An operator uses up its operands; without the reset the next one would read values that
        // belong to this one.
        n = 0;
    }
    d.ok = true;
    return d;
}

// A font DICT's private DICT and its local subroutines.
bool cffPrivateSane(const uint8_t* t, uint64_t len, const CffDict& fd) {
    if (!fd.privSize || !fd.privOffset) return true;
    // The sum is made in 64 bits so that it cannot wrap before it is compared with the table
    // length.
    if ((uint64_t)fd.privOffset + fd.privSize > len) return true;  // the parser sees an empty range
    CffDict p = cffDict(t, fd.privOffset, (uint64_t)fd.privOffset + fd.privSize);
    if (!p.ok) return false;
    if (!p.subrs) return true;
    // The subroutine offset counts from the start of the private DICT, not of the table: a DICT at
    // 1000 with an offset of 40 puts the INDEX at 1040.
    return cffIndexAt(t, len, (uint64_t)fd.privOffset + p.subrs).ok;
}

// Follows the table as the parser does. Byte 2 holds the header size; the name, top DICT, string
// and global subroutine INDEXes then lie back to back, so each can be found only when the one
// before it was valid. The top DICT leads to the glyph outlines and, when there are several font
// DICTs, to the table that assigns one to each glyph.
bool cffSane(const uint8_t* t, uint64_t len, uint32_t numGlyphs) {
    if (len < 4) return false;
    uint64_t at = t[2];
    if (at > len) return false;
    CffIndex names = cffIndexAt(t, len, at);
    if (!names.ok) return false;
    CffIndex tops = cffIndexAt(t, len, names.end);
    if (!tops.ok || tops.count < 1) return false;
    CffIndex strings = cffIndexAt(t, len, tops.end);
    if (!strings.ok) return false;
    CffIndex gsubrs = cffIndexAt(t, len, strings.end);
    if (!gsubrs.ok) return false;
    uint64_t ts, te;
    if (!cffIndexEntry(t, tops, 0, &ts, &te)) return false;
    CffDict top = cffDict(t, ts, te);
    if (!top.ok || !cffPrivateSane(t, len, top)) return false;
    if (top.cstype != 2 || top.charstrings == 0) return true;  // refused by the parser itself
    CffIndex chars = cffIndexAt(t, len, top.charstrings);
    // Glyph numbers are limited by numGlyphs elsewhere, so there must be an outline entry for each
    // of them.
    if (!chars.ok || chars.count < numGlyphs) return false;
    if (top.fdarray) {
        // stbtt_InitFont turns down a font DICT array without a selector itself, so there is
        // nothing more to check.
        if (!top.fdselect) return true;
        CffIndex fds = cffIndexAt(t, len, top.fdarray);
        if (!fds.ok || fds.count == 0) return false;
        for (uint32_t i = 0; i < fds.count; i++) {
            uint64_t s, e;
            if (!cffIndexEntry(t, fds, i, &s, &e)) return false;
            CffDict fd = cffDict(t, s, e);
            if (!fd.ok || !cffPrivateSane(t, len, fd)) return false;
        }
        uint64_t sel = top.fdselect;
        if (sel >= len) return false;
        // Format 0 is one byte per glyph, each naming a font DICT that must exist.
        if (t[sel] == 0) {
            if (sel + 1 + numGlyphs > len) return false;
            for (uint32_t g = 0; g < numGlyphs; g++)
                if (t[sel + 1 + g] >= fds.count) return false;
        } else if (t[sel] == 3) {
            if (sel + 5 > len) return false;
            uint32_t ranges = rd16(t + sel + 1);
            // Format 3 takes a format byte, a 2-byte count, 3 bytes per range and a closing 2-byte
            // glyph number, which is 5 + 3 * ranges bytes. Two ranges take 11.
            if (sel + 5 + 3ull * ranges > len || ranges == 0) return false;
            // The first range must start at glyph 0 and the closing number must reach numGlyphs,
            // so that no glyph falls outside the ranges.
            if (rd16(t + sel + 3) != 0) return false;
            uint32_t prev = 0;
            for (uint32_t i = 0; i < ranges; i++) {
                const uint8_t* r = t + sel + 3 + 3ull * i;
                uint32_t first = rd16(r), fd = r[2];
                if (first < prev || fd >= fds.count) return false;
                prev = first;
            }
            if (rd16(t + sel + 3 + 3ull * ranges) < numGlyphs) return false;
        } else {
            return false;
        }
    }
    return true;
}

// A buffer without data passes only with size 0. The sign is tested before the cast, since a
// negative size would turn into a huge unsigned one.
bool bufInside(const stbtt__buf& b, const uint8_t* base, size_t size) {
    if (!b.data) return b.size == 0;
    return b.data >= base && b.size >= 0 && (size_t)(b.data - base) + (size_t)b.size <= size;
}

// The per-glyph check of a parsed font: outlines of TrueType glyphs are walked;
// CFF reads are bounded by their buffers, and their boxes come from the
// outline itself.
bool fontGlyphSane(const stbtt_fontinfo* info, size_t size, int glyph, bool strict) {
    // glyf is zero when the outlines are CFF. Otherwise size must be the length of the very copy
    // info was parsed from, because the tables are looked up again in it.
    if (!info->glyf) return true;
    const uint8_t* d = info->data;
    size_t start = (size_t)info->fontstart;
    TableRef loca = tableFind(d, size, start, "loca");
    TableRef glyf = tableFind(d, size, start, "glyf");
    Extent e;
    return glyphSane(d, loca, glyf, info->indexToLocFormat, (uint32_t)info->numGlyphs, (uint32_t)glyph, 0, strict,
                     &e);
}

// Parses a kept copy and narrows its CFF buffers to the table's real length.
bool faceInit(stbtt_fontinfo* info, const uint8_t* data, size_t size) {
    // Has to come first: stbtt_InitFont takes no length and trusts the offsets it finds. info then
    // points into data, so data must outlive it.
    if (!fontDataSane(data, size)) return false;
    int off = stbtt_GetFontOffsetForIndex(data, 0);
    if (off < 0 || (size_t)off + 12 > size) return false;
    if (!stbtt_InitFont(info, data, off)) return false;
    if (info->cff.data) {
        TableRef cff = tableFind(data, size, (size_t)off, "CFF ");
        if (!cff.found) return false;
        // stb_truetype does not know the table's length and gives this buffer a nominal one. The
        // other buffers were cut from it during parsing, before this line narrows it, so they are
        // tested against the file separately.
        info->cff.size = (int)cff.length;
        if (!bufInside(info->charstrings, data, size) || !bufInside(info->gsubrs, data, size) ||
            !bufInside(info->subrs, data, size) || !bufInside(info->fontdicts, data, size) ||
            !bufInside(info->fdselect, data, size))
            return false;
    }
    if (info->numGlyphs <= 0) return false;
    return true;
}

// Used as a divisor when scaling. fontDataSane refuses a zero here, so info must come from
// faceInit.
int unitsPerEm(const stbtt_fontinfo* info) { return (int)rd16(info->data + info->head + 18); }

// Kept copies of font files, shared by every font object made from the same
// bytes (a theme builds several sizes of one face, each with the same icon
// font): the copies are only ever read, and one file is kept once.
struct SharedCopy {
    uint8_t* data;
    size_t size;
    int32_t users;
};
SharedCopy g_copies[FONT_SHARED_COPIES];
// Guards the table and its counts. Glyph lookups read the copied bytes without it, which works
// because a copy does not change after faceCopy has filled it.
std::mutex g_copiesLock;

// A copy with a zeroed tail; null when it cannot be made.
uint8_t* faceCopy(const uint8_t* data, size_t size) {
    // Held through the search, the allocation and the insertion, so two threads loading the same
    // file cannot each add a copy of it.
    std::lock_guard<std::mutex> hold(g_copiesLock);
    SharedCopy* empty = nullptr;
    // Free entries may lie between used ones, so the search goes on past the first free one;
    // stopping there could miss an existing copy.
    for (SharedCopy& c : g_copies) {
        if (!c.data) {
            if (!empty) empty = &c;
            continue;
        }
        if (c.size == size && memcmp(c.data, data, size) == 0) {
            c.users++;
            return c.data;
        }
    }
    uint8_t* copy = (uint8_t*)calloc(1, size + FONT_COPY_PAD);
    if (!copy) return nullptr;
    memcpy(copy, data, size);
    // A full table only means this copy is not shared.
    if (empty) *empty = SharedCopy{copy, size, 1};
    return copy;
}

void faceFree(FontFace* face) {
    if (face->data) {
        std::lock_guard<std::mutex> hold(g_copiesLock);
        bool shared = false;
        for (SharedCopy& c : g_copies) {
            // A pointer that is not in the table was made while the table was full. It then
            // belongs to this face alone and is freed after the loop.
            if (c.data != face->data) continue;
            shared = true;
            if (--c.users <= 0) {
                free(c.data);
                c = SharedCopy{};
            }
            break;
        }
        if (!shared) free(face->data);
    }
    // Clears info too, which points into the copy just given up, and makes a second call do
    // nothing. The face must be zeroed before its first use for the same reason.
    memset(face, 0, sizeof(*face));
}

bool faceKeep(FontFace* face, const uint8_t* data, size_t size) {
    // The old copy goes first, so data must not point into it. Parsing runs on the new copy
    // because info keeps pointers, and present is set last so that a failed face is never seen as
    // usable.
    faceFree(face);
    face->data = faceCopy(data, size);
    if (!face->data) return false;
    face->size = size;
    if (!faceInit(&face->info, face->data, size)) {
        faceFree(face);
        return false;
    }
    face->present = 1;
    return true;
}

void exeFolder(char* out, size_t outSize) {
    char link[4096];
    ssize_t n = readlink("/proc/self/exe", link, 4095);
    // The fallback is written first, so the early returns below leave the working folder in out.
    // For /opt/app/bin/tool the result is /opt/app/bin.
    snprintf(out, outSize, ".");
    if (n <= 0) return;
    // readlink does not end its result with a zero; reading at most 4095 bytes leaves room for
    // this one.
    link[n] = 0;
    char* slash = strrchr(link, '/');
    if (!slash || slash == link) return;
    size_t len = (size_t)(slash - link);
    if (len > 1022 || len + 1 > outSize) return;
    memcpy(out, link, len);
    out[len] = 0;
}

bool rangeLookup(const GlyphRange* ranges, int count, int32_t cp, int32_t* slot, int32_t* source) {
    for (int i = 0; i < count; i++) {
        const GlyphRange& r = ranges[i];
        if (cp >= r.first && cp < r.first + r.count) {
            // The slot keeps the distance from the range's first character: U+2010 in a range from
            // 0x2000 whose first slot is 4352 gets slot 4368. source tells which face draws it, 1
            // for the icon font.
            int64_t s = (int64_t)r.firstSlot + (cp - r.first);
            if (s >= FONT_SLOTS) return false;
            *slot = (int32_t)s;
            *source = r.source;
            return true;
        }
    }
    return false;
}

void fontReportMiss(UiFont* font, int32_t cp) {
    // Reports the first miss only, so text that is redrawn each frame cannot flood the log.
    // Building the font again clears the flag.
    if (font->missReported) return;
    font->missReported = 1;
    LOGF(LOG_ERROR, "font: U+%04X has no glyph and no room to rasterize one", (unsigned)cp);
}

// white holds one bit per texel, so its size is worked out here exactly as in pageRowsAlloc; the
// two must stay in step. The reset makes a repeated call harmless.
void pageRowsFree(AtlasRows* p) {
    if (p->coverage) munmap(p->coverage, p->bytes);
    if (p->white) munmap(p->white, (p->bytes + 7) / 8);
    *p = AtlasRows{};
}

// Destroys the texture at once instead of retiring it, so the atlas must not have been drawn from
// in the current frame. Zeroing leaves slots null, which is how fontAltCreate recognises an entry
// it can reuse.
void altRelease(AltAtlas* a) {
    if (a->texture) textureDestroy(a->texture);
    pageRowsFree(&a->page);
    free(a->slots);
    free(a->ranges);
    memset(a, 0, sizeof(*a));
}

// The view gets copies of the numbers but the atlas's own slots, so a glyph added through one view
// is found by the others, while the packing cursor and height have to be stored back and
// refreshed.
void viewFromAlt(FontView* v, AltAtlas* a) {
    v->texture = a->texture;
    v->width = a->width;
    v->height = a->height;
    v->rows = a->page.rows;
    v->em = a->em;
    v->ascent = a->ascent;
    v->descent = a->descent;
    v->lineGap = a->lineGap;
    v->shelfX = a->shelfX;
    v->shelfY = a->shelfY;
    v->rowHeight = a->rowHeight;
    v->slots = a->slots;
    v->ranges = a->ranges;
    v->rangeCount = a->rangeCount;
    v->alt = a;
}

uint64_t currentFrame(const UiFont* font) { return font->renderer ? font->renderer->frameNumber : 0; }

// ---- atlas rows ----

// The fewest rows of the form height >> k that hold need (and the minimum):
// a v coordinate at any such height is the one at the full height times a
// power of two, so every texel is sampled where it was at the full size.
int32_t pageStartRows(int32_t height, int32_t need) {
    if (gFullPages) return height;
    int32_t least = need > FONT_PAGE_MIN_ROWS ? need : FONT_PAGE_MIN_ROWS;
    // Halves while the result is still large enough: from 2048 with a least of 300 it goes to 1024
    // and 512 and stops, since 256 would be too few.
    int32_t rows = height;
    while (rows % 2 == 0 && rows / 2 >= least) rows /= 2;
    return rows;
}

// The coverage is mapped for the atlas's whole height at once: pages the
// glyphs never reach are never touched and cost nothing, and growing the
// texture copies nothing here.
bool pageRowsAlloc(AtlasRows* p, int32_t width, int32_t height, int32_t rows) {
    *p = AtlasRows{};
    p->rows = rows;
    size_t bytes = (size_t)width * (size_t)height;
    // Anonymous mappings read as zero, so rows that no glyph has reached are clear black without
    // being filled.
    void* coverage = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* white = mmap(nullptr, (bytes + 7) / 8, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (coverage != MAP_FAILED && white != MAP_FAILED) {
        p->coverage = (uint8_t*)coverage;
        p->white = (uint8_t*)white;
        p->bytes = bytes;
        return true;
    }
    LOGF(LOG_ERROR, "font: cannot map %zu bytes of atlas coverage: %s", bytes, strerror(errno));
    // Either mapping may have succeeded alone. p gets its pointers only when both did, so the one
    // that worked must be undone here.
    if (coverage != MAP_FAILED) munmap(coverage, bytes);
    if (white != MAP_FAILED) munmap(white, (bytes + 7) / 8);
    return false;
}

// A block as the texture gets it: its coverage, white.
void pageWrite(AtlasRows* p, int32_t width, int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* alpha,
               int32_t stride) {
    if (!p->coverage || !p->white) return;
    for (int32_t row = 0; row < h; row++) {
        size_t at = (size_t)(y + row) * (size_t)width + (size_t)x;
        memcpy(p->coverage + at, alpha + (size_t)row * (size_t)stride, (size_t)w);
        // Marks the whole block, also texels with zero coverage, because the uploaded block is
        // white there too. A texture rebuilt from these rows then has the same texels as the one
        // it replaces.
        for (size_t i = at; i < at + (size_t)w; i++) p->white[i >> 3] |= (uint8_t)(1u << (i & 7));
    }
}

// The texels of the first rows: white or clear black, with their coverage.
uint8_t* pageRgba(const AtlasRows* p, int32_t width, int32_t rows) {
    // Rebuilds the pixels from the two maps. The result comes from malloc: pageGrow frees it after
    // use, and fontBuild hands it to the texture.
    size_t n = (size_t)width * (size_t)rows;
    uint8_t* rgba = (uint8_t*)malloc(n * 4);
    if (!rgba) return nullptr;
    for (size_t i = 0; i < n; i++) {
        uint8_t c = (p->white[i >> 3] >> (i & 7)) & 1 ? 255 : 0;
        rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = c;
        rgba[4 * i + 3] = p->coverage[i];
    }
    return rgba;
}

// Textures a page grew out of stay until their frame is over: quads drawn
// earlier in it sample them.
void fontReap(UiFont* font) {
    uint64_t frame = currentFrame(font);
    int32_t kept = 0;
    for (int32_t i = 0; i < font->retiredCount; i++) {
        // Kept entries move down in their old order, so index 0 stays the oldest, which fontRetire
        // relies on when the list is full.
        if (font->retired[i].frame == frame) font->retired[kept++] = font->retired[i];
        else textureDestroy(font->retired[i].texture);
    }
    font->retiredCount = kept;
}

void fontRetire(UiFont* font, Texture* t) {
    fontReap(font);
    if (font->retiredCount == FONT_RETIRED_MAX) {
        LOGF(LOG_WARN, "font: %d atlas textures replaced in one frame; the oldest goes now", FONT_RETIRED_MAX);
        textureDestroy(font->retired[0].texture);
        memmove(font->retired, font->retired + 1, sizeof(RetiredTexture) * (FONT_RETIRED_MAX - 1));
        font->retiredCount--;
    }
    font->retired[font->retiredCount++] = RetiredTexture{t, currentFrame(font)};
}

// Points at the atlas that owns the texture and rows, the base one or an alternate, so that
// growing changes the owner and not just a view's copy.
struct PageOf {
    Texture** texture;
    AtlasRows* page;
    int32_t width, height;
    GlyphSlot* slots;
    int32_t slotCount;
};

PageOf pageOf(UiFont* font, const FontView* v) {
    AltAtlas* a = v->alt;
    if (a) return {&a->texture, &a->page, a->width, a->height, a->slots, a->slotCapacity};
    return {&font->texture, &font->page, font->width, font->height, font->slots, FONT_SLOTS};
}

// Doubles the view's atlas texture until need rows fit; every glyph keeps its
// texels, and its v coordinates follow the new height exactly.
bool pageGrow(UiFont* font, FontView* v, int32_t need) {
    PageOf o = pageOf(font, v);
    AtlasRows* p = o.page;
    int32_t rows = p->rows;
    while (rows < need && rows * 2 <= o.height) rows *= 2;
    // From 256 rows a need of 300 gives 512. When no doubling within the full height is enough,
    // nothing has been changed yet and the caller reports a miss.
    if (rows < need) return false;
    if (*o.texture) {
        // Without kept coverage the old glyphs could not be drawn into the new texture, so an
        // existing one cannot grow.
        if (!p->coverage) return false;
        uint8_t* rgba = pageRgba(p, o.width, rows);
        Texture* t = rgba ? textureCreate(font->renderer, o.width, rows, rgba, 1) : nullptr;
        free(rgba);
        if (!t) {
            LOGF(LOG_ERROR, "font: cannot grow an atlas texture to %dx%d", o.width, rows);
            return false;
        }
        // Retired rather than destroyed, since quads already queued in this frame still sample it.
        // The new texture exists by now, so a failure above leaves the atlas as it was.
        fontRetire(font, *o.texture);
        *o.texture = t;
    }
    // A texel row stays where it is while the height grows: row 128 of 256 is v 0.5, and after
    // growing to 512 it is 0.5 * 0.5 = 0.25. The factor is a power of two, so the scaling is
    // exact. p->rows must still hold the old height here.
    const float f = (float)p->rows / (float)rows;
    for (int32_t i = 0; i < o.slotCount; i++) {
        GlyphSlot& g = o.slots[i];
        if (!g.present) continue;
        g.uvTop *= f;
        g.uvBottom *= f;
    }
    p->rows = rows;
    v->texture = *o.texture;
    v->rows = rows;
    return true;
}

// The packing cursor lives with the atlas; views carry a copy.
void cursorStore(UiFont* font, const FontView* v) {
    if (v->alt) {
        v->alt->shelfX = v->shelfX;
        v->alt->shelfY = v->shelfY;
        v->alt->rowHeight = v->rowHeight;
    } else {
        font->shelfX = v->shelfX;
        font->shelfY = v->shelfY;
        font->rowHeight = v->rowHeight;
    }
}

// An atlas for another em size, or null for the scaled base raster.
AltAtlas* fontAltCreate(UiFont* font, int target) {
    // Picks a size for the new atlas, makes room in the budget, takes a free table entry and fills
    // it with an empty texture and the character ranges. Glyphs are added later by fontGlyph. On
    // null the caller scales the base raster instead.
    if (!font->renderer || !font->text.present) return nullptr;
    float cell = (float)target * 0.66f + 3.0f;
    int width = font->width / 2 > 1 ? font->width / 2 : 1;
    while (width <= 4095 && cell * 10.0f > (float)width) width *= 2;
    if (width > FONT_ALT_MAX_SIDE) width = FONT_ALT_MAX_SIDE;
    // Sizes the atlas for about 64 glyph cells, with the width grown towards ten cells. An em of
    // 100 gives a cell of 69; in a width of 1024 that is 103 * 69 * 64 / 1024, or 445 rows,
    // rounded up to 448. Half the base height is the lower limit.
    double hRaw = std::ceil((double)(target + 3) * cell * 64.0 / width);
    int height = (int)hRaw;
    height = (height + 63) / 64 * 64;
    int minH = font->height / 2 > 1 ? font->height / 2 : 1;
    if (height < minH) height = minH;
    if (height > FONT_ALT_MAX_SIDE) height = FONT_ALT_MAX_SIDE;
    // Counts the full height even though the texture starts shorter, so later growth cannot break
    // the budget.
    uint64_t cost = (uint64_t)width * height * 4 + FONT_TABLE_BYTES;
    uint64_t frame = currentFrame(font);
    bool room = cost <= FONT_ALT_BUDGET;
    while (room) {
        uint64_t live = 0;
        for (int i = 0; i < font->altCount; i++)
            if (font->alts[i].slots) live += font->alts[i].cost;
        if (live + cost <= FONT_ALT_BUDGET) break;
        int victim = -1;
        for (int i = 0; i < font->altCount; i++) {
            AltAtlas& a = font->alts[i];
            // An atlas used in this frame may have quads waiting to sample it, so it cannot be
            // evicted. Among the others the one used longest ago goes first, one per turn, until
            // the new atlas fits.
            if (!a.slots || a.lastUsed >= frame) continue;
            if (victim < 0 || a.lastUsed < font->alts[victim].lastUsed) victim = i;
        }
        if (victim < 0) {
            room = false;
            break;
        }
        altRelease(&font->alts[victim]);
    }
    if (!room) {
        if (!font->noRoomReported) {
            font->noRoomReported = 1;
            LOGF(LOG_ERROR,
                 "font: no room for an em %.1f atlas (%zu bytes needed, budget %zu, every other size is in use this "
                 "frame); falling back to the base raster",
                 (double)target, (size_t)cost, (size_t)FONT_ALT_BUDGET);
        }
        return nullptr;
    }
    int index = -1;
    for (int i = 0; i < font->altCount; i++)
        if (!font->alts[i].slots) {
            index = i;
            break;
        }
    if (index < 0) {
        if (font->altCount == font->altCapacity) {
            int cap = font->altCapacity ? font->altCapacity * 2 : FONT_ALT_TABLE_FIRST;
            AltAtlas* grown = (AltAtlas*)realloc(font->alts, sizeof(AltAtlas) * (size_t)cap);
            if (!grown) {
                LOGF(LOG_ERROR, "font: cannot grow the alternate atlas table to %d entries", cap);
                return nullptr;
            }
            font->alts = grown;
            font->altCapacity = cap;
        }
        index = font->altCount++;
        // realloc leaves new entries with arbitrary bytes, and altRelease on a failure path below
        // would take those for pointers.
        memset(&font->alts[index], 0, sizeof(AltAtlas));
    }
    AltAtlas* a = &font->alts[index];
    a->slots = (GlyphSlot*)calloc(FONT_SLOTS, sizeof(GlyphSlot));
    a->ranges = (GlyphRange*)calloc(FONT_RANGES, sizeof(GlyphRange));
    if (!a->slots || !a->ranges) {
        LOGF(LOG_ERROR, "font: cannot allocate glyph storage for em %.1f", (double)target);
        altRelease(a);
        return nullptr;
    }
    a->width = width;
    a->height = height;
    a->em = (float)target;
    a->cost = cost;
    a->lastUsed = frame;
    a->slotCapacity = FONT_SLOTS;
    int asc, desc, gap;
    stbtt_GetFontVMetrics(&font->text.info, &asc, &desc, &gap);
    float s = (float)target / (float)unitsPerEm(&font->text.info);
    a->ascent = asc * s;
    a->descent = desc * s;
    a->lineGap = gap * s;
    const int32_t rows = pageStartRows(height, FONT_PAGE_MIN_ROWS);
    if (!pageRowsAlloc(&a->page, width, height, rows)) {
        LOGF(LOG_ERROR, "font: cannot allocate the em %.1f atlas coverage", (double)target);
        altRelease(a);
        return nullptr;
    }
    a->texture = textureCreate(font->renderer, width, rows, nullptr, 1);
    if (!a->texture) {
        LOGF(LOG_ERROR, "font: cannot create the em %.1f atlas texture", (double)target);
        altRelease(a);
        return nullptr;
    }
    // The texture was created without pixels and glyph uploads cover only their own blocks, so the
    // gaps between glyphs must be cleared explicitly.
    uint8_t* zero = (uint8_t*)calloc((size_t)width * rows, 4);
    if (!zero) {
        LOGF(LOG_ERROR, "font: cannot allocate the em %.1f atlas pixels", (double)target);
        altRelease(a);
        return nullptr;
    }
    textureUpdate(a->texture, 0, 0, width, rows, zero, width * 4);
    free(zero);
    int n = 0;
    // The slot numbers are fixed whether or not the icon range is present: 256 + 4096 = 4352, then
    // 4464 after 112 slots and 4624 after 160. Without an icon face its slots are simply left
    // unused.
    if (font->icon.present) a->ranges[n++] = {ICON_FIRST, ICON_COUNT, ICON_FIRST_SLOT, a->em, 1};
    a->ranges[n++] = {0x2000, 112, 4352, a->em, 0};
    a->ranges[n++] = {0x2500, 160, 4464, a->em, 0};
    a->ranges[n++] = {0x0391, 63, 4624, a->em, 0};
    a->rangeCount = n;
    return a;
}

}  // namespace

bool fontDataSane(const uint8_t* data, size_t size) {
    // Must pass before any parser call on the bytes. It checks the directory, the tables the
    // parser reads unasked, the character mappings and the outline tables; single TrueType
    // outlines are checked later, one by one, by fontGlyphSane.
    if (!data || size < FONT_FILE_MIN || size > FONT_FILE_MAX) return false;
    size_t start = 0;
    if (memcmp(data, "ttcf", 4) == 0) {
        if (size < 16 || rd32(data + 8) < 1) return false;
        // A collection stores its font offsets from byte 12, and the first font is used, as in
        // faceInit.
        start = rd32(data + 12);
        if (start + 12 > size) return false;
    }
    uint32_t tag = rd32(data + start);
    if (tag != 0x00010000 && memcmp(data + start, "true", 4) != 0 && memcmp(data + start, "OTTO", 4) != 0 &&
        memcmp(data + start, "typ1", 4) != 0)
        return false;
    uint32_t n = rd16(data + start + 4);
    // tableFind reads all n records without checks, so this must hold before the first lookup.
    if (n == 0 || start + 12 + 16ull * n > size) return false;
    TableRef cmap = tableFind(data, size, start, "cmap");
    TableRef head = tableFind(data, size, start, "head");
    TableRef hhea = tableFind(data, size, start, "hhea");
    TableRef hmtx = tableFind(data, size, start, "hmtx");
    TableRef maxp = tableFind(data, size, start, "maxp");
    // The lengths cover the fields read from here on: up to byte 52 of head, 36 of hhea and 6 of
    // maxp. hmtx depends on a count that is read below.
    if (!inside(cmap, 0, 4) || !inside(head, 0, 54) || !inside(hhea, 0, 36) || !inside(maxp, 0, 6) || !hmtx.found)
        return false;
    if (rd16(data + head.offset + 18) == 0) return false;  // units per em
    int format = (int)rd16(data + head.offset + 50);
    uint32_t glyphs = rd16(data + maxp.offset + 4);
    uint32_t longMetrics = rd16(data + hhea.offset + 34);
    // A long metric takes four bytes. The glyph count may be higher than the number of long
    // metrics.
    if (glyphs == 0 || longMetrics == 0 || hmtx.length < 4ull * longMetrics) return false;
    // Every encoding record and the mapping subtable it names.
    uint32_t records = rd16(data + cmap.offset + 2);
    if (!inside(cmap, 4, 8ull * records)) return false;
    for (uint32_t i = 0; i < records; i++) {
        const uint8_t* rec = data + cmap.offset + 4 + 8 * i;
        uint32_t platform = rd16(rec), encoding = rd16(rec + 2);
        uint64_t sub = rd32(rec + 4);
        if (!inside(cmap, sub, 4)) return false;
        const uint8_t* p = data + cmap.offset + sub;
        uint32_t kind = rd16(p);
        // The parser looks up through the Unicode mappings it picks and
        // stops the program on a format it does not read.
        bool picked = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (picked && kind != 0 && kind != 4 && kind != 6 && kind != 12 && kind != 13) return false;
        if (kind == 0) {
            // Six header bytes and 256 one-byte glyph numbers.
            if (!inside(cmap, sub, 262)) return false;
        } else if (kind == 4) {
            if (!inside(cmap, sub, 14)) return false;
            uint64_t segs2 = rd16(p + 6);
            // The stored count is already doubled. Fourteen header bytes, four arrays of segs2
            // bytes and two bytes of padding make 16 + 4 * segs2: three segments store 6 and need
            // 40 bytes.
            if (!inside(cmap, sub, 16 + 4 * segs2)) return false;
        } else if (kind == 6) {
            if (!inside(cmap, sub, 10)) return false;
            if (!inside(cmap, sub, 10 + 2ull * rd16(p + 8))) return false;
        } else if (kind == 12 || kind == 13) {
            if (!inside(cmap, sub, 16)) return false;
            if (!inside(cmap, sub, 16 + 12ull * rd32(p + 12))) return false;
        }
    }
    TableRef cff = tableFind(data, size, start, "CFF ");
    TableRef glyf = tableFind(data, size, start, "glyf");
    TableRef loca = tableFind(data, size, start, "loca");
    if (glyf.found || loca.found) {
        if (!glyf.found || !loca.found || format > 1) return false;
        // One entry more than there are glyphs, since a glyph's end is the next entry: 100 glyphs
        // need 202 bytes in the short form and 404 in the long one.
        uint64_t need = (uint64_t)(glyphs + 1) * (format ? 4 : 2);
        if (loca.length < need) return false;
        return true;
    }
    if (!cff.found) return false;
    return cffSane(data + cff.offset, cff.length, glyphs);
}

// Takes effect for atlases made after the call; existing ones keep their height.
void fontSetFullPages(int full) { gFullPages = full; }

UiFont* fontNew() {
    UiFont* f = (UiFont*)calloc(1, sizeof(UiFont));
    if (f) f->factor = 1;
    return f;
}

float fontSetUiScale(UiFont* font, float scale) {
    if (!font) return 1;
    // The factor is the inverse of the scale, so 2 gives 0.5; zero, negative and NaN give 1.
    // fontBuild and fontLoadDefault clear the whole object, so this and the line scale have to be
    // set again after them.
    font->factor = scale > 0 ? 1.0f / scale : 1.0f;
    return font->factor;
}

void fontSetLineScale(UiFont* font, float scale) {
    if (font) font->lineScale = scale > 1 ? scale : 1;
}

void fontViewBase(UiFont* font, FontView* v) {
    // Every new base view is a chance to let go of textures retired in earlier frames.
    if (font->retiredCount) fontReap(font);
    v->texture = font->texture;
    v->width = font->width;
    v->height = font->height;
    v->rows = font->page.rows;
    v->em = font->em;
    v->ascent = font->ascent;
    v->descent = font->descent;
    v->lineGap = font->lineGap;
    v->shelfX = font->shelfX;
    v->shelfY = font->shelfY;
    v->rowHeight = font->rowHeight;
    v->slots = font->slots;
    v->ranges = font->ranges;
    v->rangeCount = font->rangeCount;
    v->alt = nullptr;
}

// Brings a view up to date with its own atlas after another view has packed or grown it; it does
// not switch to another size.
void fontViewRefresh(UiFont* font, FontView* v) {
    if (!font || !v) return;
    if (v->alt) viewFromAlt(v, v->alt);
    else fontViewBase(font, v);
}

// Frees what a build made; the object itself stays.
static void fontRelease(UiFont* font) {
    for (int i = 0; i < font->altCount; i++)
        if (font->alts[i].slots || font->alts[i].texture) altRelease(&font->alts[i]);
    free(font->alts);
    font->alts = nullptr;
    font->altCount = font->altCapacity = 0;
    if (font->texture) textureDestroy(font->texture);
    font->texture = nullptr;
    for (int32_t i = 0; i < font->retiredCount; i++) textureDestroy(font->retired[i].texture);
    font->retiredCount = 0;
    pageRowsFree(&font->page);
    faceFree(&font->text);
    faceFree(&font->icon);
}

bool fontBuild(Renderer* renderer, ScratchArena* arena, UiFont* font, const uint8_t* data, size_t size,
               const uint8_t* iconData, float pixelSize, size_t iconSize) {
    if (!font) return false;
    // The object must come from fontNew or be zeroed, since old pointers are released first. On
    // failure it is left without a usable face. The order then is: keep and check the bytes, pack
    // the common characters in arena memory, fill their slots, and make the texture.
    fontRelease(font);
    memset(font, 0, sizeof(*font));
    if (!data || size < FONT_FILE_MIN) return false;
    font->renderer = renderer;
    font->arena = arena;
    // The parser reads through a padded private copy: that is the kept text
    // font when the build succeeds.
    if (!faceKeep(&font->text, data, size)) return false;
    stbtt_fontinfo* info = &font->text.info;
    float em = std::floor(pixelSize + 0.5f);
    // Rounds to whole pixels, 13.4 to 13 and 13.5 to 14. The negated test also sends NaN to the
    // minimum of 4.
    if (!(em >= 4)) em = 4;
    font->em = em;
    float scale = em / (float)unitsPerEm(info);
    int asc, desc, gap;
    stbtt_GetFontVMetrics(info, &asc, &desc, &gap);
    font->ascent = asc * scale;
    font->descent = desc * scale;
    font->lineGap = gap * scale;
    font->width = FONT_ATLAS_SIZE;
    font->height = FONT_ATLAS_SIZE;
    if (!arena) {
        faceFree(&font->text);
        return false;
    }
    // Everything taken from the arena after this mark is scratch; each way out below must rewind
    // to it.
    size_t mark = fixedArenaMark(arena);
    auto* packed = (stbtt_packedchar*)fixedArenaAlloc(arena, PACK_RECORD_BYTES);
    auto* alpha = (uint8_t*)fixedArenaAlloc(arena, (size_t)FONT_ATLAS_SIZE * FONT_ATLAS_SIZE);
    if (!packed || !alpha) {
        fixedArenaRewind(arena, mark);
        faceFree(&font->text);
        return false;
    }
    memset(alpha, 0, (size_t)FONT_ATLAS_SIZE * FONT_ATLAS_SIZE);
    // Every packed glyph is checked before the rasteriser walks it.
    int packCodes[PACKED_COUNT];
    // The order must match the packed records, ASCII first and then the six others, because the
    // slot loop below reads both with the same index.
    for (int i = 0; i < PACK_ASCII_COUNT; i++) packCodes[i] = PACK_FIRST_ASCII + i;
    for (int i = 0; i < 6; i++) packCodes[PACK_ASCII_COUNT + i] = PACK_FINNISH[i];
    for (int cp : packCodes) {
        int glyph = stbtt_FindGlyphIndex(info, cp);
        // Strict, because the packer sizes its bitmaps from the header box. Glyph 0 is accepted: a
        // character the font lacks is packed as the font's missing-glyph shape instead of failing
        // the build.
        if (glyph < 0 || glyph >= info->numGlyphs || !fontGlyphSane(info, font->text.size, glyph, true)) {
            fixedArenaRewind(arena, mark);
            faceFree(&font->text);
            return false;
        }
    }
    bootTraceMark("font:packStart");
    stbtt_pack_context pc;
    bool ok = stbtt_PackBegin(&pc, alpha, FONT_ATLAS_SIZE, FONT_ATLAS_SIZE, FONT_ATLAS_SIZE, 1, nullptr) != 0;
    if (ok) {
        stbtt_PackSetOversampling(&pc, 1, 1);
        stbtt_PackSetSkipMissingCodepoints(&pc, 0);
        stbtt_pack_range ranges[2] = {};
        // STBTT_POINT_SIZE makes the em square em pixels high, which matches the scale used for
        // the line metrics above and for glyphs added later.
        ranges[0].font_size = STBTT_POINT_SIZE(em);
        ranges[0].first_unicode_codepoint_in_range = PACK_FIRST_ASCII;
        ranges[0].num_chars = PACK_ASCII_COUNT;
        ranges[0].chardata_for_range = packed;
        ranges[1].font_size = STBTT_POINT_SIZE(em);
        ranges[1].array_of_unicode_codepoints = const_cast<int*>(PACK_FINNISH);
        ranges[1].num_chars = 6;
        ranges[1].chardata_for_range = packed + PACK_ASCII_COUNT;
        // Gather, pack and render through the checked font info rather than
        // letting the packer parse the bytes again unchecked.
        for (auto& r : ranges)
            for (int j = 0; j < r.num_chars; j++) {
                stbtt_packedchar& c = r.chardata_for_range[j];
                // An empty box marks a record as not packed yet. The arena memory holds arbitrary
                // bytes, and stbtt_PackFontRanges does the same before it gathers.
                c.x0 = c.y0 = c.x1 = c.y1 = 0;
            }
        stbrp_rect rects[PACKED_COUNT];
        int n = stbtt_PackFontRangesGatherRects(&pc, info, ranges, 2, rects);
        // Glyph boxes come from the file: an inverted or oversized one is a
        // damaged font, not something to pack.
        for (int i = 0; i < n && ok; i++)
            ok = rects[i].w >= 0 && rects[i].h >= 0 && rects[i].w <= FONT_ATLAS_SIZE && rects[i].h <= FONT_ATLAS_SIZE;
        if (ok) {
            stbtt_PackFontRangesPackRects(&pc, rects, n);
            // Returns 0 when a rectangle found no place, so a partly packed atlas fails the build.
            ok = stbtt_PackFontRangesRenderIntoRects(&pc, info, ranges, 2, rects) != 0;
        }
        stbtt_PackEnd(&pc);
    }
    if (!ok) {
        fixedArenaRewind(arena, mark);
        faceFree(&font->text);
        return false;
    }
    bootTraceMark("font:packed");
    int bottom = 0;
    for (int i = 0; i < PACKED_COUNT; i++)
        if (packed[i].y1 > bottom) bottom = packed[i].y1;
    // The pack's rows are white with their coverage, a few clear ones below.
    const int whiteRows = bottom + 4 < FONT_ATLAS_SIZE ? bottom + 4 : FONT_ATLAS_SIZE;
    // The texture starts with just enough rows for the pack. v coordinates are therefore divided
    // by rows, not by the full atlas size, and pageGrow rescales them later.
    const int rows = pageStartRows(FONT_ATLAS_SIZE, whiteRows);
    int tallest = 0;
    for (int i = 0; i < PACKED_COUNT; i++) {
        const stbtt_packedchar& p = packed[i];
        GlyphSlot& s = font->slots[packCodes[i]];
        s.uvLeft = p.x0 / (float)FONT_ATLAS_SIZE;
        s.uvTop = p.y0 / (float)rows;
        s.uvRight = p.x1 / (float)FONT_ATLAS_SIZE;
        s.uvBottom = p.y1 / (float)rows;
        s.advance = p.xadvance;
        s.offsetX = p.xoff;
        // stb_truetype measures the offset downwards from the baseline, while bearingY counts
        // upwards: an offset of -10 becomes 10.
        s.bearingY = -p.yoff;
        s.width = (float)(p.x1 - p.x0);
        s.height = (float)(p.y1 - p.y0);
        s.present = 1;
        s.codepoint = packCodes[i];
        if (p.y1 - p.y0 > tallest) tallest = p.y1 - p.y0;
    }
    font->shelfX = 0;
    // Later glyphs start a fresh shelf under the pack. The starting row height covers the tallest
    // packed glyph plus two clear rows.
    font->shelfY = bottom;
    font->rowHeight = tallest + 2;
    // Ranges: Latin-1 (indexed directly), icons, then what room allows.
    font->nextSlot = 256;
    font->ranges[0] = {32, 224, 0, em, 0};
    font->rangeCount = 1;
    if (iconData && iconSize >= FONT_FILE_MIN) {
        font->ranges[font->rangeCount++] = {ICON_FIRST, ICON_COUNT, ICON_FIRST_SLOT, em, 1};
        font->nextSlot = ICON_FIRST_SLOT + ICON_COUNT;
        // The range and its slots are reserved even when the icon font is refused, so the slots of
        // the ranges after it do not depend on the outcome.
        faceKeep(&font->icon, iconData, iconSize);  // a bad icon font only makes icons miss
    }
    // Each limit is the last start from which the ranges still end by slot 8192: 8080 + 112, 7920
    // + 112 + 160 and 8129 + 63. With icons the starts are 4352, 4464 and 4624, without them 256,
    // 368 and 528.
    if (font->rangeCount < FONT_RANGES && font->nextSlot <= 8080) {
        int before = font->rangeCount;
        int oldNext = font->nextSlot;
        font->ranges[font->rangeCount++] = {0x2000, 112, font->nextSlot, em, 0};
        font->nextSlot += 112;
        if (before <= 6 && oldNext <= 7920) {
            font->ranges[font->rangeCount++] = {0x2500, 160, font->nextSlot, em, 0};
            font->nextSlot += 160;
        }
    }
    if (font->rangeCount < FONT_RANGES && font->nextSlot <= 8129) {
        font->ranges[font->rangeCount++] = {0x0391, 63, font->nextSlot, em, 0};
        font->nextSlot += 63;
    }
    // The texture is made from the kept coverage, which later growth copies.
    font->page.rows = rows;
    // Without a renderer, or when the mapping or the texture fails, the build still succeeds:
    // metrics and slots work, there is just no texture.
    if (renderer && pageRowsAlloc(&font->page, FONT_ATLAS_SIZE, FONT_ATLAS_SIZE, rows)) {
        memcpy(font->page.coverage, alpha, (size_t)whiteRows * FONT_ATLAS_SIZE);
        memset(font->page.white, 0xFF, (size_t)whiteRows * FONT_ATLAS_SIZE / 8);
        uint8_t* rgba = pageRgba(&font->page, FONT_ATLAS_SIZE, rows);
        bootTraceMark("font:rgba");
        // The pixels are not freed here, because this call takes them over, unlike textureCreate
        // in pageGrow.
        if (rgba) font->texture = textureCreateOwned(renderer, FONT_ATLAS_SIZE, rows, rgba, 1);
        bootTraceMark("font:texture");
    }
    fixedArenaRewind(arena, mark);
    return true;
}

bool fontBuildText(Renderer* renderer, ScratchArena* arena, UiFont* font, const uint8_t* data, size_t size,
                   float pixelSize) {
    return fontBuild(renderer, arena, font, data, size, nullptr, pixelSize, 0);
}

uint8_t* fontReadFile(ScratchArena* arena, const char* path, size_t* outSize) {
    if (outSize) *outSize = 0;
    if (!path || !path[0]) return nullptr;
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    uint8_t* out = nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    // A failed ftell gives -1 and falls under the minimum. The size is rounded up to 16 for the
    // arena, so 1001 bytes take 1008. The result lives in the arena until the caller rewinds it.
    if (size >= (long)FONT_FILE_MIN && (size_t)size <= FONT_FILE_MAX && arena && fseek(f, 0, SEEK_SET) == 0) {
        uint8_t* block = (uint8_t*)fixedArenaAlloc(arena, ((size_t)size + 15) & ~(size_t)15);
        if (block && fread(block, 1, (size_t)size, f) == (size_t)size) {
            out = block;
            if (outSize) *outSize = (size_t)size;
        }
    }
    fclose(f);
    return out;
}

bool fontLoadFiles(Renderer* renderer, ScratchArena* arena, UiFont* font, const char* path, const char* iconPath,
                   float pixelSize) {
    if (!font || !arena) return false;
    size_t mark = fixedArenaMark(arena);
    size_t size = 0, iconSize = 0;
    uint8_t* data = fontReadFile(arena, path, &size);
    uint8_t* icon = nullptr;
    if (data && iconPath && iconPath[0]) icon = fontReadFile(arena, iconPath, &iconSize);
    bool ok = data && fontBuild(renderer, arena, font, data, size, icon, pixelSize, iconSize);
    // The file bytes can go even after success, because fontBuild has made its own copies of both
    // fonts.
    fixedArenaRewind(arena, mark);
    // The file bytes and the packing scratch are done with: do not keep
    // their pages resident for the rest of the run.
    fixedArenaTrim(arena);
    return ok;
}

bool resourcePathFind(const char* path, char* out, size_t outSize) {
    if (!out || outSize == 0) return false;
    out[0] = 0;
    if (!path) return false;
    char folder[4096];
    exeFolder(folder, sizeof folder);
    // Beside the executable first, the working folder last, so that a folder
    // the program is started from cannot replace the installed fonts; an
    // absolute path is taken as it is.
    const bool absolute = path[0] == '/';
    const char* forms[5][3] = {{folder, "/", path},          {folder, "/../", path},
                               {folder, "/../../talvo/", path}, {folder, "/../talvo/", path},
                               {"", "", path}};
    char candidate[FONT_PATH_MAX];
    for (auto& f : forms) {
        // The first four forms begin with a folder and the last one is the bare path, so an
        // absolute path is tried only there.
        if (absolute && f[0][0]) continue;
        int n = snprintf(candidate, sizeof candidate, "%s%s%s", f[0], f[1], f[2]);
        // A path that was cut short could name a different file, so it is skipped rather than
        // opened.
        if (n < 0 || (size_t)n >= sizeof candidate) continue;
        FILE* fp = fopen(candidate, "rb");
        if (!fp) continue;
        fclose(fp);
        if ((size_t)n >= outSize) continue;
        memcpy(out, candidate, (size_t)n + 1);
        return true;
    }
    return false;
}

bool fontLoadDefault(Renderer* renderer, ScratchArena* arena, UiFont* font, const char* iconPath, float pixelSize) {
    if (!font) return false;
    // Cleared before anything is tried, so when every candidate fails the caller has an empty font
    // and not the previous one.
    fontRelease(font);
    memset(font, 0, sizeof(*font));
    char folder[4096];
    exeFolder(folder, sizeof folder);
    char candidates[6][FONT_PATH_MAX];
    // Tried in order, from folders beside the executable through the working folder to a system
    // font; the first file that also builds wins, so a damaged file just moves the search on.
    snprintf(candidates[0], FONT_PATH_MAX, "%s/themes/default/fonts/Inter-Regular.ttf", folder);
    snprintf(candidates[1], FONT_PATH_MAX, "%s/../themes/default/fonts/Inter-Regular.ttf", folder);
    snprintf(candidates[2], FONT_PATH_MAX, "%s/../talvo/themes/default/fonts/Inter-Regular.ttf", folder);
    snprintf(candidates[3], FONT_PATH_MAX, "%s/../../talvo/themes/default/fonts/Inter-Regular.ttf", folder);
    snprintf(candidates[4], FONT_PATH_MAX, "themes/default/fonts/Inter-Regular.ttf");
    snprintf(candidates[5], FONT_PATH_MAX, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (arena) {
        for (auto& c : candidates) {
            size_t mark = fixedArenaMark(arena);
            size_t size = 0, iconSize = 0;
            uint8_t* data = fontReadFile(arena, c, &size);
            bool ok = false;
            if (data) {
                uint8_t* icon = nullptr;
                if (iconPath && iconPath[0]) icon = fontReadFile(arena, iconPath, &iconSize);
                // Without a usable icon file from the caller, one beside the text font is tried.
                // If that is missing too the font is built without icons.
                if (!icon) {
                    const char* slash = strrchr(c, '/');
                    int dirLen = slash ? (int)(slash - c) : 1;
                    char own[FONT_PATH_MAX];
                    snprintf(own, sizeof own, "%.*s/Phosphor.ttf", dirLen, slash ? c : ".");
                    icon = fontReadFile(arena, own, &iconSize);
                }
                ok = fontBuild(renderer, arena, font, data, size, icon, pixelSize, icon ? iconSize : 0);
            }
            fixedArenaRewind(arena, mark);
            fixedArenaTrim(arena);
            if (ok) return true;
        }
    }
    bool ok = false;
#if FONT_HAVE_EMBEDDED
    // fontBuild needs the arena here as well for packing, so a null arena fails even with built-in
    // bytes.
    ok = fontBuild(renderer, arena, font, FONT_EMBEDDED, FONT_EMBEDDED_SIZE, nullptr, pixelSize, 0);
#endif
    if (ok) {
        LOGF(LOG_ERROR, "font: no external font file found, using the embedded Latin-1 font");
        return true;
    }
    LOGF(LOG_ERROR, "font: no font available, the embedded Latin-1 font failed to load");
    return false;
}

// Selects the atlas for a zoom and returns what the caller must still multiply glyph metrics by.
// With an em of 16 and a zoom of 1.5 the target is 24: an atlas of that size gives 1, while a
// fallback to the base raster gives 1.5.
float fontViewAt(UiFont* font, FontView* view, float zoom) {
    fontViewBase(font, view);
    float z = zoom > 0.0001f ? zoom : 1.0f;
    int target = (int)(font->em * z + 0.5f);
    if (target < 1) target = 1;
    if (target == (int)(font->em + 0.5f)) return 1;
    uint64_t frame = currentFrame(font);
    for (int i = 0; i < font->altCount; i++) {
        AltAtlas& a = font->alts[i];
        if (a.slots && (int)(a.em + 0.5f) == target) {
            // Stamping the frame keeps this atlas from being evicted while quads made from the
            // view are waiting to be drawn.
            a.lastUsed = frame;
            viewFromAlt(view, &a);
            return 1;
        }
    }
    AltAtlas* a = fontAltCreate(font, target);
    if (!a) return z;
    viewFromAlt(view, a);
    return 1;
}

const GlyphSlot* fontGlyph(UiFont* font, FontView* view, int32_t cp) {
    // Returns the slot of a character, rasterising and packing it on first use. The steps are:
    // find the slot, check the outline, draw it into arena memory, trim it, find a place on the
    // current shelf, upload it, then fill the slot. Failures return null and leave the slot not
    // present, so the next call tries again.
    if (!font || !view || !view->slots || cp < 0) return nullptr;
    int32_t slot = -1, source = 0;
    if (cp < 256) {
        slot = cp;
    } else if (!rangeLookup(view->ranges, view->rangeCount, cp, &slot, &source)) {
        fontReportMiss(font, cp);
        return nullptr;
    }
    GlyphSlot* s = &view->slots[slot];
    if (s->present) return s;
    if (!font->text.present) {
        fontReportMiss(font, cp);
        return nullptr;
    }
    FontFace* face = source == 1 ? &font->icon : &font->text;
    if (!face->present) {
        fontReportMiss(font, cp);
        return nullptr;
    }
    const stbtt_fontinfo* info = &face->info;
    int glyph = stbtt_FindGlyphIndex(info, cp);
    // Glyph 0 counts as a miss here, unlike in the initial pack. The check is not strict because
    // the bitmap below is measured from the outline's points, not from the header box.
    if (glyph <= 0 || glyph >= info->numGlyphs || !fontGlyphSane(info, face->size, glyph, false)) {
        fontReportMiss(font, cp);
        return nullptr;
    }
    float scale = view->em / (float)unitsPerEm(info);
    int adv = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(info, glyph, &adv, &lsb);
    // The bitmap is sized from the outline's own points, not from the box a
    // file declares: the rasteriser stops the program on an edge outside it.
    stbtt_vertex* verts = nullptr;
    int nv = stbtt_GetGlyphShape(info, glyph, &verts);
    int bw = 0, bh = 0, xo = 0, yo = 0;
    uint8_t* bitmap = nullptr;
    ScratchArena* arena = font->arena;
    size_t mark = arena ? fixedArenaMark(arena) : 0;
    if (nv > 0 && verts) {
        float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
        for (int i = 0; i < nv; i++) {
            const stbtt_vertex& v = verts[i];
            float xs[3] = {(float)v.x, (float)v.cx, (float)v.cx1}, ys[3] = {(float)v.y, (float)v.cy, (float)v.cy1};
            // How many of the point pairs are in use: a cubic has two control points, a quadratic
            // one, a line or move none. A curve stays inside the hull of its points, so including
            // the control points gives a box that surely holds it.
            int k = v.type == STBTT_vcubic ? 3 : (v.type == STBTT_vcurve ? 2 : 1);
            for (int j = 0; j < k; j++) {
                minX = std::fmin(minX, xs[j]), maxX = std::fmax(maxX, xs[j]);
                minY = std::fmin(minY, ys[j]), maxY = std::fmax(maxY, ys[j]);
            }
        }
        // Font y runs up and bitmap y down, so the top comes from maxY with its sign turned. With
        // a scale of 0.5 and y from -5 to 21 the rows run from -11 to 3, a height of 14. Rounding
        // outwards keeps partly covered pixels.
        int ix0 = (int)std::floor(minX * scale), iy0 = (int)std::floor(-maxY * scale);
        int ix1 = (int)std::ceil(maxX * scale), iy1 = (int)std::ceil(-minY * scale);
        if (ix1 - ix0 > view->width || iy1 - iy0 > view->height) {
            stbtt_FreeShape(info, verts);
            fontReportMiss(font, cp);  // a box no atlas can hold: damaged outline data
            return nullptr;
        }
        bw = ix1 - ix0, bh = iy1 - iy0, xo = ix0, yo = iy0;
        if (bw > 0 && bh > 0 && arena) {
            bitmap = (uint8_t*)fixedArenaAlloc(arena, (size_t)bw * bh);
            if (bitmap) {
                memset(bitmap, 0, (size_t)bw * bh);
                stbtt__bitmap gbm = {bw, bh, bw, bitmap};
                stbtt_Rasterize(&gbm, 0.35f, verts, nv, scale, scale, 0, 0, ix0, iy0, 1, nullptr);
            }
        }
    }
    stbtt_FreeShape(info, verts);
    if (!bitmap) {
        if (arena) fixedArenaRewind(arena, mark);
        // An outline that gave no bitmap is a miss. A glyph with no outline, such as a space, is
        // valid: it gets a slot with an advance and no size, and takes no atlas room.
        if (nv > 0) {
            fontReportMiss(font, cp);
            return nullptr;
        }
        memset(s, 0, sizeof(*s));
        s->advance = adv * scale;
        s->codepoint = cp;
        s->present = 1;
        return s;
    }
    // Trim to the inked box.
    int x0 = bw, y0 = bh, x1 = -1, y1 = -1;
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++)
            if (bitmap[y * bw + x]) {
                if (x < x0) x0 = x;
                if (x > x1) x1 = x;
                if (y < y0) y0 = y;
                if (y > y1) y1 = y;
            }
    // Nothing was inked, so the full box is kept; the empty limits would otherwise give a negative
    // size.
    if (x1 < 0) {
        x0 = y0 = 0;
        x1 = bw - 1;
        y1 = bh - 1;
    }
    int w = x1 - x0 + 1, h = y1 - y0 + 1;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    // The trimmed rows and columns are added to the offsets, so the smaller block is still drawn
    // where the untrimmed one would have been.
    int ox = xo + x0, oy = yo + y0;
    // Another view of this atlas may have packed or grown it since this one
    // was taken.
    fontViewRefresh(font, view);
    int px;
    // Glyphs are placed left to right on a shelf with a clear texel before them. In a width of 512
    // with shelfX 500 a 12-texel glyph gives 513 and opens a new shelf below the tallest glyph of
    // this one.
    if (view->shelfX + w + 1 < view->width) {
        px = view->shelfX + 1;
    } else {
        view->shelfX = 0;
        view->shelfY += view->rowHeight + 1;
        px = 1;
    }
    int py = view->shelfY + 1;
    uint8_t* block = nullptr;
    if (view->shelfY + h + 1 < view->height)
        block = (uint8_t*)fixedArenaAlloc(arena, ((size_t)w * h * 4 + 15) & ~(size_t)15);
    // The texture keeps a clear row under every glyph, as the full-height
    // atlas has.
    if (block && py + h + 1 > view->rows && !pageGrow(font, view, py + h + 1)) block = nullptr;
    if (!block) {
        // Rewinding drops the bitmap and the block together. The cursor is stored even on failure,
        // so a shelf opened above stays open.
        fixedArenaRewind(arena, mark);
        cursorStore(font, view);
        fontReportMiss(font, cp);
        return nullptr;
    }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* o = block + 4 * ((size_t)y * w + x);
            o[0] = o[1] = o[2] = 255;
            o[3] = bitmap[(y + y0) * bw + (x + x0)];
        }
    // The kept coverage must get the glyph along with the texture, because pageGrow rebuilds the
    // texture from it; a glyph missing here would vanish at the next growth.
    pageWrite(pageOf(font, view).page, view->width, px, py, w, h, bitmap + (size_t)y0 * bw + x0, bw);
    if (view->texture) textureUpdate(view->texture, px, py, w, h, block, w * 4);
    fixedArenaRewind(arena, mark);
    s->uvLeft = px / (float)view->width;
    // Read after any growth, so rows is the height the texture has now.
    s->uvTop = py / (float)view->rows;
    s->uvRight = (px + w) / (float)view->width;
    s->uvBottom = (py + h) / (float)view->rows;
    s->offsetX = (float)ox;
    s->bearingY = (float)-oy;
    s->advance = adv * scale;
    s->width = (float)w;
    s->height = (float)h;
    s->codepoint = cp;
    s->present = 1;
    if (h + 2 > view->rowHeight) view->rowHeight = h + 2;
    // Leaves two clear texels between neighbours: a 10-wide glyph at 1 sets shelfX to 12, and the
    // next one starts at 13.
    view->shelfX = px - 1 + w + 2;
    cursorStore(font, view);
    return s;
}

const GlyphSlot* fontBaseGlyph(UiFont* font, int32_t cp) {
    if (!font) return nullptr;
    FontView v;
    // The view may be a temporary: the slot it finds belongs to the font, and fontGlyph stores the
    // packing cursor back there.
    fontViewBase(font, &v);
    const GlyphSlot* g = fontGlyph(font, &v, cp);
    return g;
}

float fontCodepointAdvance(UiFont* font, int32_t cp, float pixelSize) {
    if (!font || !(pixelSize > 0) || font->em <= 0) return 0;
    FontView v;
    // s is 1 when an atlas of that size exists and the zoom when the base raster stands in, so the
    // product is the advance at pixelSize either way. The UI factor then converts it, and an unset
    // factor of 0 counts as 1.
    float s = fontViewAt(font, &v, pixelSize / font->em);
    const GlyphSlot* g = fontGlyph(font, &v, cp);
    if (!g) return 0;
    float factor = font->factor > 0 ? font->factor : 1;
    return g->advance * s * factor;
}

void fontFree(UiFont* font) {
    if (!font) return;
    // Retired textures go at once as well, so no quads that sample this font may still be waiting
    // to be drawn.
    fontRelease(font);
    free(font);
}
