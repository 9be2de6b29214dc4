// The profile record without a service: reading profile documents, the
// comment dates in local time, the check every opened address passes, and
// what the page draws for a few profiles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "account/account.h"
#include "base/json.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "gpu/renderer.h"
#include "kit_probe.h"
#include "test_util.h"
#include "ui_harness.h"
#include "views/kit.h"
#include "views/profile.h"

namespace {

// Each test pushes JSON text through Doc into profileRead or profileApply, then compares fields of
// a ProfileView or counts what one drawn frame contains. Doc owns the arena handed to the parser,
// so a parsed value must not be used after its Doc is gone. The drawing tests share one Doc and
// one view per test through ProfilePageDraw, and put the view into the wanted state before calling
// draw(). The time zone and the clock are process-wide, so Zone puts back the old zone and the
// waiting test removes its clock override at the end.
struct Doc {
    Arena* arena = arenaCreate(1 << 16);
    ~Doc() { arenaFree(arena); }
    const JsonValue* parse(const std::string& text) {
        char error[JSON_ERROR_MAX];
        const JsonValue* v = jsonParse(arena, text.data(), text.size(), error);
        // A failed parse is reported with the parser's message but does not stop the test; the
        // caller then gets null.
        EXPECT_NE(v, nullptr) << error;
        return v;
    }
};

// The local time zone for one test.
struct Zone {
    std::string old;
    bool had = false;
    explicit Zone(const char* tz) {
        const char* now = getenv("TZ");
        // Unset and empty are kept apart, since an empty TZ is a setting of its own and must not
        // be restored as unset.
        had = now != nullptr;
        // The text is copied because the pointer from getenv may go stale once setenv changes the
        // variable.
        if (had) old = now;
        setenv("TZ", tz, 1);
        // localtime_r is not required to look at TZ again by itself, so the change is made
        // effective here and again after the restore.
        tzset();
    }
    ~Zone() {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

std::unique_ptr<ProfileView> freshView() {
    auto view = std::make_unique<ProfileView>();
    profileViewInit(view.get(), "");
    return view;
}

}  // namespace

TEST(ProfileRead, FieldsOfTheDocument) {
    Doc doc;
    auto view = freshView();
    // Longer than the name field, so the read has to cut it and still leave room for the
    // terminating zero.
    std::string longName(200, 'n');
    profileRead(view.get(), doc.parse(R"({"name":")" + longName + R"(","login":"maija","avatar_url":7,)"
                                      R"("top_class":"Velho","town":"Oulu","url":"https://a/u","edit_url":"https://a/e",)"
                                      R"("joined":2019.9,"level":-3.5,"xp":1e12,"xp_next":-1e12,"topics":"4",)"
                                      R"("replies":null,"story":"Tarina","traits":["x"],"level":99})"));
    EXPECT_EQ(strlen(view->name), sizeof view->name - 1) << "cut to the field";
    EXPECT_STREQ(view->login, "maija");
    EXPECT_STREQ(view->avatarUrl, "") << "a number is no text";
    EXPECT_STREQ(view->topClass, "Velho");
    EXPECT_STREQ(view->town, "Oulu");
    EXPECT_STREQ(view->url, "https://a/u");
    EXPECT_STREQ(view->editUrl, "https://a/e");
    EXPECT_EQ(view->joined, 2019);
    EXPECT_EQ(view->level, -3) << "the first member of a name counts, truncated toward zero";
    // 1e12 does not fit an int and is held at the nearest limit, here and at the negative end
    // below.
    EXPECT_EQ(view->xp, 2147483647);
    // Written as a subtraction because 2147483648 is no int literal, so negating it would give a
    // wider type.
    EXPECT_EQ(view->xpNext, -2147483647 - 1);
    // Numbers in quotes are not converted: "4" reads as 0, just as null does for the replies.
    EXPECT_EQ(view->topics, 0);
    EXPECT_EQ(view->replies, 0);
    EXPECT_STREQ(view->story, "Tarina");
    EXPECT_STREQ(view->traits, "");

    // Not an object: empty texts and zeros.
    profileRead(view.get(), doc.parse(R"([{"name":"x","level":1}])"));
    // The view still held the values of the first read, so these checks also show that a read
    // clears old fields instead of leaving them.
    EXPECT_STREQ(view->name, "");
    EXPECT_EQ(view->level, 0);
    EXPECT_EQ(view->projectCount, 0);
}

TEST(ProfileRead, ProjectsAndCommentsTakeTheFirstFiftySlots) {
    Doc doc;
    auto view = freshView();
    std::string comments = "[";
    // The ids run from 1 to 60 in order, so slot 49 holding id 50 shows that the first comments
    // are kept and the later ones dropped.
    for (int i = 0; i < 60; i++) comments += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i + 1) + "}";
    comments += "]";
    std::string text = R"({"level":1,"projects":[{"id":3,"year":1997,"title":"Peli","url":"https://a/p"},"x",null],)"
                       R"("comments":)" + comments + "}";
    profileRead(view.get(), doc.parse(text));
    // An assertion, because the lines below index the slots.
    ASSERT_EQ(view->projectCount, 3) << "elements that are no objects still take a slot";
    EXPECT_EQ(view->projects[0].year, 1997);
    EXPECT_STREQ(view->projects[0].title, "Peli");
    EXPECT_EQ(view->projects[1].id, 0);
    EXPECT_STREQ(view->projects[2].title, "");
    EXPECT_EQ(view->commentCount, PROFILE_COMMENTS_MAX);
    EXPECT_EQ(view->comments[49].id, 50);

