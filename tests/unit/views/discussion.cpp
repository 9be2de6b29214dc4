// The discussion pages' pure rules and widgets: the new-topic checks and
// their order, link targets and the site check, message text layout, the
// relative date, the length counter, the related game's card height and a
// thread row's columns and badges; and on a scripted window the new-topic
// composer: its game picker's keys and its send button.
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
#include "controls/textarea_model.h"
#include "account/account.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui/text.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/discussion.h"
#include "views/kit.h"
#include "base/text.h"
#include "views_world.h"

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// want is the uiText number of the refusal, or 0 when the topic may be sent. limit is the number
// that a too-long message names: 200 for the title, 10000 for the text, otherwise 0. Several cases
// break more than one rule to pin the order: the first lacks sign-in, game, title and text, and
// still gives 247 for the sign-in.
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
        // Starts at -1, so the comparison with 0 below holds only if topicCheck writes the limit
        // on success and on the other refusals too.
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
        // out is compared after a refusal as well, so postLinkTarget has to leave an empty string
        // there rather than an untouched buffer.
        EXPECT_EQ(postLinkTarget(c.word, strlen(c.word), out, sizeof out), c.link) << c.word;
        EXPECT_STREQ(out, c.target) << c.word;
    }

    EnvGuard env;
    // The site check reads its origin from here. A target must begin with the whole origin and
    // have a slash right after it, so the bare host is refused, and so is a longer host name that
    // merely starts the same way.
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

// A null context makes postTextDraw measure without drawing: it returns the height the text would
// take, which these checks compare in units of the line height.
TEST(DiscussionText, LinesParagraphGapsAndLongWords) {
    uitest::Harness h;
    UiFont* face = h.ctx->font;
    ASSERT_NE(face, nullptr);
    float line = textLineHeight(face);
    EXPECT_EQ(postTextDraw(nullptr, face, "", false, 0, 0, 300), 0);
    EXPECT_EQ(postTextDraw(nullptr, face, " \n\t\n\r\n", false, 0, 0, 300), 0) << "blank lines only";
    EXPECT_FLOAT_EQ(postTextDraw(nullptr, face, "yksi", false, 0, 0, 300), line);
    // The three blank lines between the words, one of them holding a space, collapse into a single
    // gap of 0.6 line: two text lines and one gap make 2.6 lines.
    EXPECT_FLOAT_EQ(postTextDraw(nullptr, face, "yksi\n\n \n\nkaksi", false, 0, 0, 300), 2 * line + 0.6f * line);
    EXPECT_FLOAT_EQ(postTextDraw(nullptr, face, "\n\nyksi\n\n", false, 0, 0, 300), line)
        << "blank lines before and after add nothing";
    // Words wrap at the width; the first word of a line never does.
    float word = textWidthStr(face, "sana");
    float space = textWidthStr(face, " ");
    // One unit more than two words and a space puts two words on the first line and the third on
    // the next. One unit less leaves a single word on each of three lines.
    EXPECT_FLOAT_EQ(postTextDraw(nullptr, face, "sana sana sana", false, 0, 0, 2 * word + space + 1), 2 * line);
    EXPECT_FLOAT_EQ(postTextDraw(nullptr, face, "sana sana sana", false, 0, 0, 2 * word + space - 1), 3 * line);
    // A 600-byte word: one line, cut to the width.
    std::string longWord(600, 'w');
    EXPECT_FLOAT_EQ(postTextDraw(nullptr, face, longWord.c_str(), false, 0, 0, 100), line);
    kittest::Probe probe(h.ctx);
    // The same long word goes through the drawing path with a real context; what is tested here is
    // that it completes.
    h.frame([&](UiContext* c) {
        themeColorsGet(c);
        postTextDraw(c, face, longWord.c_str(), true, 10, 10, 100);
    });
}

// relativeDateSetNow takes a plain function, which can't carry a captured value, so the time that
// wallNow returns sits in this global.
int64_t g_wall = 0;
int64_t wallNow() { return g_wall; }

