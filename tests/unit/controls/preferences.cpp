// The preferences panel's restore-defaults pass behind its confirmation box,
// the kind table's default tests, and the panel's slot arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "controls/curve.h"
#include "controls/preferences.h"
#include "core/boottrace.h"
#include "core/platform.h"
#include "ui/window_mgr.h"
#include "platform_test.h"
#include "ui/context.h"
#include "ui_harness.h"

namespace {

// Each value that a row can restore starts off the default that table() gives it, so a missed
// restore shows up. The 9s and "kept" belong to rows that must be left alone. The rows point into
// this object, so it has to outlive them and stay where it is.
struct Values {
    int32_t toggle = 0, choice = 2, intSlider = 5, number = 40, action = 0, key = 0x45, pair[2] = {1, 3};
    float floatSlider = 0.25f;
    float color[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    CurveTable curve = {};
    char text[8] = "abc";
    char noDefaultText[8] = "kept";
    int32_t badKind = 9, noLabel = 9, noCapacity = 9;
};

// Keeps the reported row indices in call order, so a test can check both which rows changed and
// their sequence.
struct Calls {
    std::vector<int32_t> rows;
    static void record(void* user, int32_t row) { ((Calls*)user)->rows.push_back(row); }
};

PrefRow row(int32_t kind, void* value, std::initializer_list<float> defaults, const char* label = "x") {
    PrefRow r = {};
    r.section = "Page";
    r.group = "Group";
    r.label = label;
    r.kind = kind;
    r.value = value;
    int i = 0;
    // There is no bounds check, so a caller may pass at most as many defaults as the row can hold.
    // The longest list here is a colour's four.
    for (float d : defaults) r.defaults[i++] = d;
    return r;
}

// The tests compare reported indices with these positions, and the lines below reach rows 8, 11
// and 14 by number, so a new row belongs at the end.
std::vector<PrefRow> table(Values& v) {
    std::vector<PrefRow> rows = {
        row(PREF_TOGGLE, &v.toggle, {1}),                     // 0
        row(PREF_CHOICE, &v.choice, {0}),                     // 1
        row(PREF_INT_SLIDER, &v.intSlider, {2.7f}),           // 2: default truncated to 2
        row(PREF_FLOAT_SLIDER, &v.floatSlider, {0.5f}),       // 3
        row(PREF_NUMBER, &v.number, {-3.9f}),                 // 4: truncated toward zero, -3
        row(PREF_COLOR, &v.color, {1, 1, 1, 1}),              // 5
        row(PREF_ACTION, &v.action, {0}),                     // 6: never restored
        row(PREF_CURVE, &v.curve, {}),                        // 7
        row(PREF_TEXT, v.text, {}),                           // 8
        row(PREF_KEY, &v.key, {(float)0x20043}),              // 9
        row(PREF_TOGGLE_COUNT, v.pair, {1, 6}),               // 10: the second word differs
        row(PREF_TEXT, v.noDefaultText, {}),                  // 11: no default text
        row(11, &v.badKind, {0}),                             // 12: no such kind
        row(PREF_TOGGLE, &v.noLabel, {0}, nullptr),           // 13: no label
        row(PREF_TEXT, &v.noCapacity, {}),                    // 14: no buffer size
    };
    // Moves the action off its default of 0. Otherwise a skipped row and a restored one would look
    // the same.
    v.action = 1;
    v.curve.count = 3;
    v.curve.x[1] = 0.5f, v.curve.y[1] = 0.7f, v.curve.x[2] = 1, v.curve.y[2] = 1;
    rows[8].capacity = sizeof(v.text);
    rows[8].defaultText = "a long default";  // cut to the 8-byte buffer
    rows[11].capacity = sizeof(v.noDefaultText);
    // The value behind this row is an integer. If the text were copied in spite of the zero
    // capacity, its 9 would be overwritten.
    rows[14].capacity = 0;
    rows[14].defaultText = "zz";
    return rows;
}

// An app with one main window and a panel that reports to calls, all on a fake clock. The
// destructor frees the panel before closing the app, because an open box has its window in that
// app, and gives the real clock back last.
struct Host {
    App app = {};
    PreferencesPanel panel = {};
    Calls calls;
    Host() {
        uitest::g_now = 1000000000ull;
        clockSetOverride(uitest::fakeNow);
        appOpen(&app, "main", 800, 600);
        panel.hostApp = &app;
        panel.onChange = Calls::record;
        panel.userData = &calls;
    }
    ~Host() {
        preferencesWindowFree(&panel);
        appCloseAll(&app);
        clockSetOverride(nullptr);
    }
    // Opens the box over these rows as the panel's restore button does.
    void openBox(const std::vector<PrefRow>& rows) {
        MessageBoxDesc d = {};
        d.app = &app;
        d.parent = app.windows[0];
        d.title = "Palauta oletukset";
        d.okLabel = "Palauta oletukset";
        // A fatal assertion leaves only this helper, so the test itself runs on after a failure
        // here.
        ASSERT_EQ(messageBoxOpen(&panel.confirmBox, &d), 1);
        // The panel keeps a pointer to the rows, not a copy. The vector must stay alive and
        // unchanged until the box is answered.
        panel.resetRows = rows.data();
        panel.resetCount = (int32_t)rows.size();
    }
    // Sends the key to the box's own window, so the box must be open, then moves the clock on by
    // 17 ms and runs the restore pass. The result is 1 only when some row was changed. Both a
    // cancel and an OK with nothing to restore give 0.
    int32_t answer(uint32_t key) {
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_KEY_DOWN;
        e.key = key;
        queuePushEvent(contextWindow(panel.confirmBox.context), &e);
        uitest::g_now += 17000000ull;
        return preferencesResetConfirmed(&panel);
    }
};

TEST(PreferencesReset, OkRestoresEveryRowOffItsDefault) {
    Host h;
    Values v;
    std::vector<PrefRow> rows = table(v);
    h.openBox(rows);
    uitest::g_now += 17000000ull;
    EXPECT_EQ(preferencesResetConfirmed(&h.panel), 0) << "no answer yet";
    EXPECT_NE(h.panel.confirmBox.context, nullptr);
    EXPECT_EQ(h.answer(KEY_RETURN), 1);
    EXPECT_EQ(h.panel.confirmBox.context, nullptr) << "the box closes on its answer";
    EXPECT_EQ(h.app.count, 1);

    // Missing are the action row 6, row 11 without a default text, and the invalid rows 12 to 14.
    // The others are reported once each, in table order.
    EXPECT_EQ(h.calls.rows, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 7, 8, 9, 10}));
    EXPECT_EQ(v.toggle, 1);
    EXPECT_EQ(v.choice, 0);
    EXPECT_EQ(v.intSlider, 2);
    EXPECT_EQ(v.floatSlider, 0.5f);
    EXPECT_EQ(v.number, -3);
    for (float c : v.color) EXPECT_EQ(c, 1.0f);
    EXPECT_EQ(v.action, 1) << "an action row is never restored";
    EXPECT_TRUE(curveIsIdentity(&v.curve));
    EXPECT_STREQ(v.text, "a long ");
    // Defaults are stored as floats, and 0x20043 is below 2 to the 24th, so the key with its
    // modifier bit survives the conversion exactly.
    EXPECT_EQ(v.key, 0x20043);
    EXPECT_EQ(v.pair[0], 1);
    // Only the second word was off its default, which is enough to restore the pair, with a single
    // report for both words.
    EXPECT_EQ(v.pair[1], 6);
    EXPECT_STREQ(v.noDefaultText, "kept");
    EXPECT_EQ(v.badKind, 9);
    EXPECT_EQ(v.noLabel, 9);
    EXPECT_EQ(v.noCapacity, 9) << "a text row without a buffer size is not written";
}

