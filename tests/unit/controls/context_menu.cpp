// Context menus: opening for an owner, rows rebuilt every frame, choice by
// click and by keys, disabled rows and separators, closing by Escape, by a
// press outside and when the owner stops calling, row storage, the OS popup
// window for a menu too tall for its window.
#include <gtest/gtest.h>

#include <cstring>

#include "controls/behavior.h"
#include "controls/context_menu.h"
#include "test_util.h"
#include "ui/context_controls.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Opens context menus for a small owner object and checks which row is chosen, what closes the
// menu and how its rows are stored. The pointer helper queues an event and updates the held
// buttons but runs no frame, so each test runs the frame itself. In a frame the owner opens the
// menu on a right press, gives its rows between contextMenuBegin and contextMenuEnd, and records a
// choice. The open menu belongs to the owner's address, and it closes once that owner stops
// calling.
void pointer(Harness& h, uint32_t type, int x, int y, uint32_t button = 1) {
    PlatformEvent e = {};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = button;
    h.push(e);
    // Button 1 sets bit 1 and the others used here, button 3, set bit 2, which is the bit the
    // owner tests for a right press.
    uint32_t bit = button == 1 ? 1u : 2u;
    if (type == PLATFORM_EVENT_BUTTON_DOWN) h.win->pointerButtons |= bit;
    if (type == PLATFORM_EVENT_BUTTON_UP) h.win->pointerButtons &= ~bit;
}

// Its address identifies the menu's owner, so the object must stay where it is while the menu is
// open. Value 0 gives four rows, 1 two separators, 2 no rows and 3 sixty rows.
struct Owner {
    int rows = 0;  // which row set to give
    int chosen = -1;
    int results = 0;
    bool call = true;

    // The owner's immediate-mode shape: open on a right press, rows every frame.
    void frame(UiContext* ctx) {
        // Opening comes before contextMenuBegin, so the rows are given in the very frame of the
        // press.
        if (ctx->pressed & 2u) contextMenuOpenAt(ctx, this, ctx->pointerX, ctx->pointerY);
        // With call set to false the owner skips the menu code entirely, which is how a control
        // that is no longer drawn looks to the menu.
        if (!call || !contextMenuBegin(ctx, this)) return;
        // Value 2 matches no branch, so contextMenuEnd is reached with no rows given.
        if (rows == 0) {
            // The numbers 10 to 12 are the ids a choice returns and differ from row indexes: the
            // separator takes index 1, so id 12 is row 3.
            contextMenuItem(ctx, 10, "Avaa", "Ctrl+O", 1);
            contextMenuSeparator(ctx);
            contextMenuItem(ctx, 11, "Poista", nullptr, 0);  // disabled
            contextMenuItem(ctx, 12, "Nimeä", nullptr, 1);
        } else if (rows == 1) {
            contextMenuSeparator(ctx);
            contextMenuSeparator(ctx);
        } else if (rows == 3) {
            for (int i = 0; i < 60; i++) contextMenuItem(ctx, 100 + i, "Rivi", nullptr, 1);
        }
        int32_t c = 0;
        // The id counts as a choice just when the call returns nonzero; otherwise the earlier
        // value of chosen stays.
        if (contextMenuEnd(ctx, this, &c)) {
            chosen = c;
            results++;
        }
    }
};

// Where row i of the open menu lies (its centre).
void rowCentre(UiContext* ctx, int32_t i, float* x, float* y) {
    ContextMenuState* m = contextMenuState(ctx);
    ContextMenuLayout L;
    contextMenuLayout(ctx, m, &L);
    float top = m->frame.viewTop - m->frame.scroll + L.padY;
    // Separators are lower than ordinary rows, so the heights are added one by one. For row 3 of
    // the usual set that is two row heights and one separator height below the padding.
    for (int32_t k = 0; k < i; k++) top += m->rows[k].separator ? L.separatorHeight : L.rowHeight;
    *x = m->frame.x + 30;
    *y = top + L.rowHeight / 2;
}

