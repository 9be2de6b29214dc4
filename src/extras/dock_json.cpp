// The compact JSON forms of a dock tree and of the side sizes: a writer and
// a small tolerant scanner over a text range, not a general JSON parser.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extras/dock.h"

namespace {

constexpr size_t TEXT_FIRST_CAPACITY = 4096;
constexpr size_t PRINTF_SCRATCH = 512;

// A failure is sticky: later appends do nothing, so a writer can check once at the end. The
// earlier bytes stay in data after a failed realloc and still have to be freed.
void textAppend(DockText* text, const char* bytes, size_t length) {
    if (text->failed) return;
    // The extra byte is for the terminator, which is kept after each append. With a capacity of
    // 4096, a length of 4000 and 5000 new bytes, 9001 are needed, so the capacity doubles to 8192
    // and then 16384.
    if (text->length + length + 1 > text->capacity) {
        size_t capacity = text->capacity ? text->capacity * 2 : TEXT_FIRST_CAPACITY;
        while (capacity < text->length + length + 1) capacity *= 2;
        char* grown = (char*)realloc(text->data, capacity);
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

// Only the quote and the backslash are escaped; the reader copies the byte
// after a backslash as it is.
void textString(DockText* text, const char* value) {
    textAppend(text, "\"", 1);
    const char* run = value ? value : "";
    // Copies whole runs between the characters that need a backslash. For a"b it writes a, then
    // the escaped quote, then b. The run is flushed before the test for the terminator, so the
    // tail is not lost.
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

// Past a string that begins at p (on its opening quote); end when unclosed.
const char* skipString(const char* p, const char* end) {
    p++;
    while (p < end && *p != '"') p += *p == '\\' ? 2 : 1;
    // A backslash as the last byte moves p one past end, so the result is brought back to end.
    return p < end ? p + 1 : end;
}

// The extent of an object or array value that begins at p: from its opener
// to its closer (exclusive); false when it does not close before end.
bool valueExtent(const char* p, const char* end, const char** valueEnd) {
    if (!p || p >= end || (*p != '{' && *p != '[')) return false;
    const char* q = p + 1;
    // The opener is not counted, so the closer met at depth 0 is the matching one. Braces and
    // brackets share this one counter and are not told apart.
    int depth = 0;
    while (q < end && *q) {
        char c = *q;
        // Strings are skipped whole, so a bracket inside a tab title does not change the depth.
        if (c == '"') {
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

// The buffer must hold keep + 1 bytes, since the terminator comes after up to keep characters.
// Longer strings are cut. When there is no string the buffer is left untouched, so callers fill in
// their default first.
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

// A decimal number; "nan", "inf" and hexadecimal forms are not numbers
// here, so a hostile document cannot store an endless size.
bool readNumber(const char* p, const char* end, double* out) {
    if (!p || p >= end) return false;
    // strtod needs a terminated string and the range has no terminator of its own, so at most 63
    // bytes are copied out.
    char buffer[64];
    size_t n = 0;
    while (p + n < end && n < sizeof buffer - 1 && p[n]) {
        buffer[n] = p[n];
        n++;
    }
    buffer[n] = 0;
    const char* digits = buffer;
    while (*digits == ' ' || *digits == '\t') digits++;
    if (*digits == '-' || *digits == '+') digits++;
    // This check comes before strtod because strtod itself would accept "nan" and "inf". A lone
    // dot passes here but is refused below, where strtod consumes nothing.
    if (!((*digits >= '0' && *digits <= '9') || *digits == '.')) return false;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        *out = 0;
        return true;  // the "0" before the x is the number
    }
    char* stop = nullptr;
    double value = strtod(buffer, &stop);
    // A decimal too large for a double, such as 1e999, comes back infinite and is refused here.
    if (stop == buffer || !std::isfinite(value)) return false;
    *out = value;
    return true;
}

DockNode* readNode(const char* start, const char* end, int depth);

DockNode* readChild(const char* start, const char* end, const char* key, int depth) {
    const char* value = jsonFlatFind(start, end, key);
    const char* valueEnd = nullptr;
    // Anything but an object or array gives null, including the "null" that dockWriteJson writes
    // for an absent child.
    if (!valueExtent(value, end, &valueEnd)) return nullptr;
    return readNode(value, valueEnd, depth + 1);
}

DockNode* readLeaf(const char* start, const char* end, const char* tabs) {
    const char* tabsEnd = nullptr;
    if (!valueExtent(tabs, end, &tabsEnd) || *tabs != '[') return nullptr;
    TabStack* stack = tabStackNew();
    if (!stack) return nullptr;
    const char* p = tabs + 1;
    while (p < tabsEnd && stack->count < DOCK_JSON_TABS_MAX) {
        if (*p == '"') {
            p = skipString(p, tabsEnd);
            continue;
        }
        // Commas, spaces and stray values between the tab objects are stepped over one byte at a
        // time.
        if (*p != '{') {
            p++;
            continue;
        }
        const char* objectEnd = nullptr;
        // A tab object that does not close ends the list, but the tabs read so far are kept.
        if (!valueExtent(p, tabsEnd, &objectEnd)) break;
        char type[DOCK_TITLE_SIZE] = "";
        char title[DOCK_TITLE_SIZE] = "";
        readString(jsonFlatFind(p, objectEnd, "type"), objectEnd, type, sizeof type - 1);
        readString(jsonFlatFind(p, objectEnd, "title"), objectEnd, title, sizeof title - 1);
        const PanelDesc* panel = type[0] ? panelFind(type) : nullptr;
        // A tab whose panel type is unknown is left out and reading goes on. A missing title falls
        // back to the type name.
        if (panel && tabStackAdd(stack, panel, nullptr, title[0] ? title : type) < 0) break;
        p = objectEnd + 1;
    }
    // A leaf without usable tabs counts as no node at all, so readNode lets its sibling take the
    // place of the split.
    DockNode* node = stack->count > 0 ? dockLeafNew(stack) : nullptr;
    if (!node) {
        tabStackFree(stack);
        return nullptr;
    }
    double active = 0;
    // The range is checked on the double, before the cast, because converting a value that does
    // not fit an int32_t is undefined. With 3 tabs, 1.7 selects tab 1 and 3 is ignored.
    if (readNumber(jsonFlatFind(start, end, "active"), end, &active) && active >= 0 && active < stack->count)
        stack->active = (int32_t)active;
    return node;
}

DockNode* readNode(const char* start, const char* end, int depth) {
    // Bounds the recursion on deeply nested input. The branch that is too deep is dropped and the
    // rest of the tree survives.
    if (depth > DOCK_JSON_DEPTH_MAX) return nullptr;
    char split[8] = "";
    if (readString(jsonFlatFind(start, end, "split"), end, split, sizeof split - 1) && split[0]) {
        double ratio = 0.5;
        double size = 0;
        if (!readNumber(jsonFlatFind(start, end, "ratio"), end, &ratio) || !(ratio > 0 && ratio < 1)) ratio = 0.5;
        // The size is also tested as a float: 1e300 is finite as a double but infinite once
        // narrowed, so it becomes 0.
        if (!readNumber(jsonFlatFind(start, end, "size"), end, &size) || !(size > 0) || !std::isfinite((float)size))
            size = 0;
        DockNode* a = readChild(start, end, "a", depth);
        DockNode* b = readChild(start, end, "b", depth);
        if (!a || !b) return a ? a : b;  // a broken or empty half gives way to the other
        DockNode* node = dockSplitNew(!strcmp(split, "h") ? DOCK_SPLIT_H : DOCK_SPLIT_V, a, b, (float)ratio);
        // When the split cannot be made, both halves still belong to this function and must be
        // freed here.
        if (!node) {
            dockNodeFree(a);
            dockNodeFree(b);
            return nullptr;
        }
        node->size = (float)size;
        return node;
    }
    const char* tabs = jsonFlatFind(start, end, "tabs");
    return tabs ? readLeaf(start, end, tabs) : nullptr;
}

}  // namespace

// One call adds at most 511 characters; longer output is cut. The returned pointer is the buffer
// itself, which a later append may move.
const char* jsonBufferPrintf(DockText* text, const char* format, ...) {
    if (!text || !format || text->failed) return nullptr;
    char scratch[PRINTF_SCRATCH];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    if (n < 0) return text->data;
    textAppend(text, scratch, (size_t)n < sizeof scratch ? (size_t)n : sizeof scratch - 1);
    return text->failed ? nullptr : text->data;
}

// Where the value of a key at the top level starts, or null.
const char* jsonFlatFind(const char* start, const char* end, const char* key) {
    if (!start || !end || !key || end <= start) return nullptr;
    size_t keyLength = strlen(key);
    const char* p = start;
    // Stepping over the opener makes the object's own members depth 0, so keys inside nested
    // objects do not match.
    if (p < end && (*p == '{' || *p == '[')) p++;
    int depth = 0;
    while (p < end) {
        char c = *p;
        if (c == '"') {
            const char* open = p + 1;
            const char* after = skipString(p, end);
            const char* close = after - 1;
            // For an unclosed quote at the very end, close lies before open, and the first
            // comparison stops the length from wrapping around. The key is compared with the raw
            // bytes, escapes included.
            if (depth == 0 && close >= open && *close == '"' && (size_t)(close - open) == keyLength &&
                !memcmp(open, key, keyLength)) {
                p = after;
                while (p < end && (*p == ' ' || *p == '\t' || *p == ':')) p++;
                return p;
            }
            p = after;
            continue;
        }
        if (c == '{' || c == '[') {
            depth++;
        } else if (c == '}' || c == ']') {
            // The object's own closer ends the search, so text after it is never searched.
            if (depth == 0) return nullptr;
            depth--;
        }
        p++;
    }
    return nullptr;
}

// Writes the form that readNode reads back. The ratio keeps four decimals and the size two, so a
// ratio of 1/3 returns as 0.3333.
void dockWriteJson(DockText* text, const DockNode* node) {
    if (!text) return;
    if (!node) {
        textAppend(text, "null", 4);
        return;
    }
    if (node->kind != DOCK_LEAF) {
        jsonBufferPrintf(text, "{\"split\":\"%s\",\"ratio\":%.4f,\"size\":%.2f,\"a\":",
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
        textAppend(text, i ? ",{\"type\":" : "{\"type\":", i ? 9 : 8);
        textString(text, tab->panel ? tab->panel->name : "");
        textAppend(text, ",\"title\":", 9);
        textString(text, tab->title);
        textAppend(text, "}", 1);
    }
    jsonBufferPrintf(text, "],\"active\":%d}", stack && stack->count > 0 ? (int)stack->active : 0);
}

// The caller releases the text with free. A null or empty dock gives "null", which dockReadJson
// answers with -1 rather than an empty tree.
char* dockToJson(const Dock* dock) {
    DockText text = {};
    dockWriteJson(&text, dock ? dock->root : nullptr);
    if (text.failed || !text.data) {
        free(text.data);
        return nullptr;
    }
    return text.data;
}

// On success the caller owns the tree. On failure the output is null, provided out itself is not.
int dockReadJson(DockNode** out, const char* start, const char* end) {
    if (!out) return -1;
    *out = nullptr;
    if (!start || !end || end <= start) return -1;
    DockNode* node = readNode(start, end, 0);
    if (!node) return -1;
    *out = node;
    return 0;
}

int dockLoadJson(Dock* dock, const char* start, const char* end) {
    if (!dock) return -1;
    DockNode* tree = nullptr;
    // The new tree is read completely before the old one is freed, so a bad document leaves the
    // dock unchanged.
    if (dockReadJson(&tree, start, end) != 0) return -1;
    dockNodeFree(dock->root);
    dock->root = tree;
    dock->dragged = nullptr;  // it pointed into the tree just freed
    return 0;
}

int dockSidesWriteJson(const DockSides* sides, char* buffer, size_t size) {
    if (!sides || !buffer || size == 0) return -1;
    // The result is snprintf's: the length the full text needs, without the terminator. A result
    // of size or more means the text was cut.
    return snprintf(buffer, size,
                    "{\"left\":%.4f,\"right\":%.4f,\"bottom\":%.4f,\"leftW\":%.2f,\"rightW\":%.2f,\"bottomH\":%.2f}",
                    (double)sides->leftFraction, (double)sides->rightFraction, (double)sides->bottomFraction,
                    (double)sides->leftWidth, (double)sides->rightWidth, (double)sides->bottomHeight);
}

// A key that is missing or is no number leaves its field's value in place, though the checks at
// the end of the loop still apply to it. A "left" of 1.7 becomes 1, and a "leftW" of -5 becomes 0.
int dockSidesReadJson(DockSides* sides, const char* start, const char* end) {
    if (!sides || !start || !end) return -1;
    struct Field {
        const char* key;
        float* value;
        bool fraction;
    } fields[] = {
        {"left", &sides->leftFraction, true},     {"right", &sides->rightFraction, true},
        {"bottom", &sides->bottomFraction, true}, {"leftW", &sides->leftWidth, false},
        {"rightW", &sides->rightWidth, false},    {"bottomH", &sides->bottomHeight, false},
    };
    for (Field& f : fields) {
        double value = 0;
        if (readNumber(jsonFlatFind(start, end, f.key), end, &value)) {
            // A size of 0 or less is "not set": the next layout takes it from the fraction.
            if (f.fraction) value = value < 0 ? 0 : (value > 1 ? 1 : value);
            *f.value = f.fraction ? (float)value : (value > 0 ? (float)value : 0.0f);
        }
        if (!std::isfinite(*f.value)) *f.value = 0;  // a float overflow of a huge decimal
        if (f.fraction) {
            // Applies to values that were not in the document as well, so each fraction leaves
            // here between 0 and 1.
            if (!(*f.value >= 0)) *f.value = 0;
            if (*f.value > 1) *f.value = 1;
        }
    }
    return 0;
}