int64_t localTime(int y, int mo, int d, int hh, int mm) {
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = hh;
    t.tm_min = mm;
    // With -1 mktime works out from the time zone whether daylight saving applies. A fixed 0 would
    // put summer times an hour off.
    t.tm_isdst = -1;
    return (int64_t)mktime(&t);
}

TEST(DiscussionDates, RelativeTexts) {
    EnvGuard env;
    struct Restore {
        ~Restore() { tzset(); }
    } restore;
    env.set("TZ", "Europe/Helsinki");
    // Makes the C library take up the new TZ before localTime builds the times below.
    tzset();
    relativeDateSetNow(wallNow);
    // The clock jumps from 3:00 to 4:00 this day, so 10:05 is 9 hours 5 minutes after midnight.
    // Today and yesterday must therefore be told apart by calendar date, not by counting back
    // hours.
    g_wall = localTime(2024, 3, 31, 10, 5);  // the spring's daylight-saving Sunday
    // The texts get coarser with distance: today and yesterday by word, the same year as day and
    // month with the time, an earlier year as the full date without the time. A time of 0 stands
    // for no date and gives an empty text.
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
    // Takes wallNow out again, so later tests in the same program don't get the frozen time.
    relativeDateSetNow(nullptr);
}

TEST(DiscussionWidgets, CounterShowsPastEightyPercent) {
    uitest::Harness h;
    h.frame([&](UiContext* c) {
        themeColorsGet(c);
        // The result is the x where the counter begins. Getting back the right edge that was
        // passed in, 500, means nothing was drawn, and 8000 of 10000 is exactly 80 %. One
        // character more moves the result to the left.
        EXPECT_EQ(charCounterDraw(c, 8000, 10000, true, 500, 0, 22), 500) << "not drawn at 80 %";
        kittest::Probe over(c);
        EXPECT_LT(charCounterDraw(c, 8001, 10000, true, 500, 0, 22), 500);
        EXPECT_EQ(over.quadsOf(g_themeColors.highlight), 0);
        // A new probe, made just before the call it watches, keeps this count apart from that of
        // the counter within the limit.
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
        // game.title borrows this string's buffer, so the string has to live until the card is
        // drawn. The 104 is the height with a short title; twenty repeats can't fit on one line at
        // 300 wide.
        std::string longTitle = repeat("pitkä nimi ", 20);
        game.title = longTitle.c_str();
        EXPECT_GT(relatedGameCard(c, &game, "Liittyvä peli", nullptr, 0, 0, 300), 104);
    });
}

// The content is 48 narrower than the available width. From a content width of 860 the page is
// wide, and the main column gives up 324 beside it: 1268 gives 1220 and 896, 908 gives 860 and
// 536. At 907 the content is 859, one short, so the main column keeps the full 859.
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
            // Half the grab is added here because the scroll area takes it off again, which leaves
            // cs.available inside.
            const float view[4] = {0, 0, cs.available + 0.5f * grab, 800};
            forumPageLayout(&L, &area, c, "t", &scroll, view);
            // Read between forumPageLayout and forumPageEnd, while the page's own container is the
            // current one.
            float available = containerWidth(c);
            forumPageEnd(&L, c, &scroll, 100);
            // Checks the setup first: if the splitter correction were off, the widths below would
            // be measured from the wrong start.
            EXPECT_FLOAT_EQ(available, cs.available);
            EXPECT_FLOAT_EQ(L.contentWidth, cs.content);
            EXPECT_FLOAT_EQ(L.mainWidth, cs.main);
            EXPECT_EQ(L.wide, cs.wide);
        });
    }
}

}  // namespace