// Inheriting the constructors lets a test choose the window size, as the one with a too tall menu
// does.
struct MenuHarness : Harness {
    using Harness::Harness;
    ~MenuHarness() { contextControlsFree(ctx); }
};

// Takes three frames: move, press, release. The release is included so that a test goes on with no
// button held and with the opening click finished.
void openByRightClick(MenuHarness& h, Owner& o, int x = 100, int y = 100, bool expectOpen = true) {
    pointer(h, PLATFORM_EVENT_MOTION, x, y);
    h.frame([&](UiContext* ctx) { o.frame(ctx); });
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, x, y, 3);
    h.frame([&](UiContext* ctx) { o.frame(ctx); });
    // Checked after the press and before the release, because the menu opens on the press;
    // expectOpen is false for an owner without rows.
    EXPECT_EQ(contextMenuIsOpen(h.ctx, &o) != 0, expectOpen);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, x, y, 3);
    h.frame([&](UiContext* ctx) { o.frame(ctx); });
}

}  // namespace

TEST(ContextMenu, RightClickOpensAndAClickChoosesARow) {
    MenuHarness h;
    Owner o;
    openByRightClick(h, o);
    EXPECT_TRUE(contextMenuIsOpen(h.ctx, &o));
    EXPECT_EQ(o.results, 0);  // the release of the opening click chose nothing
    ContextMenuState* m = contextMenuState(h.ctx);
    // There is room at this point, so the menu's top left corner lies exactly at the pointer.
    EXPECT_FLOAT_EQ(m->frame.x, 100);
    EXPECT_FLOAT_EQ(m->frame.y, 100);
    // The separator counts as a row, which is why four are expected for three items.
    EXPECT_EQ(m->rowCount, 4);
    float x, y;
    rowCentre(h.ctx, 3, &x, &y);
    pointer(h, PLATFORM_EVENT_MOTION, (int)x, (int)y);
    h.frame([&](UiContext* ctx) { o.frame(ctx); });
    EXPECT_EQ(m->hovered, 3);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, (int)x, (int)y);
    h.frame([&](UiContext* ctx) { o.frame(ctx); });
    // Pressing on a row does not choose it yet; the release on it does, and it also closes the
    // menu and frees the capture.
    EXPECT_EQ(o.results, 0);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, (int)x, (int)y);
    h.frame([&](UiContext* ctx) { o.frame(ctx); });
    EXPECT_EQ(o.results, 1);
    EXPECT_EQ(o.chosen, 12);
    EXPECT_FALSE(contextMenuIsOpen(h.ctx, &o));
    EXPECT_EQ(h.ctx->captureId, 0u);
}

TEST(ContextMenu, ClickOnADisabledRowOrSeparatorChoosesNothing) {
    MenuHarness h;
    Owner o;
    openByRightClick(h, o);
    // The same menu serves both turns without being reopened, so the first fruitless click must
    // leave it open for the second.
    for (int row : {2, 1}) {
        float x, y;
        rowCentre(h.ctx, row, &x, &y);
        pointer(h, PLATFORM_EVENT_MOTION, (int)x, (int)y);
        h.frame([&](UiContext* ctx) { o.frame(ctx); });
        pointer(h, PLATFORM_EVENT_BUTTON_DOWN, (int)x, (int)y);
        h.frame([&](UiContext* ctx) { o.frame(ctx); });
        pointer(h, PLATFORM_EVENT_BUTTON_UP, (int)x, (int)y);
        h.frame([&](UiContext* ctx) { o.frame(ctx); });
        EXPECT_EQ(o.results, 0) << row;
        EXPECT_TRUE(contextMenuIsOpen(h.ctx, &o)) << row;
    }
}

