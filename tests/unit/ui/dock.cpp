// The dock tree's compact JSON form and the side sizes document.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "extras/dock.h"

namespace {

// Checks the dock tree's text form by round trip, the side sizes document field by field, and the
// panel registry's limit. Tree cases run text through the reader and back through the writer, so
// what the reader dropped or replaced shows in the output string. The registry is shared by the
// whole process: the JSON fixture adds its two panels once, and a tab whose type is not registered
// is left out on reading. Buffers from the writers are released with free, trees with dockNodeFree
// or dockClear.
PanelDesc named(const char* name) {
    PanelDesc d = {};
    d.name = name;
    return d;
}

PanelDesc g_a = named("a");
PanelDesc g_b = named("b");

// The registry outlives each test, so the panels are added only when "a" is not yet found. Without
// them each tab in the texts would name an unknown type and be dropped.
struct DockJson : ::testing::Test {
    void SetUp() override {
        if (!panelFind("a")) {
            panelRegister(&g_a);
            panelRegister(&g_b);
        }
    }
};

// Reads the text and writes the resulting tree back, passing the reader's return value out through
// result. The text is copied into a std::string before the writer's buffer is freed.
std::string roundTrip(const std::string& in, int* result) {
    // Starts as null so that a failed read, which yields no tree, is written as "null", the output
    // the failing cases expect.
    DockNode* node = nullptr;
    *result = dockReadJson(&node, in.data(), in.data() + in.size());
    DockText text = {};
    dockWriteJson(&text, node);
    std::string out = text.data;
    free(text.data);
    dockNodeFree(node);
    return out;
}

// Spelled exactly as the writer prints a leaf, without spaces and with title and active present,
// so the same string serves as input and as expected output.
const std::string kLeafA = "{\"tabs\":[{\"type\":\"a\",\"title\":\"A\"}],\"active\":0}";
const std::string kLeafB = "{\"tabs\":[{\"type\":\"b\",\"title\":\"B\"}],\"active\":0}";

// Some rows rest on defaults: a tab without a title takes its type as title, active -1 becomes 0,
// and an empty split string is read as a leaf if tabs are there. A split whose halves are both
// null leaves nothing and fails with -1.
TEST_F(DockJson, ReadCases) {
    struct Case {
        std::string in;
        int result;
        std::string out;
    } cases[] = {
        {"null", -1, "null"},
        {"{}", -1, "null"},
        {"{\"split\":\"h\",\"ratio\":0.2500,\"size\":12.50,\"a\":" + kLeafA + ",\"b\":" + kLeafB + "}", 0,
         "{\"split\":\"h\",\"ratio\":0.2500,\"size\":12.50,\"a\":" + kLeafA + ",\"b\":" + kLeafB + "}"},
        // Upper-case H is a stacked split; ratios outside (0, 1) and sizes
        // below 0 fall back.
        {"{\"split\":\"H\",\"ratio\":1.0,\"size\":-4,\"a\":" + kLeafA + ",\"b\":" + kLeafB + "}", 0,
         "{\"split\":\"v\",\"ratio\":0.5000,\"size\":0.00,\"a\":" + kLeafA + ",\"b\":" + kLeafB + "}"},
        // A half of unregistered panels gives way to the other.
        {"{\"split\":\"h\",\"a\":{\"tabs\":[{\"type\":\"zz\",\"title\":\"x\"}],\"active\":0},\"b\":" + kLeafB + "}", 0,
         kLeafB},
        {"{\"split\":\"h\",\"a\":null,\"b\":null}", -1, "null"},
        {"{\"split\":\"\",\"tabs\":[{\"type\":\"a\",\"title\":\"A\"}]}", 0, kLeafA},
        {"{\"tabs\":[{\"type\":\"a\",\"title\":\"q\\\"\\\\\"},{\"type\":\"b\"}],\"active\":1}", 0,
         "{\"tabs\":[{\"type\":\"a\",\"title\":\"q\\\"\\\\\"},{\"type\":\"b\",\"title\":\"b\"}],\"active\":1}"},
        {"{\"tabs\":[{\"type\":\"a\",\"title\":\"A\"}],\"active\":-1}", 0, kLeafA},
        {"{\"tabs\":[{\"type\":\"a\",\"title\":\"A\"}", -1, "null"},  // never closes
        // The outer object need not close: each half is delimited alone.
        {"{\"split\":\"h\",\"a\":" + kLeafA, 0, kLeafA},
    };
    for (const Case& c : cases) {
        int result = 99;
        EXPECT_EQ(roundTrip(c.in, &result), c.out) << c.in;
        EXPECT_EQ(result, c.result) << c.in;
    }
}

// The innermost leaf is valid and a null half gives way to the other, so at a small depth this
// text would reduce to that leaf. Only the thousand levels make it fail, and no partly built tree
// may be handed out.
TEST_F(DockJson, DeepNestingIsBounded) {
    std::string deep;
    for (int i = 0; i < 1000; i++) deep += "{\"split\":\"h\",\"a\":";
    deep += kLeafA;
    for (int i = 0; i < 1000; i++) deep += ",\"b\":null}";
    DockNode* node = nullptr;
    EXPECT_NE(dockReadJson(&node, deep.data(), deep.data() + deep.size()), 0);
    EXPECT_EQ(node, nullptr);
}

// A bad number does not fail the read: the result stays 0 and only that field takes its default.
// The third row shows what is accepted: a leading space and an exponent, 2.5e-1 giving 0.2500, and
// -0, which prints without its sign.
TEST_F(DockJson, HostileNumbersAndSizes) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        // Numbers that are no decimal numbers, or overflow a float, fall back.
        {"{\"split\":\"v\",\"ratio\":nan,\"size\":inf,\"a\":" + kLeafA + ",\"b\":" + kLeafB + "}",
         "{\"split\":\"v\",\"ratio\":0.5000,\"size\":0.00,\"a\":" + kLeafA + ",\"b\":" + kLeafB + "}"},
        {"{\"split\":\"v\",\"ratio\":0x1p-2,\"size\":1e300,\"a\":" + kLeafA + ",\"b\":" + kLeafB + "}",
         "{\"split\":\"v\",\"ratio\":0.5000,\"size\":0.00,\"a\":" + kLeafA + ",\"b\":" + kLeafB + "}"},
        {"{\"split\":\"h\",\"ratio\": 2.5e-1,\"size\":-0,\"a\":" + kLeafA + ",\"b\":" + kLeafB + "}",
         "{\"split\":\"h\",\"ratio\":0.2500,\"size\":0.00,\"a\":" + kLeafA + ",\"b\":" + kLeafB + "}"},
        {"{\"tabs\":[{\"type\":\"a\",\"title\":\"A\"}],\"active\":inf}", kLeafA},
    };
    for (const Case& c : cases) {
        int result = 99;
        EXPECT_EQ(roundTrip(c.in, &result), c.out) << c.in;
        EXPECT_EQ(result, 0) << c.in;
    }
    // A leaf takes a bounded number of tabs however many the text lists.
    std::string many = "{\"tabs\":[";
    // Fifty entries beyond the limit, with a comma before each but the first. Surplus tabs are
    // dropped, not treated as an error.
    for (int i = 0; i < DOCK_JSON_TABS_MAX + 50; i++) many += (i ? "," : "") + std::string("{\"type\":\"a\"}");
    many += "],\"active\":300}";
    DockNode* node = nullptr;
    ASSERT_EQ(dockReadJson(&node, many.data(), many.data() + many.size()), 0);
    EXPECT_EQ(node->stack->count, DOCK_JSON_TABS_MAX);
    // The active index 300 from the text is not taken over; the leaf opens on its first tab.
    EXPECT_EQ(node->stack->active, 0);
    dockNodeFree(node);
}

