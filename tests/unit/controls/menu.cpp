// Menu bar and drop-down menus: opening by a title click and by hovering
// along the bar, keyboard walking (wrap, separators, disabled items,
// type-ahead, submenus), choosing by pointer, closing by Escape, Left and a
// press outside, the popup menu's toggle, and the 64-item limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controls/menu.h"
#include "ui/context_controls.h"
#include "ui/text.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Builds a small two-menu bar each frame and lets the tests drive it with synthetic pointer and
// key events. The menu code is immediate mode: items exist only while their menu's call returns
// true, and what is open, highlighted or chosen persists in the MenuDef between frames. Each event
// therefore needs a frame to take effect, and the tests check the MenuDef after stepping. The
// fixture adds helpers that turn item numbers into pointer positions, and the last test uses the
// same input path for a popup menu with its own MenuDef.
struct Owner {
    MenuDef m = {};
    bool allSeparators = false;
    bool noItems = false;

    void frame(UiContext* ctx) {
        menuBarBegin(ctx, &m);
        // The title call comes first in the condition, so the title is still handled when noItems
        // suppresses the body.
        if (menuBarMenu(ctx, "Tiedosto", &m, 0) && !noItems) {
            if (allSeparators) {
                menuSeparator(ctx, &m);
                menuSeparator(ctx, &m);
            } else {
                menuItemShortcut(ctx, "Avaa", "Ctrl+O", &m);  // 0
                menuSeparator(ctx, &m);                      // 1
                menuItemDisabled(ctx, "Tulosta", &m, 1);     // 2
                menuSubmenu(ctx, "Viimeiset", &m);           // 3
                // Submenu rows get their own numbering from 0 and do not advance the main list's,
                // which is why the next main item is 4 and the list has 5 items.
                menuSubmenuItem(ctx, "a.txt", &m);
                menuSubmenuItem(ctx, "b.txt", &m);
                menuItemCheck(ctx, "Sivupalkki", &m, 1);     // 4
            }
        }
        if (menuBarMenu(ctx, "Muokkaa", &m, 1)) {
            menuItem(ctx, "Kumoa", &m);
            menuItem(ctx, "Tee uudelleen", &m);
        }
        menuBarEnd(ctx, &m);
    }
};

struct MenuHarness : Harness {
    Owner o;
    MenuHarness() : Harness(640, 400) {}
    // The derived destructor's body runs before the base class is torn down, so the context still
    // exists when its control data is freed.
    ~MenuHarness() { contextControlsFree(ctx); }
    void step() {
        frame([&](UiContext* c) { o.frame(c); });
    }
    // Motion, press and release each get their own frame, so the item under the pointer is known
    // before the button goes down.
    void click(int x, int y) {
        motion(x, y);
        step();
        button(PLATFORM_EVENT_BUTTON_DOWN);
        step();
        button(PLATFORM_EVENT_BUTTON_UP);
        step();
    }
    // The release is only queued and is seen by the next frame. On return the state is that of the
    // key-down frame, which matters to tests that look at a submenu before another frame can close
    // it.
    void press(uint32_t k) {
        key(PLATFORM_EVENT_KEY_DOWN, k);
        step();
        key(PLATFORM_EVENT_KEY_UP, k);
    }
    void type(const char* t) {
        text(t);
        step();
    }
    // Opens the first menu with a click on its title and parks the pointer
    // on the bar's empty right end, so hovering moves nothing.
    void openFirst() {
        click(12, 6);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(o.m.openMenu, 0);
        motion(630, 6);
        step();
    }
    // Gives the middle of a row. The item must belong to the list as last built, so the menu has
    // to be open.
    int rowY(int item) { return (int)(menuRowTop(ctx, &o.m, item) + menuRowHeight(ctx) / 2); }
    int rowX() { return (int)(o.m.mainList.x + 30); }
};

}  // namespace

