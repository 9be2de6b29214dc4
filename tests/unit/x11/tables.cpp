// The X11 layer's pure tables: XSETTINGS blobs in both byte orders and cut
// short, the TLV_DPI_SCALE text, Latin-1 text of key presses, modifier keys
// and the Latin-1 form of copied text. No X server needed.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/platform_linux_internal.h"

namespace {

struct Blob {
    bool msb;
    std::vector<uint8_t> bytes;
    explicit Blob(bool msbFirst, uint32_t count) : msb(msbFirst) {
        bytes = {(uint8_t)(msb ? 1 : 0), 0, 0, 0};
        u32(7);  // serial
        u32(count);
    }
    void u16(uint32_t v) {
        if (msb) bytes.insert(bytes.end(), {(uint8_t)(v >> 8), (uint8_t)v});
        else bytes.insert(bytes.end(), {(uint8_t)v, (uint8_t)(v >> 8)});
    }
    void u32(uint32_t v) {
        if (msb) bytes.insert(bytes.end(), {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
        else bytes.insert(bytes.end(), {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)});
    }
    void head(uint8_t type, const std::string& name) {
        bytes.push_back(type);
        bytes.push_back(0);
        u16((uint32_t)name.size());
        bytes.insert(bytes.end(), name.begin(), name.end());
        while (bytes.size() % 4) bytes.push_back(0);
        u32(1);  // last-change serial
    }
    void integer(const std::string& name, uint32_t v) {
        head(0, name);
        u32(v);
    }
    void string(const std::string& name, const std::string& v) {
        head(1, name);
        u32((uint32_t)v.size());
        bytes.insert(bytes.end(), v.begin(), v.end());
        while (bytes.size() % 4) bytes.push_back(0);
    }
    void colour(const std::string& name) {
        head(2, name);
        for (int i = 0; i < 8; i++) bytes.push_back(0xFF);
    }
};

float scaleOf(const std::vector<uint8_t>& bytes, int* dpi = nullptr) {
    // A heap copy of exactly the blob's size, so reading past it is caught
    // by the address sanitizer.
    uint8_t* copy = (uint8_t*)malloc(bytes.size() ? bytes.size() : 1);
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    int d = 0;
    float s = xsettingsDpiScale(copy, (long)bytes.size(), &d);
    free(copy);
    if (dpi) *dpi = d;
    return s;
}

TEST(XSettings, DpiInBothByteOrdersAfterOtherSettings) {
    struct Case {
        uint32_t value;
        float scale;
        int dpi;
    } cases[] = {{98304, 1.0f, 96}, {196608, 2.0f, 192}, {147456, 1.5f, 144}, {511, 0, 0}, {512, 1.0f / 96.0f, 1},
                   {0x7fffffffu, 2097152.0f / 96.0f, 2097152}};
    for (bool msb : {false, true})
        for (const Case& c : cases) {
            Blob b(msb, 4);
            b.string("Net/ThemeName", "Adwaita");
            b.colour("Gtk/Colour");
            b.integer("Xft/Hinting", 1);
            b.integer("Xft/DPI", c.value);
            int dpi = -1;
            EXPECT_FLOAT_EQ(scaleOf(b.bytes, &dpi), c.scale) << c.value << " msb " << msb;
            EXPECT_EQ(dpi, c.dpi) << c.value;
        }
}

TEST(XSettings, MalformedBlobsGiveNoScale) {
    Blob good(false, 2);
    good.string("Net/ThemeName", "Adwaita");
    good.integer("Xft/DPI", 196608);
    ASSERT_FLOAT_EQ(scaleOf(good.bytes), 2.0f);
    // Every cut of the blob before its last byte ends the walk inside it.
    for (size_t n = 0; n < good.bytes.size(); n++) {
        std::vector<uint8_t> cut(good.bytes.begin(), good.bytes.begin() + (long)n);
        EXPECT_EQ(scaleOf(cut), 0.0f) << n;
    }
    // A string length far beyond the blob.
    Blob lying(true, 2);
    lying.head(1, "Net/ThemeName");
    lying.u32(0x7FFFFFF0u);
    lying.integer("Xft/DPI", 196608);
    EXPECT_EQ(scaleOf(lying.bytes), 0.0f);
    // A name length beyond the blob.
    Blob name(false, 1);
    name.bytes.insert(name.bytes.end(), {0, 0, 0xFF, 0xFF});
    EXPECT_EQ(scaleOf(name.bytes), 0.0f);
    // An unknown type ends the walk; so does a count of zero.
    Blob unknown(false, 2);
    unknown.head(9, "X");
    unknown.integer("Xft/DPI", 196608);
    EXPECT_EQ(scaleOf(unknown.bytes), 0.0f);
    Blob none(false, 0);
    none.integer("Xft/DPI", 196608);
    EXPECT_EQ(scaleOf(none.bytes), 0.0f);
    // The count stops the walk before a setting that lies past it.
    Blob counted(false, 1);
    counted.integer("Xft/Hinting", 1);
    counted.integer("Xft/DPI", 196608);
    EXPECT_EQ(scaleOf(counted.bytes), 0.0f);
    // Similar names are not the resolution.
    Blob similar(false, 2);
    similar.integer("Xft/DPIX", 196608);
    similar.integer("Xft/dpi", 196608);
    EXPECT_EQ(scaleOf(similar.bytes), 0.0f);
}

TEST(DpiScaleEnv, OnlyPositiveNumbersCount) {
    struct Case {
        const char* text;
        float scale;
    } cases[] = {{"1.5", 1.5f}, {"2", 2.0f}, {"0", 0}, {"-1", 0}, {"abc", 0}, {"", 0}, {"0.25", 0.25f}, {"nan", 0}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(dpiScaleFromEnv(c.text), c.scale) << c.text;
    EXPECT_EQ(dpiScaleFromEnv(nullptr), 0.0f);
}

TEST(KeyText, Latin1BytesBecomeUtf8) {
    struct Case {
        unsigned char byte;
        std::string text;
    } cases[] = {{'a', "a"},      {' ', " "},        {'~', "~"},        {0x7F, ""},       {0x1B, ""},
                 {0x0D, ""},      {0x80, ""},        {0x9F, ""},        {0xA0, "\xC2\xA0"}, {0xE4, "\xC3\xA4"},
                 {0xC4, "\xC3\x84"}, {0xFE, "\xC3\xBE"}, {0xFF, ""}};
    for (const Case& c : cases) {
        char out[3] = {'x', 'x', 'x'};
        int n = x11TextFromLatin1(c.byte, out);
        EXPECT_EQ(std::string(out, (size_t)n), c.text) << (int)c.byte;
        EXPECT_EQ(n, (int)c.text.size());
    }
}

TEST(KeyText, ModifierKeysAndTheirBits) {
    struct Case {
        unsigned long sym;
        uint32_t bit;
    } cases[] = {{XK_Shift_L, 1},   {XK_Shift_R, 1},  {XK_Control_L, 2}, {XK_Control_R, 2}, {XK_Alt_L, 4},
                 {XK_Alt_R, 4},     {XK_Super_L, 8},  {XK_Super_R, 8},   {XK_Caps_Lock, 0}, {XK_Shift_Lock, 0},
                 {XK_Meta_L, 0},    {XK_Meta_R, 0},   {XK_a, 0}};
    for (const Case& c : cases) EXPECT_EQ(x11ModifierBit(c.sym), c.bit) << c.sym;
}

std::string latin1(const std::string& utf8, bool* ok) {
    int n = -1;
    char* out = utf8ToLatin1(utf8.data(), (int)utf8.size(), &n);
    *ok = out != nullptr;
    if (!out) return "";
    std::string s(out, (size_t)n);
    EXPECT_EQ(out[n], 0);
    free(out);
    return s;
}

TEST(CopiedText, Latin1FormOrRefusal) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"abc", true, "abc"},
        {"\xC3\xA4iti", true, "\xE4iti"},
        {"\xC3\x84", true, "\xC4"},
        {"\xE2\x82\xAC", false, ""},            // the euro sign lies outside Latin-1
        {"a\xF0\x9F\x98\x80", false, ""},        // so does an emoji
        {"\xC3", true, ""},                      // a cut sequence ends the text
        {"ab\xE2\x82", true, "ab"},
        {"\xC3x", true, "\xC3x"},                // a bad continuation keeps the lead byte
        {"\x80z", true, "\x80z"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        bool ok = false;
        std::string out = latin1(c.in, &ok);
        EXPECT_EQ(ok, c.ok) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
}

}  // namespace
