/*
 * Keeps a fixed-size table of registered panels and converts a tree of dock splits and tab stacks
 * to JSON text and back. Writing recurses over the nodes and appends to a growing DockText; after
 * a failed allocation its flag turns further appends into no-ops, so it can be checked once at the
 * end. Reading works in place on [start, end) ranges: flatFind locates a key, valueExtent bounds
 * its value and readNode recurses into that range. Tabs are tied to panels by name, so panels must
 * be registered before a layout is read; tabs with unknown names are dropped.
 */
#include "ui/dock.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Holds the caller's descriptor by pointer, so it must outlive the table. Visibility is looked up
// by that address, while panelFind goes by name.
struct PanelSlot {
    const PanelDesc* descriptor;
    uint32_t visible;
};

PanelSlot g_panels[PANEL_SLOTS];
int g_panelCount = 0;

int panelSlotOf(const PanelDesc* descriptor) {
    if (!descriptor) return -1;
    for (int i = 0; i < g_panelCount; i++)
        if (g_panels[i].descriptor == descriptor) return i;
    return -1;
}

// ---- writing

void textAppend(DockText* text, const char* bytes, size_t length) {
    if (text->failed) return;
    // The extra byte is for the terminator, which length does not count. With 4000 bytes held in
    // 4096, appending 200 needs 4201 and doubles the buffer to 8192.
    if (text->length + length + 1 > text->capacity) {
        size_t capacity = text->capacity ? text->capacity : 4096;
        while (capacity < text->length + length + 1) capacity *= 2;
        char* grown = (char*)realloc(text->data, capacity);
        // On failure the old buffer stays in text->data, still terminated and still to be freed by
        // its owner.
        if (!grown) {
            text->failed = 1;
            return;
        }
        text->data = grown;
        text->capacity = capacity;
    }
    memcpy(text->data + text->length, bytes, length);
    text->length += length;
    text->data[text->length] = 0;
}