TEST(Menu, TitleClickOpensAndASecondClickCloses) {
    MenuHarness h;
    h.click(12, 6);
    EXPECT_EQ(h.o.m.openMenu, 0);
    // Two submenu rows are not counted, but the separator and the disabled item are.
    EXPECT_EQ(h.o.m.itemCount, 5);
    EXPECT_EQ(h.o.m.highlight, 0);
    EXPECT_EQ(h.ctx->captureId, idFromPointer(&h.o.m));
    // The list hangs below the title.
    EXPECT_FLOAT_EQ(h.o.m.mainList.x, 0);
    EXPECT_GE(h.o.m.mainList.y, h.o.m.barHeight);
    h.click(12, 6);
    EXPECT_EQ(h.o.m.openMenu, -1);
    // Capture is checked after one more frame, not in the frame that handled the closing click.
    h.step();
    EXPECT_EQ(h.ctx->captureId, 0u);
}

TEST(Menu, HoveringAlongTheBarSwitchesOnlyWhileOpen) {
    MenuHarness h;
    // Adds up the first title's width, its padding of 8 on both sides and 10 more units, which
    // lands inside the second title.
    float second = 2 * 8 + textWidthStr(h.ctx->font, "Tiedosto") + 10;
    h.motion((int)second, 6);
    h.step();
    EXPECT_EQ(h.o.m.openMenu, -1);
    h.openFirst();
    h.motion((int)second, 6);
    h.step();
    EXPECT_EQ(h.o.m.openMenu, 1);
    // The item count follows the menu that is now open, so the first menu's five items are gone.
    EXPECT_EQ(h.o.m.itemCount, 2);
}

// Main items are 0, separator 1, disabled 2, submenu parent 3 and check item 4. Down from 0 gives
// 2, 3, 4 and then 0 again. Disabled rows can be highlighted but not chosen, and type-ahead passes
// over them: "T" matches only the disabled row and leaves the highlight at 0. A choice made in the
// submenu is reported through chosenSubItem, while menuTakeChoice still gives -1.
TEST(Menu, KeysWalkTheList) {
    struct Case {
        const char* name;
        std::vector<uint32_t> keys;
        const char* typed;
        int highlight, open, chosen, sub, subChosen;
        bool overParent = false;  // the pointer rests on the submenu's parent row
    } cases[] = {
        {"down lands on the disabled item past the separator", {KEY_DOWN}, nullptr, 2, 0, -1, -1, -1},
        {"down from the last wraps to the first", {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN}, nullptr, 0, 0, -1, -1, -1},
        {"up from the first wraps to the last", {KEY_UP}, nullptr, 4, 0, -1, -1, -1},
        {"return on a disabled item chooses nothing", {KEY_DOWN, KEY_RETURN}, nullptr, 2, 0, -1, -1, -1},
        {"return chooses and closes", {KEY_UP, KEY_RETURN}, nullptr, 4, -1, 4, -1, -1},
        {"space chooses too", {' '}, nullptr, 0, -1, 0, -1, -1},
        {"right opens a submenu at its first row", {KEY_UP, KEY_UP, KEY_RIGHT}, nullptr, 3, 0, -1, 3, -1},
        {"down walks the submenu and return chooses in it",
         {KEY_RIGHT, KEY_DOWN, KEY_RETURN}, nullptr, 3, -1, -1, -1, 1, true},
        {"down wraps in the submenu", {KEY_RIGHT, KEY_DOWN, KEY_DOWN, KEY_RETURN}, nullptr, 3, -1, -1, -1, 0, true},
        {"left closes the submenu first", {KEY_RIGHT, KEY_LEFT}, nullptr, 3, 0, -1, -1, -1, true},
        {"escape closes the submenu first", {KEY_RIGHT, KEY_ESCAPE}, nullptr, 3, 0, -1, -1, -1, true},
        {"escape closes the menu", {KEY_ESCAPE}, nullptr, 0, -1, -1, -1, -1},
        {"left without a submenu closes the menu", {KEY_LEFT}, nullptr, 0, -1, -1, -1, -1},
        {"right on a plain item closes the menu", {KEY_RIGHT}, nullptr, 0, -1, -1, -1, -1},
        {"return on a submenu item opens it", {KEY_UP, KEY_UP, KEY_RETURN}, nullptr, 3, 0, -1, 3, -1},
        {"type-ahead is case-insensitive", {}, "s", 4, 0, -1, -1, -1},
        {"type-ahead skips a disabled item", {}, "T", 0, 0, -1, -1, -1},
        {"type-ahead wraps from after the highlight", {KEY_UP}, "a", 0, 0, -1, -1, -1},
    };
    for (const Case& c : cases) {
        MenuHarness h;
        h.openFirst();
        // A submenu opened by key closes in a later frame if the pointer is elsewhere, so cases
        // that press more keys after opening it need the pointer on the parent row.
        if (c.overParent) {
            h.motion(h.rowX(), h.rowY(3));
            h.step();
            h.press(KEY_LEFT);  // hovering opened it; start from closed
            ASSERT_EQ(h.o.m.openSubmenu, -1) << c.name;
        }
        for (uint32_t k : c.keys) h.press(k);
        if (c.typed) h.type(c.typed);
        EXPECT_EQ(h.o.m.highlight, c.highlight) << c.name;
        EXPECT_EQ(h.o.m.openMenu, c.open) << c.name;
        EXPECT_EQ(menuTakeChoice(&h.o.m), c.chosen) << c.name;
        // The first call hands over the choice and clears it, so a caller that polls every frame
        // acts once.
        EXPECT_EQ(menuTakeChoice(&h.o.m), -1) << c.name;  // taken once
        // The open submenu is compared only while the menu itself is still open.
        if (c.open >= 0) {
            EXPECT_EQ(h.o.m.openSubmenu, c.sub) << c.name;
        }
        EXPECT_EQ(h.o.m.chosenSubItem, c.subChosen) << c.name;
    }
}

