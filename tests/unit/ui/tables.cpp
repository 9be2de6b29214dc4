// Shortcut dispatch and id selections.
#include <gtest/gtest.h>

#include <vector>

#include "app/input_tables.h"
#include "test_util.h"
#include "ui/context.h"
#include "ui/context_shortcuts.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Checks how key presses become shortcut commands and how clicks and keys change a selection of
// ids. The Shortcuts fixture installs a binding table; press feeds key events to the harness, runs
// one frame and returns the commands that the callback stored. The selection tests pass the
// visible ids in row order with each call and compare the ids, anchor and lead left behind. A
// selection holds allocated memory, so each test ends by freeing or emptying it. Both halves use
// inputTablesSetAllocFailAt to make an allocation fail on purpose.
struct Fired {
    std::vector<uint32_t> commands;
};

// user is the Fired given when the callback was set. Commands are kept in the order they fire, so
// a double or missing one shows.
void onCommand(UiContext*, uint32_t command, const KeyLogEntry*, void* user) {
    ((Fired*)user)->commands.push_back(command);
}

struct Shortcuts : ::testing::Test {
    Harness h;
    Fired fired;
    void SetUp() override {
        // The third column is the command that press returns. The letter c is bound twice with
        // different modifiers, and only KEY_DOWN may fire on repeats.
        const ShortcutBinding table[] = {
            {'s', PLATFORM_MOD_CONTROL, 1, 0},
            {'c', PLATFORM_MOD_CONTROL, 2, 0},
            {KEY_F1 + 4, 0, 3, 0},
            {'c', PLATFORM_MOD_ALT, 4, 0},
            {'x', 0, 5, 0},
            {KEY_DOWN, 0, 6, SHORTCUT_REPEATS},
            {KEY_TAB, PLATFORM_MOD_CONTROL, 7, 0},
        };
        // The array ends with SetUp, so the context has to work from its own copy. The count must
        // follow the table when a row is added.
        ASSERT_EQ(contextShortcutsReplace(h.ctx, table, 7), 1);
        contextShortcutsCallback(h.ctx, onCommand, &fired);
    }
    // Queues one key down and then the given number of repeats before a single frame, so all of
    // them fall under the same frame limit. With focused, the id 99 plays the text field and is
    // focused both before the events and while the frame is built.
    std::vector<uint32_t> press(uint32_t key, uint32_t mods, bool focused, int repeats = 0) {
        fired.commands.clear();
        if (focused) focusSet(h.ctx, 99);
        else focusClear(h.ctx);
        h.key(PLATFORM_EVENT_KEY_DOWN, key, mods);
        for (int i = 0; i < repeats; i++) h.key(PLATFORM_EVENT_KEY_DOWN, key, mods, 1);
        h.frame([&](UiContext* ctx) {
            if (focused) focusSet(ctx, 99);
        });
        return fired.commands;
    }
};

}  // namespace

TEST_F(Shortcuts, ExactModifiers) {
    EXPECT_EQ(press('s', PLATFORM_MOD_CONTROL, false), std::vector<uint32_t>{1});
    EXPECT_TRUE(press('s', PLATFORM_MOD_CONTROL | PLATFORM_MOD_SHIFT, false).empty());
    EXPECT_TRUE(press('s', 0, false).empty());
}

// With a field focused, Control with c and a plain x are left to it, while KEY_F1 + 4 and Alt with
// c still fire. The last line shows that x was held back by the focus and not by its binding.
TEST_F(Shortcuts, FocusedTextFieldKeepsEditingKeys) {
    EXPECT_TRUE(press('c', PLATFORM_MOD_CONTROL, true).empty());
    EXPECT_EQ(press(KEY_F1 + 4, 0, true), std::vector<uint32_t>{3});
    EXPECT_TRUE(press('x', 0, true).empty());
    EXPECT_EQ(press('c', PLATFORM_MOD_ALT, true), std::vector<uint32_t>{4});
    EXPECT_EQ(press('x', 0, false), std::vector<uint32_t>{5});
}

TEST_F(Shortcuts, RepeatsAndTheFrameLimit) {
    // 1 press + 19 repeats: a repeat binding fires 8 times, 12 are dropped.
    EXPECT_EQ(press(KEY_DOWN, 0, false, 19).size(), 8u);
    EXPECT_EQ(contextKeyLogDropped(h.ctx), 12);
    // a binding without the repeat flag fires for the first press only
    EXPECT_EQ(press('s', PLATFORM_MOD_CONTROL, false, 5).size(), 1u);
}