// The attribute lets the compiler check the arguments against the format string.
void textPrintf(DockText* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void textPrintf(DockText* text, const char* format, ...) {
    char scratch[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length it wanted, which can exceed the buffer; output is then cut to
    // 511 bytes. Text of unknown length goes through textString, which has no such limit.
    textAppend(text, scratch, (size_t)n < sizeof scratch ? (size_t)n : sizeof scratch - 1);
}

// Only the quote and the backslash are escaped; the reader copies the byte
// after a backslash as it is.
void textString(DockText* text, const char* value) {
    textAppend(text, "\"", 1);
    const char* run = value ? value : "";
    // Copies the stretches between special bytes in one piece: a"b is appended as a, then \", then
    // b. The terminator ends the loop after the last stretch is written.
    for (const char* c = run;; c++) {
        if (*c != 0 && *c != '"' && *c != '\\') continue;
        textAppend(text, run, (size_t)(c - run));
        if (*c == 0) break;
        char escaped[2] = {'\\', *c};
        textAppend(text, escaped, 2);
        run = c + 1;
    }
    textAppend(text, "\"", 1);
}

// ---- reading: a tolerant scanner over [start, end), not a JSON parser

// Past a string that begins at p (on its opening quote); end when unclosed.
const char* skipString(const char* p, const char* end) {
    p++;
    while (p < end && *p != '"') p += *p == '\\' ? 2 : 1;
    // The step of 2 over an escape can land beyond end when a backslash is the last byte, so the
    // result is brought back to end.
    return p < end ? p + 1 : end;
}

// Where the value of a key at the top level starts, or null.
const char* flatFind(const char* start, const char* end, const char* key) {
    size_t keyLength = strlen(key);
    const char* p = start;
    // Stepping over the opener puts the object's own keys at depth 0; anything inside a nested
    // object or array is deeper and is not matched.
    if (p < end && (*p == '{' || *p == '[')) p++;
    int depth = 0;
    while (p < end) {
        char c = *p;
        if (c == '"') {
            const char* open = p + 1;
            const char* after = skipString(p, end);
            const char* close = after - 1;
            // An unclosed string makes skipString return end, so the byte before it has to be
            // checked for a real closing quote. close >= open rules out a lone opening quote,
            // which would otherwise be taken for its own closer.
            if (depth == 0 && after <= end && close >= open && *close == '"' && (size_t)(close - open) == keyLength &&
                !memcmp(open, key, keyLength)) {
                p = after;
                while (p < end && (*p == ' ' || *p == '\t' || *p == ':')) p++;
                // This may equal end when nothing follows the key; the readers test for that
                // before they look at the byte.
                return p;
            }
            p = after;
            continue;
        }
        if (c == '{' || c == '[') {
            depth++;
        } else if (c == '}' || c == ']') {
            // A closer at depth 0 ends the object being searched, so the key is not in it.
            if (depth == 0) return nullptr;
            depth--;
        }
        p++;
    }
    return nullptr;
}

// The extent of an object or array value that begins at p: from its opener
// to its closer (exclusive); false when it does not close before end.
bool valueExtent(const char* p, const char* end, const char** valueEnd) {
    // Accepts null, so a flatFind result can be passed in unchecked.
    if (!p || p >= end || (*p != '{' && *p != '[')) return false;
    const char* q = p + 1;
    int depth = 0;
    while (q < end && *q) {
        char c = *q;
        if (c == '"') {
            // Brackets inside strings must not change the depth, so strings are skipped whole.
            q = skipString(q, end);
            continue;
        }
        if (c == '{' || c == '[') {
            depth++;
        } else if (c == '}' || c == ']') {
            if (depth == 0) {
                *valueEnd = q;
                return true;
            }
            depth--;
        }
        q++;
    }
    return false;
}

// out needs room for keep + 1 bytes. Longer text is cut but still scanned to its closing quote.
// When the value is not a string, out is left alone and the caller's default survives.
bool readString(const char* p, const char* end, char* out, size_t keep) {
    if (!p || p >= end || *p != '"') return false;
    size_t n = 0;
    for (p++; p < end && *p != '"'; p++) {
        if (*p == '\\') {
            p++;
            if (p >= end) break;
        }
        if (n < keep) out[n++] = *p;
    }
    out[n] = 0;
    return true;
}

bool readNumber(const char* p, const char* end, double* out) {
    if (!p || p >= end) return false;
    // The range has no terminator that strtod could stop at, so up to 63 bytes are copied and
    // terminated first. What follows the number does no harm: a copy starting with 0.25, gives
    // 0.25. On failure out is not written.
    char buffer[64];
    size_t n = 0;
    while (p + n < end && n < sizeof buffer - 1 && p[n]) {
        buffer[n] = p[n];
        n++;
    }
    buffer[n] = 0;
    char* stop = nullptr;
    double value = strtod(buffer, &stop);
    if (stop == buffer) return false;
    *out = value;
    return true;
}

bool stackAddTab(TabStack* stack, const PanelDesc* panel, const char* title) {
    if (stack->count == stack->capacity) {
        int32_t capacity = stack->capacity ? stack->capacity * 2 : 4;
        DockTab* grown = (DockTab*)realloc(stack->tabs, (size_t)capacity * sizeof(DockTab));
        if (!grown) return false;
        // realloc leaves the added part uninitialised, so the new entries are zeroed here.
        // Capacity goes 0, 4, 8, 16.
        memset(grown + stack->capacity, 0, (size_t)(capacity - stack->capacity) * sizeof(DockTab));
        stack->tabs = grown;
        stack->capacity = capacity;
    }
    DockTab* tab = &stack->tabs[stack->count++];
    tab->panel = panel;
    // The text carries no panel data, so a restored tab starts without any.
    tab->data = nullptr;
    snprintf(tab->title, sizeof tab->title, "%s", title);
    return true;
}

DockNode* readNode(const char* start, const char* end, int depth);

DockNode* readChild(const char* start, const char* end, const char* key, int depth) {
    const char* value = flatFind(start, end, key);
    const char* valueEnd = nullptr;
    if (!valueExtent(value, end, &valueEnd)) return nullptr;
    return readNode(value, valueEnd, depth + 1);
}

DockNode* readLeaf(const char* start, const char* end, const char* tabs) {
    const char* tabsEnd = nullptr;
    // valueExtent comes first because it also checks that tabs is inside the range; only then may
    // its first byte be read.
    if (!valueExtent(tabs, end, &tabsEnd) || *tabs != '[') return nullptr;
    TabStack* stack = (TabStack*)calloc(1, sizeof(TabStack));
    if (!stack) return nullptr;
    const char* p = tabs + 1;
    while (p < tabsEnd) {
        if (*p == '"') {
            p = skipString(p, tabsEnd);
            continue;
        }
        if (*p != '{') {
            p++;
            continue;
        }
        const char* objectEnd = nullptr;
        if (!valueExtent(p, tabsEnd, &objectEnd)) break;
        char type[DOCK_TITLE_SIZE] = "";
        char title[DOCK_TITLE_SIZE] = "";
        readString(flatFind(p, objectEnd, "type"), objectEnd, type, sizeof type - 1);
        readString(flatFind(p, objectEnd, "title"), objectEnd, title, sizeof title - 1);
        // A tab whose type is missing or not registered is skipped, and an empty title falls back
        // to the type name. If the stack cannot grow, the loop ends and the tabs read so far are
        // kept.
        const PanelDesc* panel = type[0] ? panelFind(type) : nullptr;
        if (panel && !stackAddTab(stack, panel, title[0] ? title : type)) break;
        p = objectEnd + 1;
    }
    // A stack without tabs yields no leaf at all, which lets the enclosing split collapse to its
    // other half.
    DockNode* node = stack->count > 0 ? (DockNode*)calloc(1, sizeof(DockNode)) : nullptr;
    if (!node) {
        free(stack->tabs);
        free(stack);
        return nullptr;
    }
    double active = 0;
    // Checked against the tabs that were kept, not those in the text: if three were saved and one
    // was dropped, an active of 2 is out of range and the first tab stays active.
    if (readNumber(flatFind(start, end, "active"), end, &active) && active >= 0 && active < stack->count)
        stack->active = (int32_t)active;
    node->kind = DOCK_LEAF;
    node->stack = stack;
    return node;
}

DockNode* readNode(const char* start, const char* end, int depth) {
    // Bounds the recursion, so deeply nested text cannot exhaust the stack.
    if (depth > DOCK_JSON_DEPTH_MAX) return nullptr;
    char split[8] = "";
    if (readString(flatFind(start, end, "split"), end, split, sizeof split - 1) && split[0]) {
        double ratio = 0.5;
        double size = 0;
        // The negated test also rejects NaN along with 0, 1 and anything outside them.
        if (!readNumber(flatFind(start, end, "ratio"), end, &ratio) || !(ratio > 0 && ratio < 1)) ratio = 0.5;
        if (!readNumber(flatFind(start, end, "size"), end, &size) || !(size > 0)) size = 0;
        DockNode* a = readChild(start, end, "a", depth);
        DockNode* b = readChild(start, end, "b", depth);
        if (!a || !b) return a ? a : b;  // a broken or empty half gives way to the other
        DockNode* node = (DockNode*)calloc(1, sizeof(DockNode));
        if (!node) {
            dockNodeFree(a);
            dockNodeFree(b);
            return nullptr;
        }
        // Any split text other than "h" is read as vertical.
        node->kind = !strcmp(split, "h") ? DOCK_SPLIT_H : DOCK_SPLIT_V;
        node->ratio = (float)ratio;
        node->size = (float)size;
        node->a = a;
        node->b = b;
        return node;
    }
    const char* tabs = flatFind(start, end, "tabs");
    return tabs ? readLeaf(start, end, tabs) : nullptr;
}

}  // namespace

// Returns the panel's 1-based position, or 0 for null. A full table stores nothing and returns
// PANEL_SLOTS. Registering a descriptor twice takes two slots, and lookups then find the first.
int panelRegister(const PanelDesc* descriptor) {
    if (!descriptor) return 0;
    if (g_panelCount >= PANEL_SLOTS) return PANEL_SLOTS;
    g_panels[g_panelCount].descriptor = descriptor;
    g_panels[g_panelCount].visible = 1;
    return ++g_panelCount;
}

const PanelDesc* panelFind(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < g_panelCount; i++) {
        const PanelDesc* d = g_panels[i].descriptor;
        if (d->name && !strcmp(d->name, name)) return d;
    }
    return nullptr;
}