TEST(Menu, AKeyboardSubmenuClosesOnceThePointerIsElsewhere) {
    MenuHarness h;
    h.openFirst();
    h.press(KEY_UP);
    h.press(KEY_UP);
    h.press(KEY_RIGHT);
    EXPECT_EQ(h.o.m.openSubmenu, 3);
    // No new input is needed: the pointer still rests at the bar's empty end, where openFirst left
    // it, and one more frame closes the submenu.
    h.step();
    EXPECT_EQ(h.o.m.openSubmenu, -1);
}

TEST(Menu, PointerChoosesOnReleaseOverThePressedItem) {
    MenuHarness h;
    h.openFirst();
    // Press on one item, release over another: nothing.
    h.motion(h.rowX(), h.rowY(0));
    h.step();
    EXPECT_EQ(h.o.m.highlight, 0);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.step();
    h.motion(h.rowX(), h.rowY(4));
    h.step();
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.step();
    // The release landed on row 4 but the press was on row 0, so the menu stays open with nothing
    // chosen.
    EXPECT_EQ(h.o.m.openMenu, 0);
    EXPECT_EQ(menuTakeChoice(&h.o.m), -1);
    // A disabled item is highlighted by the pointer but never chosen.
    h.click(h.rowX(), h.rowY(2));
    EXPECT_EQ(h.o.m.highlight, 2);
    EXPECT_EQ(h.o.m.openMenu, 0);
    EXPECT_EQ(menuTakeChoice(&h.o.m), -1);
    h.click(h.rowX(), h.rowY(4));
    EXPECT_EQ(h.o.m.openMenu, -1);
    EXPECT_EQ(menuTakeChoice(&h.o.m), 4);
}