    // Stale layout values are planted here; the next read must zero both the width and the height,
    // or new texts would be drawn with the old measurements.
    view->commentLayoutWidth = 300;
    view->comments[0].height = 99;
    profileRead(view.get(), doc.parse(R"({"level":1,"comments":[5,{"id":8,"user_id":4,"can_remove":1,)"
                                      R"("author":"Kalle","text":"Hei","url":"https://a/c"},{"can_remove":true}]})"));
    ASSERT_EQ(view->commentCount, 3);
    EXPECT_EQ(view->comments[0].id, 0);
    EXPECT_STREQ(view->comments[0].author, "") << "a number takes a slot with empty texts";
    EXPECT_EQ(view->comments[0].height, 0.0f);
    EXPECT_EQ(view->comments[1].canRemove, 0) << "only true counts";
    EXPECT_EQ(view->comments[1].userId, 4);
    EXPECT_STREQ(view->comments[1].text, "Hei");
    EXPECT_EQ(view->comments[2].canRemove, 1);
    EXPECT_EQ(view->commentLayoutWidth, 0.0f) << "the comments are measured again";
}

TEST(ProfileRead, CommentDatesInLocalTime) {
    struct Case {
        const char* zone;
        const char* iso;
        const char* shown;
    };
    // A time without a zone is taken as UTC, then shifted: 07:08 becomes 10:08 in Helsinki at +3.
    // Day, month and hour have no leading zero, minutes do, and seconds are dropped. In October
    // 00:30 UTC at +3 and 01:30 UTC at +2 both show 3:30.
    const Case cases[] = {
        {"UTC", "2024-05-06T07:08:09", "6.5.2024 7:08"},
        {"UTC", "2024-12-31T23:59:59Z", "31.12.2024 23:59"},
        {"Europe/Helsinki", "2024-05-06T07:08:09", "6.5.2024 10:08"},          // summer time, +3
        {"Europe/Helsinki", "2024-01-15T22:30:00", "16.1.2024 0:30"},          // winter time, over midnight
        {"Europe/Helsinki", "2024-03-31T00:59:59", "31.3.2024 2:59"},          // before the clocks go forward
        {"Europe/Helsinki", "2024-03-31T01:00:00", "31.3.2024 4:00"},
        {"Europe/Helsinki", "2024-10-27T00:30:00", "27.10.2024 3:30"},         // the hour that comes twice
        {"Europe/Helsinki", "2024-10-27T01:30:00", "27.10.2024 3:30"},
        {"UTC", "2024-13-01T00:00:00", ""},
        {"UTC", "1970-01-01T00:00:00", ""},                                    // the zero time shows nothing
        {"UTC", "eilen", ""},
    };
    Doc doc;
    auto view = freshView();
    for (const Case& c : cases) {
        // Must be alive while profileRead runs, since the date text is made during the read. It
        // ends with each round, so every case starts from the original zone.
        Zone zone(c.zone);
        profileRead(view.get(), doc.parse(std::string(R"({"level":1,"comments":[{"date":")") + c.iso + R"("}]})"));
        EXPECT_STREQ(view->comments[0].date, c.shown) << c.iso << " in " << c.zone;
    }
}

TEST(SiteAddress, OnlyTheSitesOwnAddresses) {
    EnvGuard env;
    env.set("RUVVA_SERVICE_ORIGIN", "https://site.example");
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://site.example/", true},
        {"https://site.example/jasen/maija/", true},
        {"HTTPS://Site.Example/jasen/", true},
        {"https://site.example", false},                 // no "/" after the host
        {"https://site.example.evil.net/", false},
        {"https://site.example@evil.net/", false},
        {"https://site.example:8443/", false},
        {"http://site.example/", false},
        {"https://evil.net/https://site.example/", false},
        {"https://site.examplex/", false},
        {"https://site.example?x=/", false},
        {"javascript:alert(1)//site.example/", false},
        {"site.example/", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(siteAddressAllowed(c.address), c.allowed) << (c.address ? c.address : "null");
    // Changing the origin in mid-test also shows that the check follows the current setting. The
    // port belongs to the origin: 80801 starts with 8080, but a "1" follows where "/" is needed.
    env.set("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:8080");
    EXPECT_TRUE(siteAddressAllowed("http://127.0.0.1:8080/u/1"));
    EXPECT_FALSE(siteAddressAllowed("http://127.0.0.1/u/1"));
    EXPECT_FALSE(siteAddressAllowed("http://127.0.0.1:80801/u/1"));
}

// The font sets go before the window's renderer.
struct Window : uitest::Harness {
    using Harness::Harness;
    // A derived destructor's body runs before the base destructor, which gives the order needed
    // here.
    ~Window() { fontSetFreeAll(); }
};

// What the page draws, through the renderer's vertex streams.
class ProfilePageDraw : public ::testing::Test {
protected:
    Doc doc;
    std::unique_ptr<ProfileView> view = freshView();

    // One frame of the page in a window of width w; the probe of its drawing.
    template <typename F>
    void draw(Window& h, int page, F check) {
        h.frame([&](UiContext* ctx) {
            themeColorsGet(ctx);
            fontSetFor(ctx);
            // Made after the theme and fonts are ready and just before the page draws; the check
            // runs before the frame ends, while the streams still hold the drawing.
            kittest::Probe probe(ctx);
            // The top of 64 is taken off the height, so the page reaches the bottom of the view:
            // 836 high in a view of 900.
            profilePageDraw(ctx, view.get(), page, 56, 0, 64, contextViewWidth(ctx), contextViewHeight(ctx) - 64);
            check(ctx, probe);
        });
    }
};

TEST_F(ProfilePageDraw, LevelRingAndClass) {
    Window h(1400, 900);
    // With 150 of 100 experience the bar is full in both draws, so only the level differs between
    // them.
    profileApply(view.get(), 5, doc.parse(R"({"name":"Maija","level":0,"top_class":"Velho","xp":150,"xp_next":100})"));
    int ringShapes = -1, dimQuads = 0, accentQuads = 0;
    draw(h, 0, [&](UiContext*, const kittest::Probe& p) {
        dimQuads = p.quadsOf(g_themeColors.textDim);
        accentQuads = p.quadsOf(g_themeColors.accent);
        ringShapes = p.shapeBox(g_themeColors.accent).count;
    });
    // Level 0: no ring, the class line says there is no class, in text_dim.
    EXPECT_EQ(accentQuads, 0) << "no accent text without a class";
    EXPECT_GT(dimQuads, 0);
    // Without a ring, the bar makes up the accent shapes; this count is the baseline for the
    // second draw.
    int fullBar = ringShapes;
    EXPECT_GT(fullBar, 0) << "the experience bar is drawn full in accent";

    profileApply(view.get(), 5, doc.parse(R"({"name":"Maija","level":4,"top_class":"Velho","xp":150,"xp_next":100})"));
    // Text quads and shapes are counted apart: the five letters of the class give five quads,
    // while the ring shows up in the shape count.
    int accentText = 0;
    draw(h, 0, [&](UiContext*, const kittest::Probe& p) {
        accentText = p.quadsOf(g_themeColors.accent);
        ringShapes = p.shapeBox(g_themeColors.accent).count;
    });
    EXPECT_EQ(accentText, 5) << "the class \"Velho\" in accent";
    EXPECT_GT(ringShapes, fullBar) << "the ring adds accent shapes";
}

TEST_F(ProfilePageDraw, VersionBlockOnlyOnThePageWithRoom) {
    profileApply(view.get(), 5, doc.parse(R"({"name":"M","level":1})"));
    // The chip's outline colours, hovered or not.
    const float outline[4] = {1, 1, 1, 0.18f};
    struct Case {
        int width, page;
        bool shown;
    };
    // The first case has both the page and the room; each of the others changes one of the two.
    for (const Case& c : {Case{1400, 1, true}, Case{1400, 0, false}, Case{500, 1, false}}) {
        Window h(c.width, 900);
        int n = 0;
        draw(h, c.page, [&](UiContext*, const kittest::Probe& p) { n = p.shapeBox(outline).count; });
        EXPECT_EQ(n > 0, c.shown) << c.width << " wide, page " << c.page;
    }
}

TEST_F(ProfilePageDraw, FailedLoadShowsItsReason) {
    Window h(1400, 900);
    // The state and reason are set by hand, so no request is needed to reach the failure page.
    view->state = PROFILE_FAILED;
    strcpy(view->error, "HTTP error");
    int dim = 0, placeholderBlocks = 0;
    const float blockColour[4] = {1, 1, 1, 0.08f};
    draw(h, 0, [&](UiContext*, const kittest::Probe& p) {
        dim = p.quadsOf(g_themeColors.textDim);
        placeholderBlocks = p.shapeBox(blockColour).count;
    });
    // The words give 9 + 6 + 12 + 4 + 5 quads with the colon counted; spaces draw none, and "ä" is
    // one quad although it takes two bytes.
    EXPECT_EQ(dim, 36) << "one quad for each visible letter of \"Profiilin lataus epäonnistui: HTTP error\"";
    EXPECT_EQ(placeholderBlocks, 0);
    // The error text stays in the view, so the state alone brings the placeholder back.
    view->state = PROFILE_LOADING;
    draw(h, 0, [&](UiContext*, const kittest::Probe& p) { placeholderBlocks = p.shapeBox(blockColour).count; });
    EXPECT_GT(placeholderBlocks, 0) << "loading shows the placeholder";
}

// The page fits its scroll area: what it lays out is no wider than the area
// (the area keeps a grab margin and its bar from the given width).
TEST_F(ProfilePageDraw, ContentFitsItsScrollArea) {
    profileApply(view.get(), 5, doc.parse(R"({"name":"Maija","level":2,"story":"Tarina."})"));
    for (int width : {1280, 1400, 900}) {
        Window h(width, 900);
        // The fit is judged by the log: an overflow would be reported under the name
        // endScrollArea. The capture starts after the window is made and before the frame is
        // drawn, and other output is ignored.
        StderrCapture log;
        draw(h, 1, [](UiContext*, const kittest::Probe&) {});
        std::string text = log.take();
        EXPECT_EQ(text.find("endScrollArea"), std::string::npos) << width << " wide: " << text;
    }
}

namespace {
// Nanoseconds. A global, because the clock override takes a plain function, which cannot carry
// state of its own.
uint64_t g_waitClock = 0;
uint64_t waitClock() { return g_waitClock; }
}  // namespace

// The own profile comes with the sync; without one, the page waits for a
// request's time and then says it could not be loaded, until one comes.
TEST(ProfileWait, TheOwnProfileIsAwaitedForARequestsTime) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("account"), "oma-avain\n9\n0\nMaija\n\n0\n"));
    // The account is shared by the whole process, so whatever an earlier test left is dropped
    // before loading.
    accountFree(&g_account);
    accountLoad(&g_account, dir.file("account").c_str());
    ASSERT_TRUE(g_account.loggedIn);
    g_waitClock = 1000ull * 1000000000ull;
    // Set before the first request, since the wait is measured from there.
    clockSetOverride(waitClock);
    std::unique_ptr<ProfileView> view = freshView();
    profileRequest(view.get(), 9, 0);
    EXPECT_EQ(view->state, PROFILE_LOADING);
    // One nanosecond short of the limit the page still waits; at exactly PROFILE_WAIT_NS it fails.
    // The middle request must not restart the wait, or the third, only 1 ns later, would still be
    // loading.
    g_waitClock += PROFILE_WAIT_NS - 1;
    profileRequest(view.get(), 9, 0);
    EXPECT_EQ(view->state, PROFILE_LOADING);
    g_waitClock += 1;
    profileRequest(view.get(), 9, 0);
    EXPECT_EQ(view->state, PROFILE_FAILED);
    EXPECT_STREQ(view->error, "no profile came with the sync");
    Doc doc;
    // Failure is not final: a profile that arrives late replaces it.
    profileApply(view.get(), 9, doc.parse(R"({"name":"Maija","level":1})"));
    EXPECT_EQ(view->state, PROFILE_LOADED);
    profileViewFree(view.get());
    // Left in place, the override would freeze time for the tests that run afterwards.
    clockSetOverride(nullptr);
    accountFree(&g_account);
}