// The count is read again on each step, so a panel registered by the visitor is visited as well.
void panelForEach(void (*visitor)(const PanelDesc*, int, uint32_t, void*), void* user) {
    if (!visitor) return;
    for (int i = 0; i < g_panelCount; i++) visitor(g_panels[i].descriptor, i, g_panels[i].visible, user);
}

// An unregistered panel counts as hidden.
uint32_t panelIsVisible(const PanelDesc* descriptor) {
    int slot = panelSlotOf(descriptor);
    return slot < 0 ? 0 : g_panels[slot].visible;
}

void panelSetVisible(const PanelDesc* descriptor, uint32_t visible) {
    int slot = panelSlotOf(descriptor);
    if (slot >= 0) g_panels[slot].visible = visible;
}

// A split comes out as {"split":"h","ratio":0.5000,"size":240.00,"a":...,"b":...}. A missing child
// is written as null, which readChild treats as absent, so the split collapses when read back.
void dockWriteJson(DockText* text, const DockNode* node) {
    if (!text) return;
    if (!node) {
        textAppend(text, "null", 4);
        return;
    }
    if (node->kind != DOCK_LEAF) {
        textPrintf(text, "{\"split\":\"%s\",\"ratio\":%.4f,\"size\":%.2f,\"a\":",
                   node->kind == DOCK_SPLIT_H ? "h" : "v", (double)node->ratio, (double)node->size);
        dockWriteJson(text, node->a);
        textAppend(text, ",\"b\":", 5);
        dockWriteJson(text, node->b);
        textAppend(text, "}", 1);
        return;
    }
    textAppend(text, "{\"tabs\":[", 9);
    const TabStack* stack = node->stack;
    for (int32_t i = 0; stack && i < stack->count; i++) {
        const DockTab* tab = &stack->tabs[i];
        // The lengths are byte counts of the literals, 9 with the leading comma and 8 without;
        // they have to change along with the text.
        textAppend(text, i ? ",{\"type\":" : "{\"type\":", i ? 9 : 8);
        textString(text, tab->panel ? tab->panel->name : "");
        textAppend(text, ",\"title\":", 9);
        textString(text, tab->title);
        textAppend(text, "}", 1);
    }
    textPrintf(text, "],\"active\":%d}", stack && stack->count > 0 ? (int)stack->active : 0);
}