TEST_F(DockJson, LoadKeepsTheTreeOnFailure) {
    Dock dock;
    dockInit(&dock, 1);
    char* empty = dockToJson(&dock);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "null");
    // An empty dock's own text is refused on loading, so a caller must expect -1 for a document
    // that dockToJson itself produced.
    EXPECT_EQ(dockLoadJson(&dock, empty, empty + strlen(empty)), -1);
    free(empty);
    // Hidden panels are written and read back; they stay hidden.
    const std::string two = "{\"split\":\"h\",\"ratio\":0.5000,\"size\":0.00,\"a\":" + kLeafA + ",\"b\":" + kLeafB + "}";
    panelSetVisible(&g_b, 0);
    ASSERT_EQ(dockLoadJson(&dock, two.data(), two.data() + two.size()), 0);
    // Remembered to compare by address after the bad loads: the dock has to keep the very same
    // nodes, not an equal tree built anew.
    DockNode* root = dock.root;
    char* text = dockToJson(&dock);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), two);
    for (const char* bad : {"null", "{}", "{\"tabs\":[{\"type\":\"zz\"}]}", "{\"split\":\"h\"}"})
        EXPECT_EQ(dockLoadJson(&dock, bad, bad + strlen(bad)), -1) << bad;
    EXPECT_EQ(dock.root, root);
    EXPECT_EQ(dockLoadJson(nullptr, text, text + strlen(text)), -1);
    EXPECT_EQ(dockLoadJson(&dock, nullptr, nullptr), -1);
    EXPECT_EQ(panelIsVisible(&g_b), 0u);
    // Visibility belongs to the shared registry, not to this dock, so it is put back for the tests
    // that follow.
    panelSetVisible(&g_b, 1);
    free(text);
    dockClear(&dock);
}