TEST(PreferencesReset, RowsAtTheirDefaultsChangeNothing) {
    Host h;
    Values v;
    std::vector<PrefRow> rows = table(v);
    h.openBox(rows);
    ASSERT_EQ(h.answer(KEY_RETURN), 1);
    // Drops the reports of the first pass, so anything recorded afterwards comes from the second.
    h.calls.rows.clear();
    h.openBox(rows);
    EXPECT_EQ(h.answer(KEY_RETURN), 0) << "the same values again are all at their defaults";
    EXPECT_TRUE(h.calls.rows.empty());
}

TEST(PreferencesReset, CancelChangesNothing) {
    Host h;
    Values v;
    std::vector<PrefRow> rows = table(v);
    h.openBox(rows);
    EXPECT_EQ(h.answer(KEY_ESCAPE), 0);
    EXPECT_EQ(h.panel.confirmBox.context, nullptr);
    EXPECT_TRUE(h.calls.rows.empty());
    EXPECT_EQ(v.toggle, 0);
    EXPECT_STREQ(v.text, "abc");
    EXPECT_EQ(v.curve.count, 3);
    EXPECT_EQ(preferencesResetConfirmed(&h.panel), 0) << "no box, no pass";
}

TEST(PreferencesKinds, TextAndCurveDefaults) {
    char buffer[4] = "ab";
    PrefRow text = row(PREF_TEXT, buffer, {});
    text.capacity = sizeof(buffer);
    text.defaultText = "abcdef";  // the buffer holds "abc"
    // With 0 as the second argument the function only tells whether the value is at its default.
    // With 1 it writes the default.
    EXPECT_EQ(prefTextDefault(&text, 0), 0);
    prefTextDefault(&text, 1);
    EXPECT_STREQ(buffer, "abc");
    // The test has to compare with the default as cut to the buffer. Against the full "abcdef" the
    // stored "abc" would never count as restored.
    EXPECT_EQ(prefTextDefault(&text, 0), 1);
    text.defaultText = nullptr;
    EXPECT_EQ(prefTextDefault(&text, 0), 1) << "no default text: always at its default";

    CurveTable curve;
    // Fills the table with nonzero bytes, so the checks below pass only if the reset writes the
    // unused slots as well.
    memset(&curve, 0x7f, sizeof(curve));
    PrefRow c = row(PREF_CURVE, &curve, {});
    EXPECT_EQ(prefCurveDefault(&c, 0), 0);
    prefCurveDefault(&c, 1);
    EXPECT_EQ(prefCurveDefault(&c, 0), 1);
    EXPECT_EQ(curve.count, 2);
    EXPECT_EQ(curve.x[2], 0.0f) << "slots past the identity are zeroed";
    curve.y[1] = 0.999f;
    EXPECT_EQ(prefCurveDefault(&c, 0), 0) << "identity means exactly (0, 0) and (1, 1)";
}