// On success the caller owns the tree and releases it with dockNodeFree. On failure the result is
// -1 and *out, if given, is null.
int dockReadJson(DockNode** out, const char* start, const char* end) {
    if (!out) return -1;
    *out = nullptr;
    if (!start || !end || end <= start) return -1;
    DockNode* node = readNode(start, end, 0);
    if (!node) return -1;
    *out = node;
    return 0;
}

// Frees the children first, then the tabs' data through each panel's own freeData, then the stack
// and the node. Panel descriptors are left alone, as they belong to whoever registered them.
void dockNodeFree(DockNode* node) {
    if (!node) return;
    dockNodeFree(node->a);
    dockNodeFree(node->b);
    if (TabStack* stack = node->stack) {
        for (int32_t i = 0; i < stack->count; i++) {
            DockTab* tab = &stack->tabs[i];
            if (tab->data && tab->panel && tab->panel->freeData) tab->panel->freeData(tab->data);
        }
        free(stack->tabs);
        free(stack);
    }
    free(node);
}

// Keys absent from the text leave their fields unchanged, so sides should hold usable values
// beforehand. Missing or unreadable keys still give 0; only null arguments give -1.
int dockSidesReadJson(DockSides* sides, const char* start, const char* end) {
    if (!sides || !start || !end) return -1;
    struct Field {
        const char* key;
        float* value;
        bool fraction;
    } fields[] = {
        {"left", &sides->leftFraction, true},   {"right", &sides->rightFraction, true},
        {"bottom", &sides->bottomFraction, true}, {"leftW", &sides->leftWidth, false},
        {"rightW", &sides->rightWidth, false},   {"bottomH", &sides->bottomHeight, false},
    };
    for (Field& f : fields) {
        double value = 0;
        if (readNumber(flatFind(start, end, f.key), end, &value)) {
            // A size of 0 or less is "not set": the next layout takes it from the fraction.
            *f.value = f.fraction ? (float)value : (value > 0 ? (float)value : 0.0f);
        }
        if (f.fraction) {
            // Applies to the fractions even when the key was absent. The negated test turns NaN
            // into 0 as well; -0.2 becomes 0 and 1.4 becomes 1.
            if (!(*f.value >= 0)) *f.value = 0;
            if (*f.value > 1) *f.value = 1;
        }
    }
    return 0;
}
