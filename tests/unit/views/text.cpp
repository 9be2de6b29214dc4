// The user text table (both columns whole, the same printf conversions in
// each, valid UTF-8, the English fallback, ids out of range) and the status
// toast read back from the presented software frame.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "base/status.h"
#include "platform_test.h"
#include "test_util.h"
#include "ui/context.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"
#include "base/text.h"
#include "views/toast.h"

// Test seam of the table (base/text.cpp): the Finnish entry of this id reads
// as empty; -1 turns it off.
void uiTextTestBlankFinnish(int32_t id);

using uitest::Harness;

namespace {

// The printf conversions of a text in order; false on a "%" that starts none
// of the conversions the table may use.
bool conversions(const char* text, std::vector<std::string>* out) {
    static const char* const kKnown[] = {"%%", "%s", "%d", "%u", "%lld", "%02d", "%02lld", "%.0f"};
    out->clear();
    for (const char* p = text; *p;) {
        if (*p != '%') {
            p++;
            continue;
        }
        size_t best = 0;
        for (const char* known : kKnown) {
            size_t n = strlen(known);
            if (n > best && strncmp(p, known, n) == 0) best = n;
        }
        if (best == 0) return false;
        out->emplace_back(p, best);
        p += best;
    }
    return true;
}

// Strict UTF-8: no stray continuation bytes, no cut, overlong or surrogate
// sequences, nothing above U+10FFFF.
bool validUtf8(const char* text) {
    const unsigned char* p = (const unsigned char*)text;
    while (*p) {
        unsigned char c = *p;
        int extra;
        uint32_t cp, min;
        if (c < 0x80) {
            p++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        for (int i = 1; i <= extra; i++) {
            if ((p[i] & 0xC0) != 0x80) return false;  // the NUL stops here too
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

TEST(ViewsText, CheckersRejectWhatTheTableMustNotHold) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> found;
    } cases[] = {
        {"%lld t %02lld min", true, {"%lld", "%02lld"}},
        {"Puretaan: %d %%", true, {"%d", "%%"}},
        {"(%.0f %s).", true, {"%.0f", "%s"}},
        {"%d:%02d", true, {"%d", "%02d"}},
        {"%u Mt", true, {"%u"}},
        {"plain", true, {}},
        {"%x", false, {}},
        {"%5d", false, {}},
        {"%ld", false, {}},
        {"100%", false, {}},
        {"%.1f", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found;
        EXPECT_EQ(conversions(c.text, &found), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(found, c.found) << c.text;
        }
    }
    EXPECT_TRUE(validUtf8("Päivän peli – Ä…"));
    for (const char* bad : {"\xc3", "a\xe2\x80", "\x80", "\xc0\xaf", "\xed\xa0\x80", "\xf5\x80\x80\x80", "\xff"})
        EXPECT_FALSE(validUtf8(bad)) << bad;
}

TEST(ViewsText, EveryIdHasBothTextsWithTheSameConversions) {
    for (int32_t id = 0; id < UI_TEXT_COUNT; id++) {
        const char* fi = uiTextFinnish(id);
        const char* en = uiTextEnglish(id);
        ASSERT_NE(fi, nullptr) << id;
        ASSERT_NE(en, nullptr) << id;
        EXPECT_NE(fi[0], 0) << "no Finnish text for " << id;
        EXPECT_NE(en[0], 0) << "no English text for " << id;
        EXPECT_TRUE(validUtf8(fi)) << id;
        EXPECT_TRUE(validUtf8(en)) << id;
        std::vector<std::string> fiConv, enConv;
        EXPECT_TRUE(conversions(fi, &fiConv)) << id << ": " << fi;
        EXPECT_TRUE(conversions(en, &enConv)) << id << ": " << en;
        EXPECT_EQ(fiConv, enConv) << id << ": \"" << fi << "\" / \"" << en << "\"";
        // With every Finnish entry present, the Finnish one is what shows.
        EXPECT_EQ(uiText(id), fi) << id;
    }
}

TEST(ViewsText, FinnishTextsAsWritten) {
    struct Case {
        int32_t id;
        const char* text;
    } cases[] = {
        {0, "Kirjasto"},
        {146, "Etusivu"},
        {314, "Etusivu"},
        {107, "Kirjaudu"},
        {113, "Kirjaudu"},
        {444, "Selaa"},
        {478, "Päivän peli"},
        {30, "Ladataan keskusteluja…"},
        {21, "%d–%d pelaajaa"},
        {74, "%lld t %02lld min"},
        {155, "Puretaan Windows-tukea: %d %%"},
        {198, "Tiedosto on liian suuri katsottavaksi (%.0f %s)."},
        {259, "Tänään %d:%02d"},
        {414, "Lataus %u Mt"},
        {159, " – lataus ei etene"},
        {471, " | muutoksia jäi tallentamatta: "},
        {126, "Käyttäjätunnus: enintään 60 merkkiä, kirjaimet, numerot, välilyönti ja merkit _ . - @."},
        {108, "Kirjaudu %s-tunnuksellasi."},
        {116, "Tili toimii myös %s-sivustolla."},
    };
    for (const Case& c : cases) EXPECT_STREQ(uiText(c.id), c.text) << c.id;

    char out[128];
    snprintf(out, sizeof out, uiText(74), 2LL, 5LL);
    EXPECT_STREQ(out, "2 t 05 min");
    snprintf(out, sizeof out, uiText(155), 40);
    EXPECT_STREQ(out, "Puretaan Windows-tukea: 40 %");
    snprintf(out, sizeof out, uiText(198), 12.6, uiText(201));
    EXPECT_STREQ(out, "Tiedosto on liian suuri katsottavaksi (13 kt).");
    snprintf(out, sizeof out, uiTextEnglish(198), 12.6, uiTextEnglish(201));
    EXPECT_STREQ(out, "The file is too large to view (13 kB).");
}

TEST(ViewsText, EmptyFinnishEntryFallsBackToEnglish) {
    uiTextTestBlankFinnish(146);
    EXPECT_STREQ(uiTextFinnish(146), "");
    EXPECT_STREQ(uiText(146), uiTextEnglish(146));
    EXPECT_STREQ(uiText(146), "Home");
    EXPECT_STREQ(uiText(314), "Etusivu");  // the same text under another id stays
    uiTextTestBlankFinnish(-1);
    EXPECT_STREQ(uiText(146), "Etusivu");
}

TEST(ViewsText, IdsOutsideTheTableGiveEmptyTexts) {
    for (int32_t id : {-1, UI_TEXT_COUNT, UI_TEXT_COUNT + 1, INT32_MIN, INT32_MAX}) {
        ASSERT_NE(uiText(id), nullptr) << id;
        EXPECT_STREQ(uiText(id), "") << id;
        EXPECT_STREQ(uiTextFinnish(id), "") << id;
        EXPECT_STREQ(uiTextEnglish(id), "") << id;
    }
    EXPECT_STREQ(uiText(494), "%u / %u Mt");
    EXPECT_STREQ(uiText(UI_TEXT_COUNT - 1), "Lataus ohjattiin osoitteeseen, josta sitä ei hyväksytä.");
}

TEST(ViewsText, StatusLineTakesATableText) {
    uitest::g_now = 7000000000ull;
    clockSetOverride(uitest::fakeNow);
    StderrCapture capture;
    statusSet(uiText(63), "Pelit");
    std::string log = capture.take();
    clockSetOverride(nullptr);
    EXPECT_STREQ(statusLine()->text, "Kirjastoon lisääminen epäonnistui: Pelit");
    EXPECT_EQ(statusLine()->time, 7000000000ll);
    EXPECT_NE(log.find("launcher: Kirjastoon lisääminen epäonnistui: Pelit\n"), std::string::npos) << log;
    statusLine()->text[0] = 0;
}

// ---- the toast ----

constexpr int WINDOW_W = 800, WINDOW_H = 600;
constexpr float PAD_X = 10, PAD_Y = 6;
// The page area the main window hands the toast: right of a 200-unit column,
// under the 64-unit top bar, down to the window's bottom edge.
constexpr float AREA_X = 200, AREA_Y = 64, AREA_W = 600, AREA_H = WINDOW_H - 64;

std::string toastTheme(bool textVariable) {
    std::string t = "[palette]\n";
    if (textVariable) t += "text = \"#FF0000\"\n";
    t += "[window]\nclear = \"#000000\"\n"
         "[label]\ntext = \"#00FF00\"\n"
         "[globals]\npadding = [10, 6]\n"
         "[[skin.rv_toast]]\ntype = \"rounded_rect\"\nw = 1\nh = 1\npaint = \"solid\"\ncolor = \"#0000FF\"\n";
    return t;
}

struct Toast {
    TempDir dir;
    Harness h{WINDOW_W, WINDOW_H};
    explicit Toast(bool textVariable = true) {
        writeFile(dir.file("theme.toml"), toastTheme(textVariable));
        EXPECT_EQ(themeReload(h.ctx, dir.file("theme.toml").c_str()), 1);
        statusLine()->text[0] = 0;
    }
    ~Toast() { statusLine()->text[0] = 0; }
    // One frame with the toast; answers whether a redraw was asked for.
    bool frame() {
        bool redraw = false;
        h.frame([&](UiContext* ctx) {
            statusToastDraw(ctx, AREA_X, AREA_Y, AREA_W, AREA_H);
            redraw = ctx->redraw != 0;
        });
        return redraw;
    }
    uint32_t pixel(float x, float y) {
        int w = 0, hh = 0, n = 0;
        const uint32_t* px = testPlatformShownFrame(&w, &hh, &n);
        int ix = (int)x, iy = (int)y;
        if (!px || ix < 0 || iy < 0 || ix >= w || iy >= hh) return 0xDEADBEEF;
        return px[(size_t)iy * w + ix] & 0xFFFFFF;
    }
    // Where the box must be for the text now on the status line.
    void box(float* x, float* y, float* w, float* hh) {
        UiFont* font = contextFont(h.ctx);
        *w = 4 * PAD_X + textWidthStr(font, statusLine()->text);
        *hh = 2.4f * PAD_Y + fontLineHeight(font);
        *x = AREA_X + (AREA_W - *w) / 2;
        *y = AREA_Y + AREA_H - 3 * PAD_Y - *hh;
    }
    // Pixels in a rectangle whose red, green or blue channel is above 160
    // while the other two stay below 100.
    int count(float x0, float y0, float x1, float y1, int channel) {
        int n = 0;
        for (int y = (int)y0; y < (int)y1; y++)
            for (int x = (int)x0; x < (int)x1; x++) {
                uint32_t v = pixel((float)x, (float)y);
                if (v == 0xDEADBEEF) continue;
                int c[3] = {(int)(v >> 16) & 255, (int)(v >> 8) & 255, (int)v & 255};
                bool others = true;
                for (int i = 0; i < 3; i++)
                    if (i != channel && c[i] >= 100) others = false;
                if (c[channel] > 160 && others) n++;
            }
        return n;
    }
};

constexpr int RED = 0, GREEN = 1, BLUE = 2;

TEST(ViewsTextToast, DrawnCentredOverTheAreaAboveTheBottomEdge) {
    Toast t;
    ASSERT_NE(contextFont(t.h.ctx), nullptr);
    ASSERT_FLOAT_EQ(t.h.ctx->globals->padding[0], PAD_X);
    uitest::g_now = 50000000000ull;
    statusSet("Tallennettu tietokantaan: Pelit");
    EXPECT_TRUE(t.frame());
    float x, y, w, hh;
    t.box(&x, &y, &w, &hh);
    ASSERT_GT(w, 4 * PAD_X + 20);
    float midY = y + hh / 2;
    // The box: its left margin and its corners' neighbourhood inside, nothing
    // outside it.
    EXPECT_EQ(t.pixel(x + 4, midY), 0x0000FFu);
    EXPECT_EQ(t.pixel(x + w - 4, midY), 0x0000FFu);
    EXPECT_EQ(t.pixel(x + w / 2, y + 2), 0x0000FFu);
    EXPECT_EQ(t.pixel(x + w / 2, y + hh - 2), 0x0000FFu);
    EXPECT_EQ(t.pixel(x - 3, midY), 0u);
    EXPECT_EQ(t.pixel(x + w + 3, midY), 0u);
    EXPECT_EQ(t.pixel(x + w / 2, y - 3), 0u);
    EXPECT_EQ(t.pixel(x + w / 2, y + hh + 3), 0u);
    // The text in the theme's text colour, starting 2 x padding in.
    EXPECT_GT(t.count(x + 2 * PAD_X, y, x + w - 2 * PAD_X + 1, y + hh, RED), 20);
    EXPECT_EQ(t.count(x, y, x + 2 * PAD_X - 1, y + hh, RED), 0);
    EXPECT_EQ(t.count(0, 0, WINDOW_W, WINDOW_H, GREEN), 0);
}

TEST(ViewsTextToast, TextColourFallsBackToTheLabelTextColour) {
    Toast t(false);
    uitest::g_now = 50000000000ull;
    statusSet("Poistettu: Peli");
    t.frame();
    float x, y, w, hh;
    t.box(&x, &y, &w, &hh);
    EXPECT_GT(t.count(x, y, x + w, y + hh, GREEN), 20);
    EXPECT_EQ(t.count(0, 0, WINDOW_W, WINDOW_H, RED), 0);
}

TEST(ViewsTextToast, ShownForThreeSecondsThenCleared) {
    Toast t;
    uitest::g_now = 50000000000ull;
    statusSet("Kopioitu leikepöydälle");
    float x, y, w, hh;
    t.box(&x, &y, &w, &hh);
    struct Step {
        uint64_t sinceSet;
        bool shown;
    } steps[] = {{0, true}, {1500000000ull, true}, {3000000000ull, true}, {3000000001ull, false}};
    for (const Step& s : steps) {
        // The harness moves the clock 17 ms before each frame.
        uitest::g_now = 50000000000ull + s.sinceSet - 17000000ull;
        EXPECT_TRUE(t.frame()) << s.sinceSet;
        EXPECT_EQ(statusLine()->text[0] != 0, s.shown) << s.sinceSet;
        EXPECT_EQ(t.pixel(x + 4, y + hh / 2), s.shown ? 0x0000FFu : 0u) << s.sinceSet;
    }
    // Nothing left to show: no box and no more frames asked for.
    EXPECT_FALSE(t.frame());
    EXPECT_EQ(t.count(0, 0, WINDOW_W, WINDOW_H, BLUE), 0);
}

TEST(ViewsTextToast, SecondTextRestartsTheThreeSeconds) {
    Toast t;
    uitest::g_now = 50000000000ull;
    statusSet("Ensimmäinen");
    t.frame();
    uitest::g_now = 52500000000ull;
    statusSet("Toinen");
    uitest::g_now = 55500000000ull - 17000000ull;  // 5.5 s after the first, 3 s after the second
    EXPECT_TRUE(t.frame());
    EXPECT_STREQ(statusLine()->text, "Toinen");
    float x, y, w, hh;
    t.box(&x, &y, &w, &hh);
    EXPECT_EQ(t.pixel(x + 4, y + hh / 2), 0x0000FFu);
    uitest::g_now += 1;
    EXPECT_TRUE(t.frame());
    EXPECT_STREQ(statusLine()->text, "");
}

TEST(ViewsTextToast, EmptyStatusDrawsNothingAndAsksForNothing) {
    Toast t;
    EXPECT_FALSE(t.frame());
    EXPECT_EQ(t.count(0, 0, WINDOW_W, WINDOW_H, BLUE), 0);
    statusToastDraw(nullptr, 0, 0, 100, 100);  // no window: nothing happens
}

}  // namespace
