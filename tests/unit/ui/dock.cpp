// The dock tree's compact JSON form and the side sizes document.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/dock.h"

namespace {

PanelDesc named(const char* name) {
    PanelDesc d = {};
    d.name = name;
    return d;
}

PanelDesc g_a = named("a");
PanelDesc g_b = named("b");

struct DockJson : ::testing::Test {
    void SetUp() override {
        if (!panelFind("a")) {
            panelRegister(&g_a);
            panelRegister(&g_b);
        }
    }
};

std::string roundTrip(const std::string& in, int* result) {
    DockNode* node = nullptr;
    *result = dockReadJson(&node, in.data(), in.data() + in.size());
    DockText text = {};
    dockWriteJson(&text, node);
    std::string out = text.data;
    free(text.data);
    dockNodeFree(node);
    return out;
}

const std::string kLeafA = "{\"tabs\":[{\"type\":\"a\",\"title\":\"A\"}],\"active\":0}";
const std::string kLeafB = "{\"tabs\":[{\"type\":\"b\",\"title\":\"B\"}],\"active\":0}";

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

TEST_F(DockJson, DeepNestingIsBounded) {
    std::string deep;
    for (int i = 0; i < 1000; i++) deep += "{\"split\":\"h\",\"a\":";
    deep += kLeafA;
    for (int i = 0; i < 1000; i++) deep += ",\"b\":null}";
    DockNode* node = nullptr;
    EXPECT_NE(dockReadJson(&node, deep.data(), deep.data() + deep.size()), 0);
    EXPECT_EQ(node, nullptr);
}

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
    static PanelDesc many[PANEL_SLOTS + 1];
    static char names[PANEL_SLOTS + 1][16];
    int count = 0;
    for (int i = 0; i <= PANEL_SLOTS; i++) {
        snprintf(names[i], sizeof names[i], "p%d", i);
        many[i].name = names[i];
        count = panelRegister(&many[i]);
    }
    EXPECT_EQ(count, PANEL_SLOTS);
    EXPECT_EQ(panelFind(names[PANEL_SLOTS]), nullptr);
    EXPECT_EQ(panelIsVisible(&many[PANEL_SLOTS]), 0u);
    panelSetVisible(&many[PANEL_SLOTS], 1);
    EXPECT_EQ(panelIsVisible(&many[PANEL_SLOTS]), 0u);
}

}  // namespace
