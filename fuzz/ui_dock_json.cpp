// Dock tree reader on arbitrary bytes. What reads must write, read back and
// write the same text again from the second round on (the first may round
// ratios and sizes); the tree is laid out, measured and pruned on the way.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "extras/dock.h"

static PanelDesc g_a = {};
static PanelDesc g_b = {};

static char* writeTree(const DockNode* node) {
    DockText text = {};
    dockWriteJson(&text, node);
    if (text.failed || !text.data) abort();
    return text.data;
}

static char* reread(const char* text) {
    DockNode* node = nullptr;
    if (dockReadJson(&node, text, text + strlen(text)) != 0) abort();
    char* again = writeTree(node);
    dockNodeFree(node);
    return again;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!panelFind("a")) {
        g_a.name = "a";
        g_b.name = "b";
        g_b.minWidth = 120;
        g_b.maxHeight = 300;
        panelRegister(&g_a);
        panelRegister(&g_b);
    }
    const char* start = (const char*)data;
    DockNode* node = nullptr;
    if (dockReadJson(&node, start, start + size) == 0) {
        if (!node) abort();
        dockLayout(node, nullptr, 0, 0, 900, 700);
        dockMinSize(node, nullptr);
        dockLeafAt(node, 450, 350);
        dockSplitterAt(node, 450, 350, 6, 4);
        char* first = writeTree(node);
        char* second = reread(first);
        char* third = reread(second);
        if (strcmp(second, third) != 0) abort();
        free(first);
        free(second);
        free(third);
        Dock dock;
        dockInit(&dock, 1);
        dockSetRoot(&dock, node);
        dockPrune(&dock);
        dockClear(&dock);
    } else if (node) {
        abort();
    }
    DockSides sides;
    dockSidesInit(&sides, nullptr, nullptr, nullptr);
    dockSidesReadJson(&sides, start, start + size);
    if (!(sides.leftFraction >= 0 && sides.leftFraction <= 1) || !(sides.leftWidth >= 0) ||
        sides.leftWidth > 3.5e38f)
        abort();
    return 0;
}
