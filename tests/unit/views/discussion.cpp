// The discussion pages' pure rules and widgets: the new-topic checks and
// their order, link targets and the site check, message text layout, the
// relative date, the length counter and the related game's card height.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "catalog/catalog.h"
#include "forum/forum.h"
#include "gpu/renderer.h"
#include "kit_probe.h"
#include "test_util.h"
#include "controls/scroll_area.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui/text.h"
#include "ui_harness.h"
#include "views/discussion.h"
#include "views/kit.h"

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

TEST(DiscussionTopic, ChecksComeInOrderAndCountCodePoints) {
    const std::string ok200 = repeat("ä", 200), over201 = repeat("ä", 201);
    const std::string text10k = repeat("x", 10000), text10k1 = repeat("x", 10001);
    struct Case {
        bool signedIn, feedback, game;
        std::string title, text;
        int32_t want, limit;
    } cases[] = {
        {false, false, false, "", "", 247, 0},
        {true, false, false, "Otsikko", "Viesti", 263, 0},
        {true, true, false, "Otsikko", "Viesti", 0, 0},  // feedback asks for no game
        {true, false, true, " \t\r\n\v\f", "Viesti", 248, 0},
        {true, false, true, ok200, "Viesti", 0, 0},      // 400 bytes, 200 code points
        {true, false, true, over201, "", 249, 200},      // the title before the empty message
        {true, false, true, "Otsikko", "  \n ", 240, 0},
        {true, false, true, "Otsikko", text10k, 0, 0},
        {true, false, true, "Otsikko", text10k1, 250, 10000},
    };
    for (const Case& c : cases) {
        int32_t limit = -1;
        EXPECT_EQ(topicCheck(c.signedIn, c.feedback, c.game, c.title.c_str(), c.text.c_str(), &limit), c.want)
            << c.title.size() << " " << c.text.size();
        EXPECT_EQ(limit, c.limit);
    }
}

TEST(DiscussionLinks, TargetsAndTheSiteCheck) {
    struct Case {
        const char* word;
        bool link;
        const char* target;
    } cases[] = {
        {"www.example.org,", true, "https://www.example.org"},
        {"http://ab", true, "http://ab"},  // 9 bytes
        {"http://a", false, ""},           // 8 bytes
        {"https://x.fi/a).", true, "https://x.fi/a"},
        {"ftp://x.fi/", false, ""},
        {"sana", false, ""},
    };
    for (const Case& c : cases) {
        char out[POST_LINK_MAX];
        EXPECT_EQ(postLinkTarget(c.word, strlen(c.word), out, sizeof out), c.link) << c.word;
        EXPECT_STREQ(out, c.target) << c.word;
    }

    EnvGuard env;
    env.set("RUVVA_SERVICE_ORIGIN", "https://site.example");
    struct Site {
        const char* target;
        bool opens;
    } sites[] = {
        {"https://site.example/keskustelu/5", true},
        {"https://site.example/", true},
        {"https://site.example", false},
        {"https://site.example.evil.net/", false},
        {"https://site.exampl/", false},
        {"http://site.example/", false},
        {"https://evil.net/https://site.example/", false},
    };
    for (const Site& s : sites) EXPECT_EQ(siteLinkAllowed(s.target), s.opens) << s.target;
    env.set("RUVVA_SERVICE_ORIGIN", "http://site.example");
    EXPECT_FALSE(siteLinkAllowed("http://site.example/")) << "only the https site opens";
}

TEST(DiscussionText, LinesParagraphGapsAndLongWords) {
    uitest::Harness h;
    UiFont* face = h.ctx->font;
    ASSERT_NE(face, nullptr);
    float line = textLineHeight(face);
    EXPECT_EQ(postTextDraw(nullptr, face, "", false, 0, 0, 300), 0);
    EXPECT_EQ(postTextDraw(nullptr, face, " \n\t\n\r\n", false, 0, 0, 300), 0) << "blank lines only";
    EXPECT_FLOAT_EQ(postTextDraw(nullptr, face, "yksi", false, 0, 0, 300), line);
    EXPECT_FLOAT_EQ(postTextDraw(nullptr, face, "yksi\n\n \n\nkaksi", false, 0, 0, 300), 2 * line + 0.6f * line);
    EXPECT_FLOAT_EQ(postTextDraw(nullptr, face, "\n\nyksi\n\n", false, 0, 0, 300), line)
        << "blank lines before and after add nothing";
    // Words wrap at the width; the first word of a line never does.
    float word = textWidthStr(face, "sana");
    float space = textWidthStr(face, " ");
    EXPECT_FLOAT_EQ(postTextDraw(nullptr, face, "sana sana sana", false, 0, 0, 2 * word + space + 1), 2 * line);
    EXPECT_FLOAT_EQ(postTextDraw(nullptr, face, "sana sana sana", false, 0, 0, 2 * word + space - 1), 3 * line);
    // A 600-byte word: one line, cut to the width.
    std::string longWord(600, 'w');
    EXPECT_FLOAT_EQ(postTextDraw(nullptr, face, longWord.c_str(), false, 0, 0, 100), line);
    kittest::Probe probe(h.ctx);
    h.frame([&](UiContext* c) {
        themeColorsGet(c);
        postTextDraw(c, face, longWord.c_str(), true, 10, 10, 100);
    });
}

