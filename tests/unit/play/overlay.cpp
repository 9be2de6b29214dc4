// The in-game overlay's rules: the notices (eight at most, 5 s each, the
// oldest dropped when they do not fit), the selection when the people
// change, the status texts and the panel's size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chat/pump.h"
#include "views/game_overlay.h"
#include "base/text.h"

namespace {

constexpr uint64_t S = 1000000000ull;

// The notices come 100 ms apart, from 10.0 s to 10.8 s. Adding "8" to a full list drops "0", and
// the rest move down so that the oldest stays at index 0.
TEST(OverlayNotices, TheNinthPushesOutTheOldestAndEachLastsFiveSeconds) {
    ChatNotices n = {};
    for (int i = 0; i < 9; i++) chatNoticeAdd(&n, "Aino", std::to_string(i).c_str(), 10 * S + (uint64_t)i * S / 10);
    ASSERT_EQ(n.count, CHAT_NOTICES_MAX);
    EXPECT_STREQ(n.lines[0].text, "1");
    EXPECT_STREQ(n.lines[7].text, "8");
    // The steps share one list and must run in rising time. At 15.5 s the notices up to "5", which
    // came at 10.5 s, are gone and three remain; "8" ends at 15.8 s.
    struct Step {
        uint64_t now;
        int32_t left;
        const char* first;
    } steps[] = {
        {14 * S, 8, "1"},
        {15 * S + S / 10, 7, "2"},  // "1" expired exactly 5 s after it came
        {15 * S + 5 * S / 10, 3, "6"},
        {16 * S, 0, nullptr},
    };
    for (const Step& s : steps) {
        overlayNoticesExpire(&n, s.now);
        EXPECT_EQ(n.count, s.left) << s.now;
        if (s.first) EXPECT_STREQ(n.lines[0].text, s.first);
    }
}

// Heights run from the oldest to the newest, and the result is how many to drop from the front.
// With 40, 10, 10 and room for 25, dropping the first leaves 20, which fits.
TEST(OverlayNotices, OldestGoUntilTheRestFitOneAlwaysStays) {
    struct Case {
        float heights[4];
        int32_t count;
        float max;
        int32_t drop;
    } cases[] = {
        {{10, 10, 10}, 3, 30, 0},
        {{10, 10, 10}, 3, 25, 1},
        {{40, 10, 10}, 3, 25, 1},
        {{10, 10, 40}, 3, 25, 2},  // the newest alone is too tall: it still stays
        {{100}, 1, 25, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(overlayNoticesOverflow(c.heights, c.count, c.max), c.drop);
}

// A selection of -1 means nobody, and is right only when there are no people. An index that is
// still in range is kept; otherwise the last person is taken, so 2 of 2 becomes 1.
TEST(OverlaySelection, FollowsThePeople) {
    struct Case {
        int32_t selected, people;
        bool moved;
        int32_t after;
    } cases[] = {
        {-1, 0, false, -1}, {0, 0, true, -1}, {-1, 2, true, 1}, {2, 2, true, 1},  // shrank: the last
        {1, 3, false, 1},   {0, 1, false, 0},
    };
    for (const Case& c : cases) {
        OverlayState o = {};
        o.selected = c.selected;
        EXPECT_EQ(overlaySelectionUpdate(&o, c.people), c.moved) << c.selected << " of " << c.people;
        EXPECT_EQ(o.selected, c.after);
        // A moved selection must also ask for focus and a jump, even when it moves to nobody.
        if (c.moved) {
            EXPECT_EQ(o.focusRequest, 1);
            EXPECT_EQ(o.jump, 1);
        }
    }
}

// Statuses 4 and 5 share one text, and 9 shows the plain heading. The expected strings are
// Finnish, so the test needs uiText to be giving Finnish.
TEST(OverlayTexts, StatusTable) {
    struct Case {
        int32_t status;
        const char* text;
    } cases[] = {
        {1, "Käyttäjä ei ole tavoitettavissa"}, {2, "Viestiä ei saatu perille"},
        {3, "Liian monta lähettämätöntä viestiä"}, {4, "Chat ei ole käytettävissä"},
        {5, "Chat ei ole käytettävissä"}, {6, "Keskustelujen enimmäismäärä on täynnä"}, {9, "Viestit"},
    };
    for (const Case& c : cases) EXPECT_STREQ(uiText(overlayStatusTextId(c.status)), c.text) << c.status;
}

// The rows agree with the view less 96 across and 64 down, held between 360 x 300 and 900 x 660,
// and then never larger than the view. So 800 x 600 gives 704 x 536, while 300 x 200 is filled
// whole.
TEST(OverlayPanel, SizeTable) {
    struct Case {
        float vw, vh, w, h;
    } cases[] = {
        {1280, 960, 900, 660}, {800, 600, 704, 536}, {400, 300, 360, 300}, {300, 200, 300, 200},
    };
    for (const Case& c : cases) {
        float p[4];
        overlayPanelRect(c.vw, c.vh, p);
        EXPECT_FLOAT_EQ(p[2], c.w) << c.vw;
        EXPECT_FLOAT_EQ(p[3], c.h) << c.vh;
        EXPECT_FLOAT_EQ(p[0], (c.vw - c.w) / 2);
    }
}

}  // namespace

#include "views/game_window.h"
#include "prefs/prefs.h"
#include "ui_harness.h"

namespace {

// Without a shared session the overlay key opens nothing, and its frame
// still passes nothing to the game.
TEST(OverlayKey, NoSessionNoPanelButTheKeyStaysOutOfTheGame) {
    uitest::Harness h(800, 600);
    // The overlay's state is global, so anything left by an earlier test is cleared first.
    memset(&g_overlay, 0, sizeof g_overlay);
    g_prefs.overlayBinding = PREF_KEY_F11;
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_KEY_DOWN;
    e.key = KEY_F1 + 10;
    // Carries the same value as the binding set above, so this press counts as the overlay key.
    e.hidUsage = PREF_KEY_F11;
    h.push(e);
    bool marked = false;
    h.frame([&](UiContext* ctx) { marked = overlayFrame(ctx); });
    EXPECT_TRUE(marked);
    EXPECT_EQ(g_overlay.open, 0);
    // No event is pushed for this second frame, so a mark left over from the first would show
    // here.
    h.frame([&](UiContext* ctx) { marked = overlayFrame(ctx); });
    EXPECT_FALSE(marked) << "a frame without the key is the game's";
}

}  // namespace
