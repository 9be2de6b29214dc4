// The panel registry's effective flags, flag text and availability.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "extras/dock.h"

namespace {

// Checks how a panel's effective flags, its availability and its visibility are worked out.
// Declared flags are changed first by an override stored under the panel's name and then cut by
// one global mask. Overrides, mask and registry are process-wide, so the fixture resets the flags
// on both sides of each test but registers its panels once.
PanelDesc named(const char* name, uint32_t flags) {
    PanelDesc d = {};
    d.name = name;
    d.flags = flags;
    return d;
}

PanelDesc g_log = named("log", PANEL_ALL);
PanelDesc g_tree = named("tree", PANEL_CLOSEABLE | PANEL_DRAGGABLE);

struct Registry : ::testing::Test {
    void SetUp() override {
        if (!panelFind("log")) {
            // Registration returns the number of panels held so far, so these values need a
            // registry that nothing has filled before.
            EXPECT_EQ(panelRegister(&g_log), 1);
            EXPECT_EQ(panelRegister(&g_tree), 2);
        }
        panelFlagsReset();
    }
    void TearDown() override { panelFlagsReset(); }
};

TEST_F(Registry, OverridesAndTheGlobalMask) {
    panelFlagsOverride("log", PANEL_DRAGGABLE, 0);
    EXPECT_EQ(panelFlags(&g_log), (uint32_t)(PANEL_ALL & ~PANEL_DRAGGABLE));
    EXPECT_EQ(panelFlags(&g_tree), (uint32_t)(PANEL_CLOSEABLE | PANEL_DRAGGABLE));
    panelFlagsOverride("log", PANEL_SCROLL | PANEL_CLOSEABLE, PANEL_CLOSEABLE | PANEL_DRAGGABLE);  // replaces
    // The override clears bits first and sets bits second, starting from the declared flags and
    // not from the previous override: 15 without SCROLL and CLOSEABLE is 6, and adding CLOSEABLE
    // and DRAGGABLE gives 7. A bit in both arguments ends up set.
    EXPECT_EQ(panelFlags(&g_log), (uint32_t)(PANEL_CLOSEABLE | PANEL_DRAGGABLE | PANEL_RESIZABLE));
    panelFlagsMaskSet(PANEL_SCROLL);
    EXPECT_EQ(panelFlags(&g_log), 0u);
    EXPECT_EQ(panelFlags(&g_tree), 0u);
    panelFlagsOverride("tree", PANEL_SCROLL, PANEL_SCROLL);
    // The mask applies after the override, so the added SCROLL passes it while both declared flags
    // are cut off.
    EXPECT_EQ(panelFlags(&g_tree), (uint32_t)PANEL_SCROLL);
    PanelFlagsMaskState* mask = panelFlagsMask();
    mask->mask = 0;  // edited in place: set and zero makes every panel flagless
    EXPECT_EQ(panelFlags(&g_tree), 0u);
    panelFlagsReset();
    EXPECT_EQ(panelFlags(&g_log), (uint32_t)PANEL_ALL);
    EXPECT_EQ(panelFlags(nullptr), 0u);
    // A full override table ignores new names, yet still replaces known ones.
    char names[PANEL_OVERRIDES_MAX + 1][8];
    // The reset above emptied the table, so these names leave one entry free. "log" takes it, and
    // "tree" finds no room and keeps its declared flags.
    for (int i = 0; i < PANEL_OVERRIDES_MAX - 1; i++) {
        snprintf(names[i], sizeof names[i], "n%d", i);
        panelFlagsOverride(names[i], 1, 0);
    }
    panelFlagsOverride("log", PANEL_CLOSEABLE, 0);
    panelFlagsOverride("tree", PANEL_CLOSEABLE, 0);  // the 33rd name
    EXPECT_EQ(panelFlags(&g_log), (uint32_t)(PANEL_ALL & ~PANEL_CLOSEABLE));
    EXPECT_EQ(panelFlags(&g_tree), (uint32_t)(PANEL_CLOSEABLE | PANEL_DRAGGABLE));
    panelFlagsOverride(nullptr, 1, 1);
}

// Words count only whole and in upper case, and empty items between separators are skipped.
TEST_F(Registry, FlagText) {
    struct Case {
        const char* text;
        uint32_t flags;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"CLOSEABLE | SCROLL", 9},
        {"ALL", 15},
        {"closeable", 0},
        {", ,SCROLL", 8},
        {"DRAGGABLE,RESIZABLE|\tSCROLL", 14},
        {"SCROLLX|CLOSE", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(panelFlagsParse(c.text), c.flags) << (c.text ? c.text : "null");
    // Only the first 255 bytes are read.
    std::string longText(300, ' ');
    // The word covers bytes 250 to 255 and the last byte read is 254, so only "SCROL" is seen. At
    // 240 it fits whole.
    longText.replace(250, 6, "SCROLL");
    EXPECT_EQ(panelFlagsParse(longText.c_str()), 0u);
    longText.replace(240, 6, "SCROLL");
    EXPECT_EQ(panelFlagsParse(longText.c_str()), 8u);
}

TEST_F(Registry, Availability) {
    PanelDesc d = named("avail", 0);
    // A mask of 0 admits each of the three size classes and both input kinds; numbers beyond those
    // are refused even then. Otherwise bit n stands for number n, so inputMask 2 admits input 1
    // alone.
    for (uint32_t size = 0; size < 3; size++)
        for (uint32_t input = 0; input < 2; input++) EXPECT_TRUE(panelAvailableFor(&d, size, input));
    EXPECT_FALSE(panelAvailableFor(&d, 3, 0));
    EXPECT_FALSE(panelAvailableFor(&d, 0, 2));
    EXPECT_FALSE(panelAvailableFor(nullptr, 0, 0));
    d.sizeClassMask = 1;
    d.inputMask = 2;
    EXPECT_TRUE(panelAvailableFor(&d, 0, 1));
    EXPECT_FALSE(panelAvailableFor(&d, 1, 1));
    EXPECT_FALSE(panelAvailableFor(&d, 0, 0));
    // Without a context: an expanded window and a mouse.
    EXPECT_FALSE(panelAvailable(nullptr, &d));
    d.sizeClassMask = 4;
    d.inputMask = 1;
    EXPECT_TRUE(panelAvailable(nullptr, &d));
}

TEST_F(Registry, VisibleFlags) {
    PanelDesc stranger = named("stranger", 0);
    // Null and unregistered entries count as not visible. With a count of 2 the list ends before
    // g_tree, so the answer is no although that panel is shown.
    const PanelDesc* list[] = {nullptr, &stranger, &g_tree};
    panelSetVisible(&g_tree, 0);
    EXPECT_FALSE(panelsAnyVisible(3, list));
    panelSetVisible(&g_tree, 1);
    EXPECT_TRUE(panelsAnyVisible(3, list));
    EXPECT_FALSE(panelsAnyVisible(2, list));
    EXPECT_FALSE(panelsAnyVisible(0, list));
    EXPECT_FALSE(panelsAnyVisible(3, nullptr));
    panelSetVisible(&stranger, 1);  // not registered: nothing changes
    EXPECT_EQ(panelIsVisible(&stranger), 0u);
    EXPECT_EQ(panelFind("tree"), &g_tree);
    EXPECT_EQ(panelFind(nullptr), nullptr);
}

}  // namespace