TEST(ContextMenu, KeysMoveWrapAndChoose) {
    MenuHarness h;
    Owner o;
    openByRightClick(h, o);
    ContextMenuState* m = contextMenuState(h.ctx);
    // The release is queued without a frame of its own and is handled in the next one, so each
    // call advances the menu by one frame.
    auto key = [&](uint32_t k) {
        h.key(PLATFORM_EVENT_KEY_DOWN, k);
        h.frame([&](UiContext* ctx) { o.frame(ctx); });
        h.key(PLATFORM_EVENT_KEY_UP, k);
    };
    // Pointer away from the rows so hovering does not move the highlight.
    pointer(h, PLATFORM_EVENT_MOTION, 100, 99);
    h.frame([&](UiContext* ctx) { o.frame(ctx); });
    // Set after the pointer's frame has run, so that the first key starts from no row at all.
    m->hovered = -1;  // as opened
    key(KEY_UP);
    EXPECT_EQ(m->hovered, 3);  // from none to the last
    key(KEY_DOWN);
    EXPECT_EQ(m->hovered, 0);  // wraps
    key(KEY_DOWN);
    EXPECT_EQ(m->hovered, 2);  // skips the separator, lands on the disabled row
    key(KEY_RETURN);
    // The highlight may rest on a disabled row, but Enter there neither reports nor closes.
    EXPECT_EQ(o.results, 0);  // disabled: nothing, still open
    EXPECT_TRUE(contextMenuIsOpen(h.ctx, &o));
    key(KEY_HOME);
    EXPECT_EQ(m->hovered, 0);
    key(KEY_END);
    EXPECT_EQ(m->hovered, 3);
    key(' ');
    EXPECT_EQ(o.results, 1);
    EXPECT_EQ(o.chosen, 12);
    EXPECT_FALSE(contextMenuIsOpen(h.ctx, &o));
}

TEST(ContextMenu, EscapeAndAnOutsidePressClose) {
    MenuHarness h;
    Owner o;
    openByRightClick(h, o);
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_ESCAPE);
    // Starts true, so the check proves that the value was really read as false after the owner had
    // run in the same frame.
    bool escapeLeft = true;
    h.frame([&](UiContext* ctx) {
        o.frame(ctx);
        escapeLeft = contextKeyPressed(ctx, KEY_ESCAPE) != 0;
    });
    EXPECT_FALSE(contextMenuIsOpen(h.ctx, &o));
    EXPECT_FALSE(escapeLeft);  // consumed
    // Queued before the menu is opened again, so the key does not still count as held during the
    // second half.
    h.key(PLATFORM_EVENT_KEY_UP, KEY_ESCAPE);
    openByRightClick(h, o);
    pointer(h, PLATFORM_EVENT_MOTION, 700, 500);
    h.frame([&](UiContext* ctx) { o.frame(ctx); });
    // The press alone closes the menu; no release is sent before the check.
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 700, 500);
    h.frame([&](UiContext* ctx) { o.frame(ctx); });
    EXPECT_FALSE(contextMenuIsOpen(h.ctx, &o));
    EXPECT_EQ(o.results, 0);
}

TEST(ContextMenu, ClosesWhenTheOwnerStopsCalling) {
    MenuHarness h;
    Owner o;
    openByRightClick(h, o);
    o.call = false;
    // One frame without the owner's call is enough for the menu to count as closed.
    h.frame([&](UiContext* ctx) { o.frame(ctx); });
    EXPECT_FALSE(contextMenuIsOpen(h.ctx, &o));
    // The capture went with it: a control beneath gets input again.
    h.frame();
    EXPECT_EQ(h.ctx->captureId, 0u);
}

// Puts a control of 200 by 200 under the menu and adds up its clicks, which must stay at 0 through
// the opening right click and the left click on a row.
TEST(ContextMenu, MenuBlocksControlsBeneath) {
    MenuHarness h;
    Owner o;
    int clicks = 0;
    auto body = [&](UiContext* ctx) {
        // The control runs before the owner in each frame, so the menu must hold it back without
        // relying on being called first.
        clicks += controlBehavior(ctx, 99, ControlRect{90, 90, 200, 200}, 1, 0, CONTROL_CLICK_ON_RELEASE, nullptr);
        o.frame(ctx);
    };
    pointer(h, PLATFORM_EVENT_MOTION, 100, 100);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 100, 100, 3);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 100, 100, 3);
    h.frame(body);
    float x, y;
    rowCentre(h.ctx, 2, &x, &y);  // the disabled row: the press stays inside the menu
    pointer(h, PLATFORM_EVENT_MOTION, (int)x, (int)y);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, (int)x, (int)y);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, (int)x, (int)y);
    h.frame(body);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(contextMenuIsOpen(h.ctx, &o));
}