TEST(Menu, HoverOpensASubmenuAndAClickInItChooses) {
    MenuHarness h;
    h.openFirst();
    h.motion(h.rowX(), h.rowY(3));
    h.step();
    h.step();
    ASSERT_EQ(h.o.m.openSubmenu, 3);
    // A reference, so the position read later is the one from the latest frame.
    const PopupFrame& s = h.o.m.subList;
    EXPECT_GE(s.x, h.o.m.mainList.x + h.o.m.mainList.w - 1);  // beside the list
    float rh = menuRowHeight(h.ctx);
    // Aims at the middle of the second row: 4 units of inset above the first row, then one and a
    // half row heights, with the scroll offset taken off.
    int sx = (int)(s.x + 20), sy = (int)(s.viewTop - s.scroll + 4 + rh * 1.5f);
    // Across the parent row into the submenu: it stays open.
    h.motion(sx, (int)(s.viewTop + 4 + rh / 2));
    h.step();
    EXPECT_EQ(h.o.m.openSubmenu, 3);
    h.click(sx, sy);
    EXPECT_EQ(h.o.m.openMenu, -1);
    // The second row has index 1 in the submenu's own numbering.
    EXPECT_EQ(h.o.m.chosenSubItem, 1);
}

TEST(Menu, APressOutsideClosesButOneOnTheBarDoesNot) {
    MenuHarness h;
    h.openFirst();
    h.click(630, 6);  // the bar's empty end
    EXPECT_EQ(h.o.m.openMenu, 0);
    // This point is inside the 640 by 400 window but clear of both the bar and the list.
    h.click(600, 380);
    EXPECT_EQ(h.o.m.openMenu, -1);
    EXPECT_EQ(menuTakeChoice(&h.o.m), -1);
}

TEST(Menu, SeparatorsOnlyOrNoItems) {
    MenuHarness h;
    h.o.allSeparators = true;
    h.openFirst();
    // With nothing that can be highlighted the value stays at -1, and Down and Return must cope
    // with that rather than use it as an index.
    EXPECT_EQ(h.o.m.highlight, -1);
    h.press(KEY_DOWN);
    h.press(KEY_RETURN);
    EXPECT_EQ(h.o.m.highlight, -1);
    EXPECT_EQ(menuTakeChoice(&h.o.m), -1);

    MenuHarness e;
    e.o.noItems = true;
    // Uses a plain click because the pointer position does not matter without a list.
    e.click(12, 6);
    e.step();
    EXPECT_EQ(e.o.m.openMenu, 0);
    EXPECT_EQ(e.ctx->captureId, 0u);  // no list, no capture
}

TEST(Menu, PopupMenuTogglesAndRefusesThe65thItem) {
    MenuHarness h;
    MenuDef p = {};
    int added = 0;
    auto body = [&](UiContext* ctx) {
        if (menuPopupBegin(ctx, &p)) {
            // The list is rebuilt every frame, so the count starts over and holds only the last
            // frame's additions.
            added = 0;
            // The call returns 1 for an accepted item and 0 for a refused one, so 70 attempts add
            // up to the limit of 64.
            for (int i = 0; i < 70; i++) added += menuItem(ctx, "Rivi", &p);
            // The end call belongs only to a begin that returned true.
            menuPopupEnd(ctx, &p);
        }
    };
    h.frame(body);  // first use initialises, closed
    EXPECT_EQ(p.openMenu, -1);
    menuPopupOpen(&p, 100, 100, 40, 20);
    h.frame(body);
    EXPECT_EQ(p.openMenu, 0);
    EXPECT_EQ(added, MENU_ITEMS_MAX);
    // A popup has no title bar, so no height is reserved for one.
    EXPECT_EQ(p.barHeight, 0);
    // The anchor itself does not count as outside.
    h.motion(110, 110);
    h.frame(body);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame(body);
    // The press at 110,110 is inside the 40 by 20 anchor at 100,100. Treating it as outside would
    // close the menu, and the open call that usually follows such a click would then open it
    // again.
    EXPECT_EQ(p.openMenu, 0);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame(body);
    menuPopupOpen(&p, 100, 100, 40, 20);
    // Opening a menu that is already open closes it, so the same button can serve for both.
    EXPECT_EQ(p.openMenu, -1);
    // Submenu items need a submenu before them.
    menuPopupOpen(&p, 100, 100, 40, 20);
    EXPECT_EQ(menuSubmenuItem(h.ctx, "x", &p), 0);
    EXPECT_EQ(menuSubmenu(h.ctx, "s", &p), 1);
    EXPECT_EQ(menuSubmenuItem(h.ctx, "x", &p), 1);
}
