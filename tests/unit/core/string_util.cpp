// Bounded copy, UTF-8 stepping and counting, hexadecimal digits, the search
// fold and the internal clipboard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/string_util.h"
#include "platform_test.h"
#include "test_util.h"

namespace {

TEST(StrCopy, CutsAndReportsFullLength) {
    char out[4];
    EXPECT_EQ(strCopy(out, "abcdef", sizeof out), 6u);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(strCopy(out, "ab", sizeof out), 2u);
    EXPECT_STREQ(out, "ab");
    char untouched[2] = {'q', 0};
    EXPECT_EQ(strCopy(untouched, "abc", 0), 0u);
    EXPECT_EQ(untouched[0], 'q');
    EXPECT_EQ(strCopy(nullptr, "abc", 5), 0u);
}

TEST(StrTrim, BothEndsInPlace) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  matti  ", "matti"},
        {"\t\n\v\f\r matti \r\n", "matti"},
        {"matti virtanen", "matti virtanen"},  // inner blanks stay
        {"   ", ""},
        {"", ""},
        {"\xC3\xA4 ", "\xC3\xA4"},  // bytes above 127 are never white space
        {"\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const Case& c : cases) {
        char text[32];
        strCopy(text, c.in, sizeof text);
        strTrim(text);
        EXPECT_STREQ(text, c.out) << "[" << c.in << "]";
    }
    strTrim(nullptr);
}

TEST(Utf8, DecodeTable) {
    struct Case {
        const char* bytes;
        uint32_t code;
        int advance;
    } cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA4", 0xE4, 2},               // ä
        {"\xE2\x82\xAC", 0x20AC, 3},         // €
        {"\xF0\x9F\x98\x80", 0x1F600, 4},    // emoji
        {"\xC3\x28", 0xC3, 1},               // broken second byte
        {"\xE2\x82", 0xE2, 1},               // cut by the NUL
        {"\x80", 0x80, 1},                   // stray continuation
        {"\xF8\x80", 0xF8, 1},               // no such lead
        {"\xC0\x80", 0, 2},                  // overlong passes unchecked
    };
    for (const Case& c : cases) {
        const char* cursor = c.bytes;
        EXPECT_EQ(utf8Decode(&cursor), c.code) << c.bytes;
        EXPECT_EQ(cursor - c.bytes, c.advance) << c.bytes;
    }
}

TEST(Utf8, NextPrevAndSeqLen) {
    const char* text = "a\xC3\xA4\xE2\x82\xAC";
    EXPECT_EQ(utf8Next(text), text + 1);
    EXPECT_EQ(utf8Next(text + 1), text + 3);
    EXPECT_EQ(utf8Next(text + 3), text + 6);
    EXPECT_EQ(utf8Next(text + 6), text + 6);
    EXPECT_EQ(utf8Prev(text, text + 6), text + 3);
    EXPECT_EQ(utf8Prev(text, text + 3), text + 1);
    EXPECT_EQ(utf8Prev(text, text + 1), text);
    EXPECT_EQ(utf8Prev(text, text), text);
    const char* stray = "\x80\x80";
    EXPECT_EQ(utf8Prev(stray, stray + 2), stray);  // never before the start
    EXPECT_EQ(utf8SeqLen(0x41), 1);
    EXPECT_EQ(utf8SeqLen(0xC3), 2);
    EXPECT_EQ(utf8SeqLen(0xE2), 3);
    EXPECT_EQ(utf8SeqLen(0xF0), 4);
    EXPECT_EQ(utf8SeqLen(0x80), 1);
    EXPECT_EQ(utf8SeqLen(0xFF), 1);
}

TEST(Utf8, CountStopsAtTheEnd) {
    EXPECT_EQ(utf8Count("\xC3\xA4\xC3\xB6\xE2\x82\xAC"), 3);  // äö€
    EXPECT_EQ(utf8Count("ab\xE2"), 3);  // cut three-byte sequence counts once
    EXPECT_EQ(utf8Count(""), 0);
    EXPECT_EQ(utf8Count("\xFF\xFE"), 2);
}

// Every byte: the 22 digit characters map to their values, and the
// neighbours of each range ('/', ':', '@', 'G', '`', 'g') and high bytes
// are no digit.
TEST(HexDigit, EveryByte) {
    const char* digits = "0123456789abcdef";
    for (int b = 0; b < 256; b++) {
        char c = (char)b;
        int want = -1;
        for (int v = 0; v < 16; v++)
            if (c == digits[v] || (v >= 10 && c == digits[v] - 32)) want = v;
        EXPECT_EQ(hexDigitValue(c), want) << b;
    }
}

TEST(FoldUpper, FinnishAndLimits) {
    char out[64];
    EXPECT_EQ(strFoldUpper("hyv\xC3\xA4 p\xC3\xB6yt\xC3\xA4", out, sizeof out), 13);
    EXPECT_STREQ(out, "HYV\xC3\x84 P\xC3\x96YT\xC3\x84");
    strFoldUpper("\xC3\xB7\xC3\xBF\xC3\xA5", out, sizeof out);  // ÷ ÿ å
    EXPECT_STREQ(out, "\xC3\xB7\xC3\xBF\xC3\x85");
    // "aä" into 3 bytes: the letter does not fit whole, so it is left out.
    EXPECT_EQ(strFoldUpper("a\xC3\xA4", out, 3), 1);
    EXPECT_STREQ(out, "A");
    EXPECT_EQ(strFoldUpper("abc", out, 3), 2);
    EXPECT_STREQ(out, "AB");
    EXPECT_EQ(strFoldUpper(nullptr, out, 8), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(strFoldUpper("x", nullptr, 8), 0);
    EXPECT_EQ(strFoldUpper("x", out, 0), 0);
}

TEST(Clipboard, InternalCopyAndSystemOffer) {
    int length = -1;
    clipSetWindow(nullptr);
    clipCopy("hei", 3);
    EXPECT_STREQ(clipInternalText(&length), "hei");
    EXPECT_EQ(length, 3);

    int offers = testPlatformClipboardOffers();
    clipSetWindow((PlatformWindow*)0x1);
    clipCopy("p\xC3\xA4iv\xC3\xA4\xC3\xA4", 9);
    EXPECT_EQ(testPlatformClipboardOffers(), offers + 1);
    EXPECT_STREQ(testPlatformClipboardText(), "p\xC3\xA4iv\xC3\xA4\xC3\xA4");

    // Length 0 empties the internal copy without touching the system one.
    clipCopy("ignored", 0);
    EXPECT_STREQ(clipInternalText(&length), "");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(testPlatformClipboardOffers(), offers + 1);
    clipSetWindow(nullptr);
    clipInternalFree();
}

}  // namespace
