// App bar: where its buttons go and what a click on each returns, the
// title cut before the first action, the cursor below the bar, a null
// owner, and the menu form: back, and the menu button opening and closing
// its popup.
#include "controls/app_bar.h"

#include <gtest/gtest.h>

#include <vector>

#include "controls/behavior.h"
#include "platform_test.h"
#include "ui/context_controls.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Draws an app bar frame by frame with simulated pointer input and checks the returned values, the
// layout cursor and the pixels. The plain bar is run through the Bar fixture, while the menu form
// runs appBarMenu, its popup and the choice query in one frame body. The three actions share one
// icon code, so a click is identified by its result: 0 for the leading button, 1 to 3 for the
// actions and -1 for none.
const uint32_t kActions[3] = {0xE182, 0xE182, 0xE182};

// The address of owner stands for the bar and so must stay the same from frame to frame. The
// destructor frees the controls' data while ctx still exists, as the Harness base is destroyed
// after it.
struct Bar : Harness {
    int owner = 0;
    int32_t result = -1, last = -1;
    const char* title = "Otsikko";
    float cursorX = 0, cursorY = 0;
    Bar() : Harness(640, 400) {}
    ~Bar() { contextControlsFree(ctx); }
    void run(UiContext* c) {
        result = appBar(c, &owner, title, 0xE182, kActions, 3);
        // A click is returned for a single frame and result is overwritten in the next, so last
        // holds on to it until click() reads it.
        if (result >= 0) last = result;
        cursorX = contextCursorX(c);
        cursorY = contextCursorY(c);
    }
    void step() {
        frame([&](UiContext* c) { run(c); });
    }
    // Motion, press and release each get their own frame, so the bar sees them as separate steps.
    int32_t click(float x, float y) {
        last = -1;
        motion((int)x, (int)y);
        step();
        button(PLATFORM_EVENT_BUTTON_DOWN);
        step();
        button(PLATFORM_EVENT_BUTTON_UP);
        step();
        return last;
    }
};

}  // namespace

TEST(AppBar, ButtonsClicksAndCursor) {
    Bar b;
    b.step();
    // H = 56, buttons 48 wide, 4 from the edges and 4 apart.
    struct Case {
        // Centres of the buttons: the leading one spans 4 to 52, centre 28. The first action
        // starts at 640 - 4 - 3 * 52 + 4 = 484, centre 508, and the next two centres are 560 and
        // 612. At 300 there is just the title.
        float x;
        int32_t want;
    } cases[] = {
        {4 + 24, 0},
        {640 - 4 - 3 * 52 + 4 + 24, 1},
        {640 - 4 - 2 * 52 + 4 + 24, 2},
        {640 - 4 - 52 + 4 + 24, 3},
        {300, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(b.click(c.x, 28), c.want) << c.x;
    EXPECT_FLOAT_EQ(b.cursorX, 0);
    EXPECT_FLOAT_EQ(b.cursorY, 56 + b.ctx->globals->spacing[1]);
}

TEST(AppBar, NullOwnerDrawsNothing) {
    Harness h;
    int32_t r = 0;
    h.frame([&](UiContext* c) {
        r = appBar(c, nullptr, "Otsikko", 0xE182, kActions, 3);
        EXPECT_EQ(c->hitCur.count, 0);
        EXPECT_FLOAT_EQ(contextCursorY(c), 0);
    });
    EXPECT_EQ(r, -1);
    // Here r merely supplies a non-null owner, so the null context alone is what gives -1.
    EXPECT_EQ(appBar(nullptr, &r, "x", 0, nullptr, 0), -1);
    contextControlsFree(h.ctx);
}

TEST(AppBar, LongTitleIsCutBeforeTheFirstAction) {
    Bar b;
    b.title = "Pitk\xc3\xa4 otsikko, joka ei mahdu mitenk\xc3\xa4\xc3\xa4n palkin tilaan vaikka kuinka yritt\xc3\xa4isi";
    b.step();
    b.step();
    int w = 0, h = 0, presents = 0;
    const uint32_t* px = testPlatformShownFrame(&w, &h, &presents);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 640);
    float bg[4];
    controlColor(b.ctx, "app_bar.bg", bg);
    // Packs the fill as 0xRRGGBB, rounding each channel to the nearest value, to compare with the
    // pixels once their top byte is masked off. The match is exact, so a fill colour that is not
    // opaque would break it.
    uint32_t want = ((uint32_t)(bg[0] * 255 + 0.5f) << 16) | ((uint32_t)(bg[1] * 255 + 0.5f) << 8) |
                    (uint32_t)(bg[2] * 255 + 0.5f);
    // The title's span ends padding x before the first action at 484; the
    // padding between holds only the bar's fill.
    float pad = b.ctx->globals->padding[0];
    int inkInTitle = 0, inkInGap = 0;
    for (int y = 4; y < 52; y++) {
        // Starts at 60, clear of the leading button that ends at 52. Ink found here proves that
        // the title was drawn, without which an empty gap would prove nothing.
        for (int x = 60; x < (int)(484 - pad); x++) inkInTitle += (px[y * w + x] & 0xFFFFFF) != want;
        for (int x = (int)(484 - pad); x < 484; x++) inkInGap += (px[y * w + x] & 0xFFFFFF) != want;
    }
    EXPECT_GT(inkInTitle, 100);
    EXPECT_EQ(inkInGap, 0);
}

TEST(AppBar, MenuFormBackAndMenuButton) {
    Harness h(640, 400);
    MenuDef menu = {};
    int32_t back = 0, chosen = -1;
    auto body = [&](UiContext* c) {
        // Summed over all frames, so a back click reported twice would show up as 2.
        back += appBarMenu(c, &menu, "Valikko", 1, 1);
        if (menuPopupBegin(c, &menu)) {
            menuItem(c, "Yksi", &menu);
            menuItem(c, "Kaksi", &menu);
            menuPopupEnd(c, &menu);
        }
        int32_t t = menuTakeChoice(&menu);
        if (t >= 0) chosen = t;
    };
    auto click = [&](float x, float y) {
        h.motion((int)x, (int)y);
        h.frame(body);
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        h.frame(body);
        h.button(PLATFORM_EVENT_BUTTON_UP);
        h.frame(body);
    };
    h.frame(body);
    EXPECT_EQ(menu.appBarReady, 1);
    EXPECT_EQ(menu.openMenu, -1);
    click(28, 28);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(menu.openMenu, -1);
    click(640 - 28, 28);
    EXPECT_EQ(menu.openMenu, 0);
    // The popup is anchored to the menu button: its left edge is 640 - 52 = 588 and its width 48.
    EXPECT_FLOAT_EQ(menu.anchor[0], 640 - 52);
    EXPECT_FLOAT_EQ(menu.anchor[2], 48);
    // With the popup open, the same button closes it. The click must neither reopen the menu in
    // that frame nor count as a choice or as back.
    click(640 - 28, 28);
    EXPECT_EQ(menu.openMenu, -1);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(chosen, -1);
    contextControlsFree(h.ctx);
}