TEST_F(Shortcuts, MatchedTabIsNoFocusStep) {
    contextFocusRegister(h.ctx, 98);
    // Registers two controls so that a focus step would have somewhere to go. pendingTab must stay
    // 0: the binding uses the key up.
    h.frame([](UiContext* ctx) {
        contextFocusRegister(ctx, 98);
        contextFocusRegister(ctx, 99);
    });
    focusSet(h.ctx, 98);
    EXPECT_EQ(press(KEY_TAB, PLATFORM_MOD_CONTROL, false), std::vector<uint32_t>{7});
    EXPECT_EQ(h.ctx->pendingTab, 0);
}

TEST_F(Shortcuts, ReplaceAndFailure) {
    EXPECT_EQ(contextShortcutsReplace(h.ctx, nullptr, 0), 1);
    EXPECT_EQ(h.ctx->shortcutCount, 0);
    const ShortcutBinding one = {'q', 0, 9, 0};
    ASSERT_EQ(contextShortcutsReplace(h.ctx, &one, 1), 1);
    // Makes the next allocation fail. The old table may be given up only once the new one exists,
    // so the binding for q must still be found afterwards.
    inputTablesSetAllocFailAt(1);
    StderrCapture cap;
    const ShortcutBinding two[2] = {{'a', 0, 1, 0}, {'b', 0, 2, 0}};
    EXPECT_EQ(contextShortcutsReplace(h.ctx, two, 2), 0);
    EXPECT_NE(cap.take().find("shortcuts: cannot allocate 2 bindings, the previous table stays"), std::string::npos);
    EXPECT_EQ(h.ctx->shortcutCount, 1);
    EXPECT_NE(shortcutFind(h.ctx->shortcuts, h.ctx->shortcutCount, 'q', 0), nullptr);
    EXPECT_EQ(contextShortcutsReplace(nullptr, &one, 1), 0);
}

// ---- id selections over rows 0..99 whose ids are 1000 + row ----
namespace {

struct Rows {
    uint32_t ids[100];
    Rows() {
        for (int i = 0; i < 100; i++) ids[i] = 1000 + i;
    }
};

std::vector<uint32_t> selected(const IdSelection& s) { return std::vector<uint32_t>(s.ids, s.ids + s.count); }

// Takes rows, not ids, and includes both ends: range(3, 7) is 1003 to 1007, five ids.
std::vector<uint32_t> range(uint32_t a, uint32_t b) {
    std::vector<uint32_t> v;
    for (uint32_t i = a; i <= b; i++) v.push_back(1000 + i);
    return v;
}

}  // namespace

TEST(IdSelection, ClickShiftAndControl) {
    Rows r;
    IdSelection s = {};
    EXPECT_EQ(idSelectionClick(&s, r.ids, 100, 1003, 0), 1);
    EXPECT_EQ(idSelectionClick(&s, r.ids, 100, 1003, 0), 0);  // nothing changed
    EXPECT_EQ(idSelectionClick(&s, r.ids, 100, 1007, SELECT_SHIFT), 1);
    EXPECT_EQ(selected(s), range(3, 7));
    EXPECT_EQ(s.anchor, 1003u);
    EXPECT_EQ(s.lead, 1007u);
    // A Shift click spans from the anchor to the clicked row and replaces the earlier span: the
    // anchor stays at 1003, so 1004 to 1007 drop out.
    EXPECT_EQ(idSelectionClick(&s, r.ids, 100, 1001, SELECT_SHIFT), 1);
    EXPECT_EQ(selected(s), range(1, 3));
    EXPECT_EQ(s.anchor, 1003u);
    // Control toggles a single row. 1002 leaves the selection and still becomes anchor and lead,
    // so neither has to be a selected id.
    EXPECT_EQ(idSelectionClick(&s, r.ids, 100, 1002, SELECT_CONTROL), 1);
    EXPECT_EQ(selected(s), (std::vector<uint32_t>{1001, 1003}));
    EXPECT_EQ(s.anchor, 1002u);
    EXPECT_EQ(s.lead, 1002u);
    EXPECT_EQ(idSelectionClick(&s, r.ids, 100, 5555, 0), 0);  // not visible
    idSelectionFree(&s);
}