TEST(DockSidesJson, WriteAndReadBack) {
    DockSides sides;
    dockSidesInit(&sides, nullptr, nullptr, nullptr);
    // The nearest float lies just above 212.345, so two decimals print it as 212.35. The fractions
    // in the expected text are the defaults from dockSidesInit.
    sides.leftWidth = 212.345f;
    sides.bottomHeight = 99;
    char text[256];
    const char* expected =
        "{\"left\":0.2000,\"right\":0.2000,\"bottom\":0.2500,\"leftW\":212.35,\"rightW\":0.00,\"bottomH\":99.00}";
    EXPECT_EQ(dockSidesWriteJson(&sides, text, sizeof text), (int)strlen(expected));
    EXPECT_STREQ(text, expected);
    char small[10];
    // Like snprintf, the return value is the full length even when the text is cut, and 9
    // characters plus the terminator land in the 10 bytes. A size of 0, however, gives -1.
    EXPECT_EQ(dockSidesWriteJson(&sides, small, sizeof small), (int)strlen(expected));
    EXPECT_EQ(strlen(small), 9u);
    EXPECT_EQ(dockSidesWriteJson(&sides, text, 0), -1);
    EXPECT_EQ(dockSidesWriteJson(nullptr, text, sizeof text), -1);
    DockSides back;
    dockSidesInit(&back, nullptr, nullptr, nullptr);
    // Differs from the default 0.2, so the check below passes only if the read really stores the
    // field.
    back.leftFraction = 0.9f;
    ASSERT_EQ(dockSidesReadJson(&back, text, text + strlen(text)), 0);
    EXPECT_FLOAT_EQ(back.leftFraction, 0.2f);
    EXPECT_NEAR(back.leftWidth, 212.35f, 1e-3);
    EXPECT_FLOAT_EQ(back.bottomHeight, 99);
    // A huge decimal does not become an endless width.
    const std::string huge = "{\"leftW\":1e300,\"right\":1e300}";
    ASSERT_EQ(dockSidesReadJson(&back, huge.data(), huge.data() + huge.size()), 0);
    EXPECT_FLOAT_EQ(back.leftWidth, 0);
    EXPECT_FLOAT_EQ(back.rightFraction, 1);
}

// Unlike a split's ratio, which falls back to 0.5 when out of range, a side fraction is clamped:
// 1.5 becomes 1. A width of -3 becomes 0. A missing key (right) and a value that is no number
// (rightW) leave the old 0.4 and 300 in place.
TEST(DockSidesJson, ClampsAndKeeps) {
    DockSides sides = {};
    sides.leftFraction = 0.2f;
    sides.rightFraction = 0.4f;
    sides.rightWidth = 300;
    const std::string text = "{\"left\":1.5,\"bottom\":0.25,\"leftW\":-3,\"bottomH\":80.5,\"rightW\":\"x\"}";
    EXPECT_EQ(dockSidesReadJson(&sides, text.data(), text.data() + text.size()), 0);
    EXPECT_FLOAT_EQ(sides.leftFraction, 1);
    EXPECT_FLOAT_EQ(sides.rightFraction, 0.4f);
    EXPECT_FLOAT_EQ(sides.bottomFraction, 0.25f);
    EXPECT_FLOAT_EQ(sides.leftWidth, 0);
    EXPECT_FLOAT_EQ(sides.rightWidth, 300);
    EXPECT_FLOAT_EQ(sides.bottomHeight, 80.5f);
    EXPECT_EQ(dockSidesReadJson(nullptr, text.data(), text.data() + text.size()), -1);
    EXPECT_EQ(dockSidesReadJson(&sides, nullptr, nullptr), -1);
}

TEST(PanelRegistry, SixtyFifthIsRefused) {
    // Static because the registry hands back the descriptor pointers it was given, so these and
    // their names have to outlive the function.
    static PanelDesc many[PANEL_SLOTS + 1];
    static char names[PANEL_SLOTS + 1][16];
    int count = 0;
    for (int i = 0; i <= PANEL_SLOTS; i++) {
        snprintf(names[i], sizeof names[i], "p%d", i);
        many[i].name = names[i];
        count = panelRegister(&many[i]);
    }
    // A refused registration still returns the number of panels held. Panels added by other tests
    // may use up slots earlier, so only the last descriptor, refused in either case, is examined.
    EXPECT_EQ(count, PANEL_SLOTS);
    EXPECT_EQ(panelFind(names[PANEL_SLOTS]), nullptr);
    EXPECT_EQ(panelIsVisible(&many[PANEL_SLOTS]), 0u);
    panelSetVisible(&many[PANEL_SLOTS], 1);
    EXPECT_EQ(panelIsVisible(&many[PANEL_SLOTS]), 0u);
}

}  // namespace