TEST(PreferencesPanelArrays, GrowZeroedAndFreeWithTheBox) {
    Host h;
    ASSERT_EQ(preferencesEnsure(&h.panel, 4), 1);
    EXPECT_EQ(h.panel.capacity, 4);
    // Marks the last slot, to show that the later growth to 18 carries old contents over.
    h.panel.slots[3].capturing = 1;
    ASSERT_EQ(preferencesEnsure(&h.panel, 2), 1);
    EXPECT_EQ(h.panel.capacity, 4) << "never shrinks";
    ASSERT_EQ(preferencesEnsure(&h.panel, 18), 1);
    EXPECT_EQ(h.panel.slots[3].capturing, 1) << "slots keep their state";
    // Only the added entries are checked here. Stale contents would look like a running capture or
    // a page that does not exist.
    for (int i = 4; i < 18; i++) {
        EXPECT_EQ(h.panel.slots[i].capturing, 0);
        EXPECT_EQ(h.panel.slots[i].panel, nullptr);
        EXPECT_EQ(h.panel.pageNames[i], nullptr);
    }
    Values v;
    std::vector<PrefRow> rows = table(v);
    h.openBox(rows);
    EXPECT_EQ(h.app.count, 2);
    // Closes the open box as well as freeing the arrays. Pointers and capacity go back to zero,
    // which is why the second call below and the one in Host's destructor find nothing to do.
    preferencesWindowFree(&h.panel);
    EXPECT_EQ(h.panel.confirmBox.context, nullptr);
    EXPECT_EQ(h.app.count, 1) << "the box's window is closed";
    EXPECT_EQ(h.panel.slots, nullptr);
    EXPECT_EQ(h.panel.pageNames, nullptr);
    EXPECT_EQ(h.panel.capacity, 0);
    preferencesWindowFree(&h.panel);  // twice is harmless
}

}  // namespace