namespace {

// Glyph quads of one colour whose left edge lies in [x0, x1) and top in [y0, y1).
int glyphsIn(const kittest::Probe& p, const float* colour, float x0, float x1, float y0, float y1) {
    int n = 0;
    for (int i = 0; i < p.quads(); i++) {
        // The quad's first vertex stands for the glyph, by colour and by position. A glyph that
        // starts inside the area counts even if its right side reaches past x1.
        const TexVertex* q = p.quad(i);
        if (!kittest::sameColour(&q->r, colour)) continue;
        if (q->x >= x0 && q->x < x1 && q->y >= y0 && q->y < y1) n++;
    }
    return n;
}

// Narrowing the row drops the columns from the right: at 640 both are there, at 600 and 420 only
// the reply count, at 400 neither.
TEST(DiscussionWidgets, ThreadRowColumnsByWidth) {
    uitest::Harness h(1280, 300);
    ForumThreadRow row = {};
    row.id = 5;
    // One-letter title and author stay left of x 40, so glyphs found further right belong to the
    // columns.
    snprintf(row.title, sizeof row.title, "T");
    snprintf(row.author, sizeof row.author, "A");
    snprintf(row.lastAuthor, sizeof row.lastAuthor, "Viimeinen");
    // A date of 0 would give an empty text, and the date's glyphs are counted below.
    row.lastDate = (int64_t)time(nullptr);
    struct Case {
        float w;
        int32_t messages;
        bool lastColumn, replyColumn;
        bool countDim;  // no reply yet: the count in text_dim
    } cases[] = {
        {700, 3, true, true, false},
        {640, 1, true, true, true},
        {600, 2, false, true, false},
        {420, 2, false, true, false},
        {400, 3, false, false, false},
    };
    for (const Case& c : cases) {
        row.messages = c.messages;
        h.frame([&](UiContext* ctx) {
            themeColorsGet(ctx);
            kittest::Probe p(ctx);
            threadRowDraw(ctx, &row, nullptr, 0, 0, c.w, THREAD_ROW_HEIGHT);
            float R = c.w - 12;
            // The last message column: 150 wide at the right, the date on the title line.
            int date = glyphsIn(p, g_themeColors.text, R - 150, R, 0, 34);
            int last = glyphsIn(p, g_themeColors.textDim, R - 150, R - 100, 34, 64);
            // Both counts are needed. At 600 wide the reply digit falls at about x 546, inside the
            // area searched for the date, so date alone is above zero without the column; the
            // dimmed author below it is then missing.
            EXPECT_EQ(date > 0 && last > 0, c.lastColumn) << c.w;
            // The column's 150 and a gap of 12. At 700 wide R goes from 688 to 526, which is the
            // right end of the reply column.
            if (c.lastColumn) R -= 162;
            // The reply column: one digit centred 42 left of its right end.
            const float* countColour = c.countDim ? g_themeColors.textDim : g_themeColors.text;
            // The window reaches 18 to either side of the digit's centre at R - 42, so a count
            // that isn't centred falls outside it.
            int digit = glyphsIn(p, countColour, R - 60, R - 24, 0, 34);
            EXPECT_EQ(digit, c.replyColumn ? 1 : 0) << c.w;
            // Now the column's whole 84 is searched in the normal text colour. That finds the
            // digit and nothing else, or nothing when the count is dimmed.
            if (c.replyColumn)
                EXPECT_EQ(glyphsIn(p, g_themeColors.text, R - 84, R, 0, 34), c.countDim ? 0 : 1) << c.w;
            // Nothing right of the title and author on a narrow row.
            if (!c.replyColumn && !c.lastColumn) {
                EXPECT_EQ(glyphsIn(p, g_themeColors.text, 40, c.w, 0, 64), 0);
                EXPECT_EQ(glyphsIn(p, g_themeColors.textDim, 40, c.w, 0, 64), 0);
            }
        });
    }
}

TEST(DiscussionWidgets, ThreadRowBadgesFollowTheCutTitle) {
    uitest::Harness h(1280, 300);
    ForumThreadRow row = {};
    row.id = 6;
    row.messages = 1;
    std::string longTitle = repeat("Pitkä otsikko ", 20);
    snprintf(row.title, sizeof row.title, "%s", longTitle.c_str());
    snprintf(row.author, sizeof row.author, "A");
    struct Case {
        int32_t pinned, locked;
    } cases[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    for (const Case& c : cases) {
        row.pinned = c.pinned;
        row.locked = c.locked;
        h.frame([&](UiContext* ctx) {
            themeColorsGet(ctx);
            float accentWash[4], dimWash[4];
            memcpy(accentWash, g_themeColors.accent, sizeof accentWash);
            memcpy(dimWash, g_themeColors.textDim, sizeof dimWash);
            // The badges are told apart by their background: accent for pinned and the dim text
            // colour for locked, both at an alpha of 0.18. The probe matches on these exact
            // colours.
            accentWash[3] = dimWash[3] = 0.18f;
            kittest::Probe p(ctx);
            threadRowDraw(ctx, &row, nullptr, 0, 0, 600, THREAD_ROW_HEIGHT);
            kittest::Box pin = p.shapeBox(accentWash), lock = p.shapeBox(dimWash);
            EXPECT_EQ(pin.count > 0, c.pinned != 0);
            EXPECT_EQ(lock.count > 0, c.locked != 0);
            if (c.pinned && c.locked) EXPECT_LT(pin.x1, lock.x0) << "Nostettu first";
            // The title ends 8 before the first badge, and the badges before
            // the reply column (600 wide: it starts at 600 - 12 - 84).
            kittest::Box title;
            for (int i = 0; i < p.quads(); i++) {
                const TexVertex* q = p.quad(i);
                if (kittest::sameColour(&q->r, g_themeColors.text) && q->y < 34 && q->x < 400) {
                    // Vertices 0 and 2 are opposite corners, so adding both takes the whole glyph
                    // into the box and title.x1 is its right edge.
                    title.add(q->x, q->y);
                    title.add(q[2].x, q[2].y);
                }
            }
            ASSERT_GT(title.count, 0);
            // Without badges a point 12 before the reply column takes the badge's place: 504 - 12
            // = 492, so the title must end by 484.5.
            float firstBadge = c.pinned ? pin.x0 : (c.locked ? lock.x0 : 600 - 12 - 96);
            // The gap is 8, with half a unit of tolerance for rounding.
            EXPECT_LE(title.x1, firstBadge - 7.5f);
            if (c.pinned || c.locked) {
                // The title is cut at a glyph boundary, so it may stop somewhat short of the gap,
                // here by up to 30.
                EXPECT_GE(title.x1, firstBadge - 8 - 30) << "the title uses the room it has";
                EXPECT_LE(std::max(pin.x1, lock.x1), 600 - 12 - 84 + 0.5f);
            }
        });
    }
}

// The new-topic composer on page 3 of a scripted window, signed in, over a
// catalogue of eight games.
struct Composer : ::testing::Test {
    uitest::Harness h{1280, 800};
    viewtest::World world;
    // The page fills the window below a top band of 90: 90 + 710 is the harness height of 800.
    const float view[4] = {0, 90, 1280, 710};
    void SetUp() override {
        launcherAppInit(&g_launcher);
        // g_forum, g_account and g_launcher are globals shared by the tests in this program, so a
        // draft or session left by an earlier test is cleared before this one opens its own.
        forumFree(&g_forum);
        memset(&g_account, 0, sizeof g_account);
        // Without this topicCheck would stop at its first rule, the sign-in, and the later
        // refusals couldn't be reached.
        g_account.loggedIn = 1;
        ASSERT_TRUE(world.catalog({{1, "Silta 1"}, {2, "Muu peli"}, {3, "Silta 3"}, {4, "Silta 4"}, {5, "Silta 5"},
                                   {6, "Silta 6"}, {7, "Silta 7"}, {8, "Silta 8"}}));
        newTopicOpen(h.ctx, 0);
        ASSERT_EQ(g_forum.topic.open, 1);
        // The click helpers take their positions from searchRect and the editor's model, so a
        // frame has to be laid out before the first click.
        frame();
    }
    void TearDown() override {
        forumFree(&g_forum);
        launcherAppFree(&g_launcher);
        memset(&g_account, 0, sizeof g_account);
    }
    void frame() {
        h.frame([&](UiContext* c) {
            themeColorsGet(c);
            discussionPage(c, &g_launcher, view);
        });
    }
    // Down and up get a frame each, so pressing the same key twice reaches the page as two
    // separate presses.
    void press(uint32_t key) {
        h.key(PLATFORM_EVENT_KEY_DOWN, key);
        frame();
        h.key(PLATFORM_EVENT_KEY_UP, key);
        frame();
    }
    void type(const char* text) {
        h.text(text);
        frame();
    }
    void click(float x, float y) {
        kittest::clickAt(h, (int)x, (int)y, [&](UiContext* c) {
            themeColorsGet(c);
            discussionPage(c, &g_launcher, view);
        });
    }
    void clickSearch() {
        const float* r = g_forum.topic.searchRect;
        // searchRect is x, y, width and height: the click lands 20 inside the left edge, at half
        // height.
        click(r[0] + 20, r[1] + r[3] / 2);
    }
    // forumEditorCopy hands over an allocated copy that the caller frees. A null copy reads as an
    // empty text.
    std::string editorText() {
        char* t = forumEditorCopy(&g_forum.topic.editor);
        std::string out = t ? t : "";
        free(t);
        return out;
    }
    // The send button: 140 wide, ending at the text area's right edge, 272
    // below the text area's top.
    void clickSend() {
        const EditModel* m = g_forum.topic.editor.model;
        ASSERT_NE(m, nullptr);
        float pad = h.ctx->globals ? h.ctx->globals->textbox_pad_x : 6, padY = h.ctx->globals ? h.ctx->globals->textbox_pad_y : 4;
        // The model gives the area inside the padding. Adding the padding on the right and taking
        // it off at the top gives the box's outer corner, from which the buttons are measured.
        float right = m->contentX + m->contentWidth + pad, top = m->contentY - padY;
        // 70 is half of the button's 140, and 20 reaches down into it from its top.
        click(right - 70, top + 272 + 20);
    }
    void clickText() {
        const EditModel* m = g_forum.topic.editor.model;
        ASSERT_NE(m, nullptr);
        click(m->contentX + 10, m->contentY + 10);
    }
};

TEST_F(Composer, PickerKeysWrapPickAndClear) {
    ForumNewTopic* t = &g_forum.topic;
    clickSearch();
    type("silta");
    EXPECT_EQ(t->listOpen, 1);
    EXPECT_EQ(t->listRow, 0) << "the first match highlighted";
    int32_t matches[GAME_PICKER_MATCHES];
    // Seven titles contain the word, whatever its case, but the list stops at six: ids 1, 3, 4, 5,
    // 6 and 7. Game 8 is left out and row 5 is the last.
    ASSERT_EQ(gamePickerMatch(t->search, matches), 6) << "the first six in catalogue order";
    EXPECT_EQ(g_catalog.live.games[matches[5]].id, 7);
    press(KEY_UP);
    EXPECT_EQ(t->listRow, 5) << "Up on the first goes to the last";
    press(KEY_DOWN);
    EXPECT_EQ(t->listRow, 0) << "Down on the last goes to the first";
    press(KEY_DOWN);
    press(KEY_DOWN);
    EXPECT_EQ(t->listRow, 2);
    EXPECT_STREQ(t->search, "silta") << "the keys moved the highlight, not the caret's text";

    // Row 2 is the third match, id 4, because game 2 doesn't match and is skipped.
    press(KEY_RETURN);
    EXPECT_EQ(t->gameId, 4) << "Enter picks the highlighted match";
    EXPECT_EQ(t->listOpen, 0);
    EXPECT_STREQ(t->search, "");
    // Typed without a click, so the text lands wherever picking the game left the focus.
    type("Otsikko");
    EXPECT_STREQ(t->title, "Otsikko") << "the focus went to the title box";
    EXPECT_STREQ(t->search, "");

    // Escape in a box with text empties it and keeps the focus there.
    clickSearch();
    type("muu");
    EXPECT_EQ(t->listOpen, 1);
    press(KEY_ESCAPE);
    EXPECT_STREQ(t->search, "");
    EXPECT_EQ(t->listOpen, 0);
    // Again no click: the letters reach the search box only if Escape kept the focus there, and
    // typing opens the list anew.
    type("si");
    EXPECT_STREQ(t->search, "si");
    EXPECT_EQ(t->listOpen, 1);
    EXPECT_EQ(t->gameId, 4) << "the chosen game stays until another is picked";
    // Tab closes the list; the text stays.
    press(KEY_TAB);
    EXPECT_EQ(t->listOpen, 0);
    EXPECT_STREQ(t->search, "si");
}

TEST_F(Composer, SendRefusesInOrderAndKeepsTheText) {
    ForumNewTopic* t = &g_forum.topic;
    clickText();
    type("Viesti ensin");
    EXPECT_EQ(t->textLength, 12);
    clickSend();
    EXPECT_STREQ(t->error, uiText(263)) << "a game discussion asks for its game first";
    // With no request set, the refusal came before anything was sent.
    EXPECT_EQ(t->request, nullptr);
    EXPECT_EQ(editorText(), "Viesti ensin") << "a refusal keeps the text";

    clickSearch();
    // A single title matches, game 2, and the first match is highlighted at once, so Enter picks
    // it without arrow keys.
    type("muu");
    press(KEY_RETURN);
    ASSERT_EQ(t->gameId, 2);
    clickSend();
    EXPECT_STREQ(t->error, uiText(248)) << "then the title";
    // Picking again puts the focus into the title box.
    clickSearch();
    type("muu");
    press(KEY_RETURN);
    // Twenty times ten and one more make 201 code points, 402 bytes. The title box has to accept
    // the one over the limit, since it is the send check that refuses it.
    for (int i = 0; i < 20; i++) type(repeat("ä", 10).c_str());
    type("ä");
    ASSERT_EQ(forumCodePoints(t->title), 201);
    clickSend();
    char want[160];
    // The refusal text has a place for a number, filled with the same 200 that topicCheck reports
    // as the limit.
    snprintf(want, sizeof want, uiText(249), 200);
    EXPECT_STREQ(t->error, want);
    EXPECT_EQ(editorText(), "Viesti ensin");
    EXPECT_EQ(t->request, nullptr);
}

TEST_F(Composer, CancelEmptiesTheDraftAndCloses) {
    ForumNewTopic* t = &g_forum.topic;
    clickText();
    type("Luonnos");
    clickSearch();
    type("muu");
    press(KEY_RETURN);
    type("Otsikko");
    // Makes sure there is a draft to lose; otherwise the empty fields below would prove nothing.
    ASSERT_STREQ(t->title, "Otsikko");
    const EditModel* m = t->editor.model;
    float padY = h.ctx->globals ? h.ctx->globals->textbox_pad_y : 4;
    float pad = h.ctx->globals ? h.ctx->globals->textbox_pad_x : 6;
    float right = m->contentX + m->contentWidth + pad, top = m->contentY - padY;
    // 218 left of the right edge: past the send button's 140 and the gap of 8, then 70 into this
    // button, in the same row as clickSend's target.
    click(right - 140 - 8 - 70, top + 272 + 20);  // "Peruuta", 8 left of "Lähetä"
    EXPECT_EQ(t->open, 0);
    EXPECT_STREQ(t->title, "");
    EXPECT_EQ(t->textLength, 0);
    // Read after the page has closed; the helper turns a missing editor text into an empty one.
    EXPECT_EQ(editorText(), "");
    EXPECT_STREQ(t->error, "");
}

}  // namespace