TEST(IdSelection, KeySequences) {
    Rows r;
    struct Step {
        uint32_t key, flags;
        int32_t page;
        std::vector<uint32_t> expect;
        uint32_t lead;
    };
    // From an empty selection: Down selects the first row; Up from nothing the last.
    {
        IdSelection s = {};
        EXPECT_EQ(idSelectionKey(&s, r.ids, 100, KEY_DOWN, 0, 10), 1);
        EXPECT_EQ(selected(s), range(0, 0));
        // Freeing also resets the selection to empty, without a lead, which the case for Up
        // depends on.
        idSelectionFree(&s);
        EXPECT_EQ(idSelectionKey(&s, r.ids, 100, KEY_UP, 0, 10), 1);
        EXPECT_EQ(selected(s), range(99, 99));
        idSelectionFree(&s);
    }
    IdSelection s = {};
    idSelectionSet(&s, 1095);
    // Each step goes on from the state the one before left, so their order matters. Page down from
    // row 95 would reach 105 and stops at 99. With Shift and a page of 3 the lead goes from row 1
    // to 4 while the anchor stays at row 0. Control with Down moves only the lead, Control with
    // space then adds that row, and Control with a leaves the lead where it was.
    const Step steps[] = {
        {KEY_PAGE_DOWN, 0, 10, range(99, 99), 1099},
        {KEY_HOME, 0, 10, range(0, 0), 1000},
        {KEY_DOWN, SELECT_SHIFT, 10, range(0, 1), 1001},
        {KEY_PAGE_DOWN, SELECT_SHIFT, 3, range(0, 4), 1004},
        {KEY_DOWN, SELECT_CONTROL, 10, range(0, 4), 1005},
        {' ', SELECT_CONTROL, 10, range(0, 5), 1005},
        {'a', SELECT_CONTROL, 10, range(0, 99), 1005},
        {KEY_END, 0, 10, range(99, 99), 1099},
    };
    for (const Step& st : steps) {
        // The result is 1 even where only the lead moved, so it does not mean that the ids
        // changed.
        EXPECT_EQ(idSelectionKey(&s, r.ids, 100, st.key, st.flags, st.page), 1) << st.key;
        EXPECT_EQ(selected(s), st.expect) << st.key;
        EXPECT_EQ(s.lead, st.lead) << st.key;
    }
    EXPECT_EQ(idSelectionKey(&s, r.ids, 100, 'q', 0, 10), 0);
    // Escape drops the ids but keeps the anchor. A second one finds nothing to clear and returns
    // 0.
    EXPECT_EQ(idSelectionKey(&s, r.ids, 100, KEY_ESCAPE, 0, 10), 1);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.hasAnchor, 1);
    EXPECT_EQ(s.anchor, 1099u);
    EXPECT_EQ(idSelectionKey(&s, r.ids, 100, KEY_ESCAPE, 0, 10), 0);
    idSelectionFree(&s);
}

TEST(IdSelection, PruneAndCommit) {
    IdSelection s = {};
    uint32_t* ids = (uint32_t*)malloc(4 * sizeof(uint32_t));
    ids[0] = 9;
    ids[1] = 3;
    ids[2] = 9;
    ids[3] = 5;
    // The ids arrive unsorted with 9 twice and are kept sorted and unique. The anchor is 3 and the
    // lead 9, each followed by its flag.
    EXPECT_EQ(idSelectionCommit(&s, ids, 4, 3, 1, 9, 1), 1);
    EXPECT_EQ(selected(s), (std::vector<uint32_t>{3, 5, 9}));
    EXPECT_TRUE(idSelectionContains(&s, 5));
    EXPECT_FALSE(idSelectionContains(&s, 4));
    const uint32_t existing[] = {5, 9, 11};
    // Keeps only ids that are in both lists; 11 is not added. The anchor 3 is gone and loses its
    // flag, while the lead 9 stays.
    EXPECT_EQ(idSelectionPrune(&s, existing, 3), 1);
    EXPECT_EQ(selected(s), (std::vector<uint32_t>{5, 9}));
    EXPECT_EQ(s.hasAnchor, 0);
    EXPECT_EQ(s.hasLead, 1);
    EXPECT_EQ(idSelectionPrune(&s, existing, 3), 0);
    // With no existing ids all are removed and the array is given up as well, so no free is needed
    // at the end.
    EXPECT_EQ(idSelectionPrune(&s, nullptr, 0), 1);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.ids, nullptr);
    EXPECT_EQ(s.hasLead, 0);
    EXPECT_EQ(idSelectionClear(&s), 0);
}

TEST(IdSelection, MemoryFailureLeavesSelection) {
    Rows r;
    IdSelection s = {};
    idSelectionSet(&s, 1002);
    inputTablesSetAllocFailAt(1);
    StderrCapture cap;
    // Rows 2 to 9 need 8 ids. The result -1 keeps a failure apart from 0, no change, and the old
    // selection must remain whole.
    EXPECT_EQ(idSelectionClick(&s, r.ids, 100, 1009, SELECT_SHIFT), -1);
    EXPECT_NE(cap.take().find("selection: cannot allocate 8 ids"), std::string::npos);
    EXPECT_EQ(selected(s), range(2, 2));
    inputTablesSetAllocFailAt(1);
    StderrCapture cap2;
    EXPECT_EQ(idSelectionPrune(&s, r.ids, 100), -1);
    EXPECT_NE(cap2.take().find("selection: cannot allocate 1 flags to prune"), std::string::npos);
    // Turns the forced failure off again, so that it cannot reach later tests.
    inputTablesSetAllocFailAt(0);
    idSelectionFree(&s);
}