TEST(ContextMenu, RowsAndOpeningRules) {
    MenuHarness h;
    Owner o, other;
    // No rows: closed with a warning.
    o.rows = 2;
    StderrCapture err;
    // The press opens the menu, but contextMenuEnd finds no rows in that same frame and closes it
    // with the warning.
    openByRightClick(h, o, 100, 100, false);
    std::string log = err.take();
    EXPECT_FALSE(contextMenuIsOpen(h.ctx, &o));
    EXPECT_NE(log.find("context menu: closed, the owner gave no rows"), std::string::npos);
    // Only separators: open with nothing to choose.
    o.rows = 1;
    openByRightClick(h, o);
    EXPECT_TRUE(contextMenuIsOpen(h.ctx, &o));
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_DOWN);
    h.frame([&](UiContext* ctx) { o.frame(ctx); });
    // Down finds no row that can be highlighted among separators, so the highlight stays at none.
    EXPECT_EQ(contextMenuState(h.ctx)->hovered, -1);
    // Another owner takes it over; the first is no longer open.
    h.frame([&](UiContext* ctx) {
        // The menu of the first owner is still open here; the new call replaces it without a close
        // in between.
        EXPECT_EQ(contextMenuOpenAt(ctx, &other, 10, 10), 1);
        EXPECT_FALSE(contextMenuIsOpen(ctx, &o));
        EXPECT_TRUE(contextMenuIsOpen(ctx, &other));
        contextMenuClose(ctx, &other);
        EXPECT_FALSE(contextMenuIsOpen(ctx, &other));
    });
    // Another control's capture refuses the open; so does the measure pass.
    h.frame([&](UiContext* ctx) {
        // Serves as a foreign holder of the capture; its address is what counts, not its value.
        static int holder;
        contextCapture(ctx, &holder);
        EXPECT_EQ(contextMenuOpenAt(ctx, &o, 10, 10), 0);
        // Each obstacle is removed before the next is tried, so every refusal has a single cause.
        // The last call has a null owner as its one reason.
        contextCaptureClear(ctx);
        ctx->measuring = 1;
        EXPECT_EQ(contextMenuOpenAt(ctx, &o, 10, 10), 0);
        ctx->measuring = 0;
        EXPECT_EQ(contextMenuOpenAt(ctx, nullptr, 10, 10), 0);
    });
}

TEST(ContextMenu, StoreGrowsByDoublingAndLayoutMeasures) {
    ContextMenuState m = {};
    // The returned number is the offset of the text in the shared buffer. The three letters and
    // their terminator fill 4 bytes, so the next text starts at 4.
    EXPECT_EQ(contextMenuStore(&m, "abc"), 0);
    EXPECT_EQ(m.textCapacity, 256);
    std::string big(600, 'x');
    EXPECT_EQ(contextMenuStore(&m, big.c_str()), 4);
    // 4 bytes in use plus 601 for the long text make 605, which fits neither 256 nor 512, so
    // doubling ends at 1024.
    EXPECT_EQ(m.textCapacity, 1024);
    for (int i = 0; i < 17; i++) EXPECT_EQ(contextMenuAppend(&m, i, "r", i == 3 ? "F2" : nullptr, 1, 0), 1);
    // Seventeen rows are one more than 16 can hold, so the doubled capacity is 32.
    EXPECT_EQ(m.rowCapacity, 32);
    EXPECT_EQ(m.rows[3].shortcutOffset >= 0, true);
    // Offsets stay valid when the buffer moves as it grows, and -1 marks a row without a shortcut,
    // as 0 is a real offset.
    EXPECT_EQ(m.rows[4].shortcutOffset, -1);
    m.failed = 1;
    EXPECT_EQ(contextMenuAppend(&m, 1, "r", nullptr, 1, 0), 0);
    // This state is a local one that no context owns, so the test releases both buffers itself.
    free(m.rows);
    free(m.text);

    MenuHarness h;
    Owner o;
    openByRightClick(h, o);
    ContextMenuLayout L;
    contextMenuLayout(h.ctx, contextMenuState(h.ctx), &L);
    float line = fontLineHeight(h.ctx->font);
    EXPECT_FLOAT_EQ(L.width, 220);  // short rows: the minimum width
    EXPECT_FLOAT_EQ(L.checkWidth, line);
    EXPECT_GT(L.shortcutWidth, 0);
    // Three ordinary rows and one separator of half a line, with padding above and below.
    EXPECT_FLOAT_EQ(L.height, 2 * L.padY + 3 * L.rowHeight + line * 0.5f);
    EXPECT_EQ(L.rowCount, 4);
}