int64_t g_wall = 0;
int64_t wallNow() { return g_wall; }

int64_t localTime(int y, int mo, int d, int hh, int mm) {
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = hh;
    t.tm_min = mm;
    t.tm_isdst = -1;
    return (int64_t)mktime(&t);
}

TEST(DiscussionDates, RelativeTexts) {
    EnvGuard env;
    struct Restore {
        ~Restore() { tzset(); }
    } restore;
    env.set("TZ", "Europe/Helsinki");
    tzset();
    relativeDateSetNow(wallNow);
    g_wall = localTime(2024, 3, 31, 10, 5);  // the spring's daylight-saving Sunday
    struct Case {
        int64_t t;
        const char* want;
    } cases[] = {
        {0, ""},
        {localTime(2024, 3, 31, 0, 0), "Tänään 0:00"},
        {localTime(2024, 3, 30, 23, 59), "Eilen 23:59"},
        {localTime(2024, 1, 2, 8, 7), "2.1. 8:07"},
        {localTime(2023, 12, 31, 23, 0), "31.12.2023"},
    };
    for (const Case& c : cases) {
        char out[48];
        relativeDateText(c.t, out, sizeof out);
        EXPECT_STREQ(out, c.want);
    }
    relativeDateSetNow(nullptr);
}

TEST(DiscussionWidgets, CounterShowsPastEightyPercent) {
    uitest::Harness h;
    h.frame([&](UiContext* c) {
        themeColorsGet(c);
        EXPECT_EQ(charCounterDraw(c, 8000, 10000, true, 500, 0, 22), 500) << "not drawn at 80 %";
        kittest::Probe over(c);
        EXPECT_LT(charCounterDraw(c, 8001, 10000, true, 500, 0, 22), 500);
        EXPECT_EQ(over.quadsOf(g_themeColors.highlight), 0);
        kittest::Probe beyond(c);
        charCounterDraw(c, 10001, 10000, false, 0, 0, 22);
        EXPECT_GT(beyond.quadsOf(g_themeColors.highlight), 0) << "beyond the limit in highlight";
    });
}

TEST(DiscussionWidgets, GameCardGrowsWithItsTitle) {
    uitest::Harness h;
    CatalogGame game = {};
    game.title = "Lyhyt";
    h.frame([&](UiContext* c) {
        themeColorsGet(c);
        EXPECT_FLOAT_EQ(relatedGameCard(c, &game, "Liittyvä peli", nullptr, 0, 0, 300), 104);
        std::string longTitle = repeat("pitkä nimi ", 20);
        game.title = longTitle.c_str();
        EXPECT_GT(relatedGameCard(c, &game, "Liittyvä peli", nullptr, 0, 0, 300), 104);
    });
}

TEST(DiscussionLayout, ColumnWidths) {
    uitest::Harness h(1600, 900);
    struct Case {
        float available;
        float content, main;
        int wide;
    } cases[] = {{1268, 1220, 896, 1}, {907, 859, 859, 0}, {908, 860, 536, 1}};
    for (const Case& cs : cases) {
        h.frame([&](UiContext* c) {
            ScrollState scroll = {};
            ScrollArea area;
            ForumPageLayout L;
            // The scroll area gives the view less the splitter's half grab.
            float grab = c->globals ? fmaxf(c->globals->dock_splitter_grab, c->globals->splitter_width) : 6.0f;
            const float view[4] = {0, 0, cs.available + 0.5f * grab, 800};
            forumPageLayout(&L, &area, c, "t", &scroll, view);
            float available = containerWidth(c);
            forumPageEnd(&L, c, &scroll, 100);
            EXPECT_FLOAT_EQ(available, cs.available);
            EXPECT_FLOAT_EQ(L.contentWidth, cs.content);
            EXPECT_FLOAT_EQ(L.mainWidth, cs.main);
            EXPECT_EQ(L.wide, cs.wide);
        });
    }
}

}  // namespace