TEST(ContextMenu, TooTallMenuOpensInThePopupWindow) {
    // Sixty rows cannot fit in a window 200 high, which sends the menu to a popup window of its
    // own.
    MenuHarness h(400, 200);
    Owner o;
    o.rows = 3;
    openByRightClick(h, o, 50, 50);
    ContextMenuState* m = contextMenuState(h.ctx);
    ASSERT_TRUE(contextMenuIsOpen(h.ctx, &o));
    EXPECT_EQ(m->inPopupWindow, 1);
    ASSERT_NE(h.ctx->popupWindow, nullptr);
    // The popup window is owned by the menu's state and not by the object that opened the menu.
    EXPECT_TRUE(popupWindowOwnedBy(h.ctx->popupWindow, m));
    EXPECT_TRUE(popupWindowVisible(h.ctx->popupWindow));
    // Closing gives the window back.
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_ESCAPE);
    h.frame([&](UiContext* ctx) { o.frame(ctx); });
    EXPECT_FALSE(contextMenuIsOpen(h.ctx, &o));
    // The popup window is already hidden at the end of the frame that handled Escape.
    EXPECT_FALSE(popupWindowVisible(h.ctx->popupWindow));
    h.key(PLATFORM_EVENT_KEY_UP, KEY_ESCAPE);
    // A popup window that the desktop dismissed closes the menu.
    openByRightClick(h, o, 50, 50);
    ASSERT_EQ(m->inPopupWindow, 1);
    ASSERT_NE(h.ctx->popupWindow->surface, nullptr);
    h.ctx->popupWindow->surface->popupDismissed = 1;
    // The dismissal is noticed in the next frame, while the owner is still calling as usual.
    h.frame([&](UiContext* ctx) { o.frame(ctx); });
    EXPECT_FALSE(contextMenuIsOpen(h.ctx, &o));
}

TEST(ContextMenu, RowsThatCouldNotBeStoredCloseTheMenu) {
    MenuHarness h;
    Owner o;
    openByRightClick(h, o);
    StderrCapture err;
    h.frame([&](UiContext* ctx) {
        // Rows are given by hand under the same owner address, so the failure can be placed
        // between two of them. An assertion that fails here leaves the lambda alone, not the whole
        // test.
        ASSERT_TRUE(contextMenuBegin(ctx, &o));
        contextMenuItem(ctx, 1, "Avaa", nullptr, 1);
        contextMenuState(ctx)->failed = 1;  // as a failed allocation leaves it
        // The first row was stored, but once the failure is marked further rows are refused with
        // 0.
        EXPECT_EQ(contextMenuSeparator(ctx), 0);
        int32_t c = 0;
        // An incomplete menu is not shown: the end call reports no choice, closes the menu and
        // logs the reason.
        EXPECT_EQ(contextMenuEnd(ctx, &o, &c), 0);
    });
    std::string log = err.take();
    EXPECT_FALSE(contextMenuIsOpen(h.ctx, &o));
    EXPECT_NE(log.find("context menu: closed, the rows could not be stored"), std::string::npos);
}
