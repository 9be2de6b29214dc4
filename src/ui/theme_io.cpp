// Theme file reader and theme loading.
#include "ui/theme_io.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"
#include "core/string_util.h"
#include "ui/default_skins.h"

// Turns theme text into a filled Theme record and can add the built-in skins a theme lacks. Theme
// text is read twice: pass 1 collects palette variables, pass 2 handles sections and keys, so a
// $name may stand before its definition. ThemeParseState carries the cursor, the section and the
// chain of open skin layers; headers set that context, which picks the key handler for a line.
// Handlers return KEY_OK with the cursor past the value, KEY_REFUSED to have the rest of the line
// skipped, or KEY_ERROR after recording the error that stops the reading. Colour references and
// the skin lookup are settled last.
enum KeyResult { KEY_OK = 0, KEY_REFUSED = 1, KEY_ERROR = 2 };

// The newline is left out on purpose: it ends keys, strings and lists, so skipBlanks must stop in
// front of it and not run into the next line.
static int isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

static void skipBlanks(ThemeParseState* s) {
    while (s->cursor < s->end && isBlank(*s->cursor)) s->cursor++;
}

static void skipLine(ThemeParseState* s) {
    while (s->cursor < s->end && *s->cursor != '\n') s->cursor++;
    // Steps over the newline itself, so the caller continues at the start of the next line. At the
    // end of the text there is nothing to step over.
    if (s->cursor < s->end) s->cursor++;
}

// Keeps the first message: later errors are often consequences of the first one and leave the text
// alone. The failed flag stays set until themeParseBegin, and themeReadToml stops its loop on it,
// so a handler that calls this just has to return.
void themeParseError(ThemeParseState* state, const char* format, ...) {
    if (!state->failed) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(state->message, sizeof state->message, format, ap);
        va_end(ap);
    }
    state->failed = 1;
}

// Prepares the state for one pass; call it again before a second pass over the same text. The
// state borrows the text, which must outlive it and needs no terminating zero, since the readers
// compare the cursor with end.
void themeParseBegin(ThemeParseState* state, const char* text, size_t length) {
    memset(state, 0, sizeof *state);
    state->cursor = text;
    state->end = text + length;
    // A UTF-8 byte order mark would otherwise be read as part of the first key or hide a header's
    // opening bracket.
    if (length >= 3 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB &&
        (unsigned char)text[2] == 0xBF)
        state->cursor += 3;
    // The memset left zeros, but 0 is a valid skin or layer index, so "none" has to be written as
    // -1 here and in the parents chain.
    state->skinIndex = -1;
    state->parentsSkin = -1;
    for (int i = 0; i < SKIN_DEPTH_CAP; i++) state->parents[i] = -1;
}

// A quoted string; bytes past the capacity are dropped (the string is still
// read to its closing quote). *cut tells whether anything was dropped.
static int readStringCut(ThemeParseState* s, char* out, size_t capacity, int* cut) {
    if (cut) *cut = 0;
    // With no capacity there is no room for the terminator, and capacity - 1 below would wrap
    // around to a huge size.
    if (capacity == 0 || s->cursor >= s->end || *s->cursor != '"') return -1;
    // Reading goes through a local p and the state's cursor moves at the very end, so after a
    // failure the caller can still skip the line from where the value began. The out buffer may
    // then hold bytes without a terminator and must not be used.
    const char* p = s->cursor + 1;
    size_t n = 0;
    int dropped = 0;
    for (;;) {
        // A string has to close on its own line. Stopping here keeps one missing quote from
        // swallowing the lines that follow.
        if (p >= s->end || *p == '\n') return -1;
        char c = *p;
        if (c == '"') {
            p++;
            break;
        }
        if (c == '\\') {
            if (p + 1 >= s->end) return -1;
            char e = p[1];
            p += 2;
            char byte;
            switch (e) {
            case '"': byte = '"'; break;
            case '\\': byte = '\\'; break;
            case 'n': byte = '\n'; break;
            case 'r': byte = '\r'; break;
            case 't': byte = '\t'; break;
            case 'u': {
                // Four hex digits must be left in the text before they are looked at; p already
                // stands behind the "u".
                if (s->end - p < 4) return -1;
                unsigned cp = 0;
                for (int i = 0; i < 4; i++) {
                    int h = hexDigitValue(p[i]);
                    if (h < 0) return -1;
                    cp = cp * 16 + (unsigned)h;
                }
                p += 4;
                unsigned char bytes[3];
                size_t len;
                if (cp < 0x80) {
                    bytes[0] = (unsigned char)cp;
                    len = 1;
                } else if (cp < 0x800) {
                    bytes[0] = (unsigned char)(0xC0 | (cp >> 6));
                    bytes[1] = (unsigned char)(0x80 | (cp & 0x3F));
                    len = 2;
                } else {
                    bytes[0] = (unsigned char)(0xE0 | (cp >> 12));
                    bytes[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
                    bytes[2] = (unsigned char)(0x80 | (cp & 0x3F));
                    len = 3;
                }
                // An encoded character is stored whole or the read fails, unlike plain bytes,
                // which are dropped and reported through cut.
                if (n + len > capacity - 1) return -1;
                memcpy(out + n, bytes, len);
                n += len;
                continue;
            }
            default: continue;  // unknown escapes vanish with their backslash
            }
            // One byte is kept back for the terminator: with capacity 4, "abcd" is stored as "abc"
            // and dropped becomes 1, while p still runs on to the closing quote.
            if (n < capacity - 1) out[n++] = byte;
            else dropped = 1;
            continue;
        }
        if (n < capacity - 1) out[n++] = c;
        else dropped = 1;
        p++;
    }
    out[n] = 0;
    s->cursor = p;
    if (cut) *cut = dropped;
    return 0;
}

// Same as readStringCut for callers that accept a shortened string, such as names and paths.
// Colours need the cut flag, so themeReadColor calls readStringCut itself.
int themeReadString(ThemeParseState* state, char* out, size_t capacity) {
    return readStringCut(state, out, capacity, nullptr);
}

// Copies the characters that can belong to a number into a terminated buffer, because strtod needs
// a terminator and the text may have none. Letters are let in for exponents, which also admits
// strtod's "inf" and "nan", so callers with a range have to handle those.
static int readNumber(ThemeParseState* s, double* out) {
    char buf[64];
    int n = 0;
    const char* p = s->cursor;
    while (p < s->end && n < (int)sizeof buf - 1) {
        char c = *p;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
            c == '.') {
            buf[n++] = c;
            p++;
        } else {
            break;
        }
    }
    buf[n] = 0;
    if (n == 0) return -1;
    char* stop = nullptr;
    double v = strtod(buf, &stop);
    if (stop == buf) return -1;
    // Advances by what strtod used, not by what was copied: for "12px" the value is 12 and the
    // cursor stops at the "p". On failure the cursor has not moved.
    s->cursor += stop - buf;
    *out = v;
    return 0;
}

static int readBool(ThemeParseState* s, int* out) {
    size_t left = (size_t)(s->end - s->cursor);
    size_t len;
    int value;
    if (left >= 4 && memcmp(s->cursor, "true", 4) == 0) {
        len = 4;
        value = 1;
    } else if (left >= 5 && memcmp(s->cursor, "false", 5) == 0) {
        len = 5;
        value = 0;
    } else {
        return -1;
    }
    // The word must end here, so "truely" is refused and not read as true followed by rest. Values
    // below 0x20 cover tab, carriage return and newline; at the end of the text no check is
    // needed.
    if (len < left) {
        unsigned char c = (unsigned char)s->cursor[len];
        if (!(c == ' ' || c < 0x20 || c >= 0x80 || c == '#' || c == ',' || c == ']')) return -1;
    }
    s->cursor += len;
    *out = value;
    return 0;
}

// Reads "[a, b]" on one line. It writes out and keeps the advanced cursor only when the whole pair
// is well formed; a failure puts the cursor back on the bracket so the line can be skipped from
// there.
static int readPair(ThemeParseState* s, float out[2]) {
    const char* start = s->cursor;
    // Declared up here without initialisers because the gotos below may not jump over an
    // initialised variable in C++.
    double a, b;
    if (s->cursor >= s->end || *s->cursor != '[') return -1;
    s->cursor++;
    skipBlanks(s);
    if (readNumber(s, &a) != 0) goto fail;
    skipBlanks(s);
    if (s->cursor >= s->end || *s->cursor != ',') goto fail;
    s->cursor++;
    skipBlanks(s);
    if (readNumber(s, &b) != 0) goto fail;
    skipBlanks(s);
    if (s->cursor >= s->end || *s->cursor != ']') goto fail;
    s->cursor++;
    out[0] = (float)a;
    out[1] = (float)b;
    return 0;
fail:
    s->cursor = start;
    return -1;
}

// Saturating conversion: casting a double outside the int32 range is undefined behaviour, so the
// limits are tested first. NaN, the one value not equal to itself, becomes 0; 3e9 becomes
// INT32_MAX.
static int32_t toInt32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return (int32_t)v;
}

// The test is written so that NaN fails it and ends as 0, like negative input.
static float clampNonNeg(double v) { return v > 0 ? (float)v : 0.0f; }

static double limit(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;  // NaN too
    return v > hi ? hi : v;
}

static int typeIndex(const char* text) {
    for (int i = 0; i < SKIN_LAYER_TYPE_COUNT; i++)
        if (strcmp(skinLayerTypeName(i), text) == 0) return i;
    return -1;
}

typedef const char* (*NameOf)(int);
// Finds the enumerator whose name equals text by asking the name function for 0 to count - 1, so
// the spelling lives in the name tables alone. The match is exact and case-sensitive; -1 means no
// such name.
static int enumIndex(NameOf nameOf, int count, const char* text) {
    for (int i = 0; i < count; i++)
        if (strcmp(nameOf(i), text) == 0) return i;
    return -1;
}

// ---- colours ----

static int resolveColorText(const Theme* theme, const char* text, ColorSlot* out) {
    if (text[0] == '#') {
        ColorRgba c;
        if (!colorParseHex(text, &c)) return -1;
        *out = {COLOR_REF_LITERAL, c.r, c.g, c.b, c.a};
        return 0;
    }
    // The current colour is copied next to the variable's index. The variable must already be in
    // the theme, which is why pass 1 gathers the variables first.
    if (text[0] == '$') {
        int v = themePaletteVarFind(theme, text + 1);
        if (v < 0) return -1;
        const ColorRgba& c = theme->paletteVars[v].color;
        *out = {v, c.r, c.g, c.b, c.a};
        return 0;
    }
    if (text[0] == '@') {
        char name[THEME_COLOR_TEXT_MAX];
        strCopy(name, text + 1, sizeof name);
        char* star = strchr(name, '*');
        // 0 stands for "no factor written". Accepted factors start at 1 percent, so the two cannot
        // be confused in the packed reference.
        int percent = 0;
        if (star) {
            *star = 0;
            char* stop = nullptr;
            double f = strtod(star + 1, &stop);
            if (stop == star + 1 || *stop != 0) return -1;
            // Rounds to a whole percent: 0.85 becomes floor(85.5) = 85. The negated range test
            // also throws out NaN and infinity.
            double v = floor(f * 100.0 + 0.5);
            if (!(v >= 1 && v <= 400)) return -1;
            percent = (int)v;
        }
        int entry = themePaletteIndex(name);
        // Packs entry and percent into one negative number: entry 2 with 85 percent gives -16 - 2
        // - 87040 = -87058. Entries stay below 1024, so both can be taken apart again. The colour
        // is left at zero because the palette may still change further down the text;
        // themeResolveRefs runs after parsing.
        if (entry < 0) return -1;
        *out = {colorRefEntry(entry, percent), 0, 0, 0, 0};
        return 0;
    }
    return -1;
}

// Strict colour reader for layer keys: a bad string or an unknown reference fails the whole parse,
// whereas topKey passes over an unresolved palette colour. out keeps its old content on failure.
int themeReadColor(Theme* theme, ThemeParseState* state, const char* key, ColorSlot* out) {
    skipBlanks(state);
    char text[THEME_COLOR_TEXT_MAX];
    int cut = 0;
    if (state->cursor >= state->end || *state->cursor != '"' ||
        readStringCut(state, text, sizeof text, &cut) != 0 || cut) {
        themeParseError(state, "key '%s': bad color value", key);
        return -1;
    }
    if (resolveColorText(theme, text, out) != 0) {
        themeParseError(state, "key '%s': unresolved palette reference", key);
        return -1;
    }
    return 0;
}

// ---- registry and pool during parsing ----

static int skinFindLinear(const Theme* theme, const char* name) {
    for (int i = 0; i < theme->skinCount; i++)
        if (strcmp(theme->skins[i].name, name) == 0) return i;
    return -1;
}

// Finds or creates a skin and returns its registry index, so several [[skin.x]] tables with one
// name add their layers to the same skin. Growing the registry may move it: hold the index, not a
// ThemeSkin pointer, across this call.
int themeParseSkinEntry(Theme* theme, ThemeParseState* state, const char* name) {
    int found = skinFindLinear(theme, name);
    if (found >= 0) return found;
    if (skinRegistryReserve(theme, theme->skinCount + 1) != 0) {
        themeParseError(state, "skin registry allocation failed");
        return -1;
    }
    ThemeSkin* skin = &theme->skins[theme->skinCount];
    // The slot is reused memory and may hold old content. firstRoot needs its own -1 because zero
    // would name the first layer of the pool.
    memset(skin, 0, sizeof *skin);
    strCopy(skin->name, name, sizeof skin->name);
    skin->firstRoot = -1;
    return theme->skinCount++;
}

// Appends a layer to the current skin, below parent or as a root when parent is -1. The result
// points into the pool and is good until the pool grows again; its index is theme->layerCount - 1.
// A null result without a recorded error means no skin was open.
SkinLayer* themeParseAddLayer(Theme* theme, ThemeParseState* state, int parent) {
    if (state->skinIndex < 0 || state->skinIndex >= theme->skinCount) return nullptr;
    // Reserve before taking any address into the pool, as growth may move the layers. The parent
    // is passed as an index for the same reason.
    if (skinPoolReserve(theme, theme->layerCount + 1) != 0) {
        themeParseError(state, "layer pool allocation failed");
        return nullptr;
    }
    ThemeSkin* skin = &theme->skins[state->skinIndex];
    int index = theme->layerCount++;
    SkinLayer* layer = &theme->layers[index];
    skinLayerInit(layer);
    layer->parent = parent;
    // Roots and children use the same kind of chain and differ in where its head is stored, so one
    // append serves both.
    int* head = parent >= 0 ? &theme->layers[parent].firstChild : &skin->firstRoot;
    if (*head < 0) {
        *head = index;
    } else {
        // Walks to the last sibling so that layers keep the order of the text. The guard ends the
        // walk even if the links formed a loop.
        int at = *head;
        for (int guard = 0; theme->layers[at].nextSibling >= 0 && guard < theme->layerCount; guard++)
            at = theme->layers[at].nextSibling;
        theme->layers[at].nextSibling = index;
    }
    if (parent >= 0) theme->layers[parent].childCount++;
    else skin->rootCount++;
    // Counts layers at every depth, while rootCount and childCount count direct members.
    // themeMergeAbsentSkins reserves pool space by this total.
    skin->layerCount++;
    return layer;
}

// Checks a layer when it is closed, that is at the next header or at the end of the text, because
// its keys may come in any order: "inner" can stand before "type" or "outer". Callers must run it
// after the last line too, or the final layer goes unchecked.
void themeParseCheckLayer(Theme* theme, ThemeParseState* state) {
    if (state->inSkin && !state->inRegion && !state->failed && state->skinIndex >= 0 &&
        state->skinIndex < theme->skinCount) {
        int index = state->parents[state->depth];
        const char* name = theme->skins[state->skinIndex].name;
        if (index >= 0 && index < theme->layerCount) {
            const SkinLayer* l = &theme->layers[index];
            if (!state->typeSeen) {
                themeParseError(state, "skin '%s' layer missing type key", name);
            } else if (l->type == SKIN_LAYER_GROUP && (l->effectSet || l->effectColorSet)) {
                themeParseError(state,
                                "skin '%s': effects on group layers are not supported, attach the effect to a "
                                "leaf layer",
                                name);
            } else if ((l->type == SKIN_LAYER_RING || l->type == SKIN_LAYER_STAR_POLYGON) && l->inner > l->outer) {
                themeParseError(state, "skin '%s' layer has inner %g above outer %g", name, (double)l->inner,
                                (double)l->outer);
            }
        }
    }
    // Cleared whatever the outcome, so a second call does not check the same layer twice and the
    // following keys are not taken for layer keys.
    state->inSkin = 0;
}

// ---- headers ----

static void headerSecondPass(ThemeParseState* s, Theme* theme) {
    themeParseCheckLayer(theme, s);
    if (s->failed) return;
    const char* sec = s->section;
    if (strncmp(sec, "skin.", 5) == 0) {
        s->inInstance = 0;
        s->inSkin = 1;
        const char* name = sec + 5;
        const char* dot = strchr(name, '.');
        size_t len = dot ? (size_t)(dot - name) : strlen(name);
        // The copy below needs room for the terminator, so a name may have 1 to 23 characters.
        // Longer ones are an error, not cut, since two cut names could become the same skin.
        if (len < 1 || len >= SKIN_NAME_MAX) {
            themeParseError(s, "bad control name in section '%s'", sec);
            return;
        }
        char skinName[SKIN_NAME_MAX];
        memcpy(skinName, name, len);
        skinName[len] = 0;
        if (!dot) {
            if (!s->arrayTable) {
                themeParseError(s, "[skin.%s] must be written [[skin.%s]]", skinName, skinName);
                return;
            }
            int index = themeParseSkinEntry(theme, s, skinName);
            if (index < 0) return;
            s->skinIndex = index;
            s->depth = 0;
            s->inRegion = 0;
            s->typeSeen = 0;
            // A new top-level table closes the whole previous tree; without this a deep child
            // section could attach to a layer of the earlier one.
            for (int i = 0; i < SKIN_DEPTH_CAP; i++) s->parents[i] = -1;
            s->parentsSkin = -1;
            if (!themeParseAddLayer(theme, s, -1)) return;
            s->parents[0] = theme->layerCount - 1;
            // Set once the root exists, so that child sections are accepted for this skin and no
            // other.
            s->parentsSkin = index;
            return;
        }
        int children = 0;
        int region = 0;
        const char* part = dot + 1;
        // Walks the dotted parts after the skin name. Just two forms pass: a run of "children", or
        // a single "region" as the last part.
        for (;;) {
            const char* next = strchr(part, '.');
            size_t plen = next ? (size_t)(next - part) : strlen(part);
            if (plen == 8 && memcmp(part, "children", 8) == 0 && !region) {
                children++;
            } else if (plen == 6 && memcmp(part, "region", 6) == 0 && !next && !region) {
                if (children > 0) {
                    themeParseError(s, "region must be [skin.%s.region]", skinName);
                    return;
                }
                region = 1;
            } else {
                themeParseError(s, "unknown skin section '%s'", sec);
                return;
            }
            if (!next) break;
            part = next + 1;
        }
        if (region) {
            // A region section may create its skin, so a nine-slice skin needs no layer table.
            // depth and parents stay untouched, so child sections after the region still find the
            // open root.
            int index = themeParseSkinEntry(theme, s, skinName);
            if (index < 0) return;
            s->skinIndex = index;
            s->inRegion = 1;
            theme->skins[index].isRegion = 1;
            return;
        }
        // parents has SKIN_DEPTH_CAP slots and is indexed with this depth, so 1023 is the deepest
        // level allowed.
        if (children < 1 || children >= SKIN_DEPTH_CAP) {
            themeParseError(s, "children depth out of range in '%s'", sec);
            return;
        }
        int index = skinFindLinear(theme, skinName);
        if (index < 0) {
            themeParseError(s, "'%s' section before its [[skin.%s]] table", skinName, skinName);
            return;
        }
        // The open layers belong to the latest top-level table; a child of
        // another skin would hang under a foreign layer.
        int parent = index == s->parentsSkin ? s->parents[children - 1] : -1;
        if (parent < 0) {
            themeParseError(s, "no open parent for '%s'", sec);
            return;
        }
        s->skinIndex = index;
        s->inRegion = 0;
        s->typeSeen = 0;
        s->depth = children;
        if (!themeParseAddLayer(theme, s, parent)) return;
        // The new layer becomes the open one at its depth, ready to be the parent of the next
        // deeper section and the target of the keys that follow.
        s->parents[children] = theme->layerCount - 1;
        return;
    }
    if (strncmp(sec, "instance", 8) == 0) {
        // The prefix test above also catches names such as "instances" or "instance.x"; they are
        // reported and not stored as custom values.
        if (strcmp(sec, "instance") != 0) {
            themeParseError(s, "unknown instance section '%s'", sec);
            return;
        }
        if (!s->arrayTable) {
            themeParseError(s, "[instance] must be written [[instance]]");
            return;
        }
        // The record is added at the header, before its keys are known. instanceKey then writes to
        // the last instance in the array.
        if (!themeInstanceAdd(theme)) {
            themeParseError(s, "instance pool full (%d)", THEME_INSTANCES_MAX);
            return;
        }
        s->inInstance = 1;
        return;
    }
    s->inInstance = 0;
}

// Reads "[name]" or "[[name]]", dropping blanks inside, so "[ skin . a ]" is the section "skin.a".
// The name ends at the first closing bracket and the rest of the line is ignored.
static void readHeader(ThemeParseState* s, Theme* theme, int pass) {
    int dbl = s->cursor + 1 < s->end && s->cursor[1] == '[';
    s->cursor += dbl ? 2 : 1;
    char name[THEME_SECTION_MAX];
    size_t n = 0;
    while (s->cursor < s->end && *s->cursor != ']' && *s->cursor != '\n') {
        char c = *s->cursor++;
        if (c == ' ' || c == '\t') continue;
        if (n < sizeof name - 1) name[n++] = c;
    }
    name[n] = 0;
    skipLine(s);
    s->arrayTable = dbl;
    if (n > 0) memcpy(s->section, name, n + 1);
    // Pass 1 needs the section name alone. Opening skins and instances there as well would create
    // them twice.
    if (pass == 2) headerSecondPass(s, theme);
}

// ---- key handlers ----

static void customStore(Theme* theme, const char* fullKey, const ThemeCustomValue* value) {
    char key[THEME_CUSTOM_KEY_MAX];
    // The key is shortened before the search, because the stored keys are shortened as well;
    // comparing the full key would miss an earlier long one and add it again.
    strCopy(key, fullKey, sizeof key);
    ThemeCustomValue* slot = nullptr;
    for (int i = 0; i < theme->customCount; i++)
        if (theme->custom[i].used && strcmp(theme->custom[i].key, key) == 0) slot = &theme->custom[i];
    if (!slot) {
        // A full table drops new keys without an error, but a key already stored can still be
        // changed, and its last value wins.
        if (theme->customCount >= THEME_CUSTOM_MAX) return;
        slot = &theme->custom[theme->customCount++];
    }
    *slot = *value;
    // The assignment above also overwrote key and used with the caller's blank ones, so both have
    // to be set after it.
    memcpy(slot->key, key, sizeof key);
    slot->used = 1;
}

// Handles keys outside skins and instances, by full dotted name: theme name, fonts, metrics,
// palette entries, and what remains as custom values. Unlike a layer or instance key, an unknown
// or malformed one here does not fail the load; its line is passed over.
static int topKey(ThemeParseState* s, Theme* theme, const char* fullKey) {
    // Palette variables were taken in by pass 1, so their lines are skipped here and do not end up
    // as custom values.
    if (strncmp(fullKey, "palette.", 8) == 0) return KEY_REFUSED;
    if (strcmp(fullKey, "name") == 0) {
        char text[THEME_NAME_MAX];
        // Read into a local buffer first, so a malformed string leaves the previous name in place.
        return themeReadString(s, text, sizeof text) == 0 ? (memcpy(theme->name, text, sizeof text), KEY_OK)
                                                          : KEY_REFUSED;
    }
    static const struct {
        const char* key;
        size_t offset;
        uint8_t bit;
    } kFonts[] = {
        {"fonts.default", offsetof(Theme, fontDefault), THEME_FONT_SET_DEFAULT},
        {"fonts.icons", offsetof(Theme, fontIcons), THEME_FONT_SET_ICONS},
        {"fonts.bold", offsetof(Theme, fontBold), THEME_FONT_SET_FACES},
        {"fonts.italic", offsetof(Theme, fontItalic), THEME_FONT_SET_FACES},
        {"fonts.bold_italic", offsetof(Theme, fontBoldItalic), THEME_FONT_SET_FACES},
        {"fonts.mono", offsetof(Theme, fontMono), THEME_FONT_SET_FACES},
    };
    for (const auto& f : kFonts) {
        if (strcmp(fullKey, f.key) != 0) continue;
        char text[THEME_PATH_MAX];
        if (themeReadString(s, text, sizeof text) != 0) return KEY_REFUSED;
        memcpy((char*)theme + f.offset, text, sizeof text);
        theme->fontSet |= f.bit;
        return KEY_OK;
    }
    if (strcmp(fullKey, "fonts.size") == 0) {
        double v;
        if (readNumber(s, &v) != 0) return KEY_REFUSED;
        theme->fontSize = (float)v;
        theme->fontSet |= THEME_FONT_SET_SIZE;
        return KEY_OK;
    }
    if (strncmp(fullKey, "globals.", 8) == 0) {
        int index = themeGlobalIndex(fullKey + 8);
        if (index < 0) return KEY_REFUSED;
        // Treats ThemeGlobals as a flat array of floats, which the size assertion in the header
        // backs. The key index is not the float index, as pairs take two places: font_size is
        // float 6 because spacing and padding before it occupy 2 to 5.
        float* f = (float*)&theme->globals + themeGlobalPlace(index);
        if (themeGlobalArity(index) == 2) {
            float pair[2];
            if (readPair(s, pair) != 0) return KEY_REFUSED;
            f[0] = pair[0];
            f[1] = pair[1];
        } else {
            double v;
            if (s->cursor < s->end && *s->cursor == '[') return KEY_REFUSED;
            if (readNumber(s, &v) != 0) return KEY_REFUSED;
            f[0] = (float)v;
        }
        // One bit per metric key, telling values from the file from defaults: index 10 is bit 2 of
        // byte 1.
        theme->globalSet[index / 8] |= (uint8_t)(1u << (index & 7));
        return KEY_OK;
    }
    // A palette name takes "#" and "$" colours; any other value of that key
    // is an ordinary custom value.
    int entry = themePaletteIndex(fullKey);
    if (entry >= 0 && s->end - s->cursor >= 2 && s->cursor[0] == '"' && (s->cursor[1] == '#' || s->cursor[1] == '$')) {
        char text[THEME_COLOR_TEXT_MAX];
        if (themeReadString(s, text, sizeof text) != 0) return KEY_REFUSED;
        ColorSlot slot;
        // An unresolved colour is passed over and the entry stays COLOR_REF_UNSET, so
        // bindUnsetByName still gets its turn on it.
        if (resolveColorText(theme, text, &slot) != 0) return KEY_OK;
        theme->palette[entry] = {slot.ref, slot.r, slot.g, slot.b, slot.a};
        theme->paletteSet[entry / 8] |= (uint8_t)(1u << (entry & 7));
        return KEY_OK;
    }
    ThemeCustomValue value;
    memset(&value, 0, sizeof value);
    if (s->cursor < s->end && *s->cursor == '"') {
        char text[THEME_CUSTOM_TEXT_MAX];
        if (themeReadString(s, text, sizeof text) != 0) return KEY_REFUSED;
        // Here a leading # or $ makes the value a colour; if it does not resolve, nothing is
        // stored. Other strings are kept as text, up to 63 bytes.
        if (text[0] == '#' || text[0] == '$') {
            ColorSlot slot;
            if (resolveColorText(theme, text, &slot) != 0) return KEY_OK;
            value.kind = THEME_CUSTOM_COLOR;
            value.colour = {slot.r, slot.g, slot.b, slot.a};
            value.colourRef = slot.ref;
        } else {
            value.kind = THEME_CUSTOM_STRING;
            memcpy(value.text, text, sizeof text);
        }
    } else if (s->cursor < s->end && *s->cursor == '[') {
        if (readPair(s, value.pair) != 0) return KEY_REFUSED;
        value.kind = THEME_CUSTOM_PAIR;
    } else {
        double v;
        if (readNumber(s, &v) != 0) return KEY_REFUSED;
        // Whole numbers in range become integers whatever their spelling, so 3 and 3.0 are both
        // THEME_CUSTOM_INT and 2.5 is THEME_CUSTOM_NUMBER. The range test keeps the cast defined
        // and sends infinity to the number branch.
        if (v == floor(v) && v >= -2147483648.0 && v <= 2147483647.0) {
            value.kind = THEME_CUSTOM_INT;
            value.integer = (int32_t)v;
        } else {
            value.kind = THEME_CUSTOM_NUMBER;
            value.number = (float)v;
        }
    }
    customStore(theme, fullKey, &value);
    return KEY_OK;
}

// Writes one key into the instance opened by the latest [[instance]] header. This section is
// strict: an unknown key or a wrong value type fails the whole parse.
static int instanceKey(ThemeParseState* s, Theme* theme, const char* key) {
    if (theme->instanceCount <= 0) return KEY_REFUSED;
    ThemeInstance* inst = &theme->instances[theme->instanceCount - 1];
    if (strcmp(key, "type") == 0) {
        if (s->cursor >= s->end || *s->cursor != '"') {
            themeParseError(s, "instance type: expected quoted string");
            return KEY_ERROR;
        }
        if (themeReadString(s, inst->type, sizeof inst->type) != 0) {
            themeParseError(s, "instance type: bad string");
            return KEY_ERROR;
        }
        return KEY_OK;
    }
    if (strcmp(key, "name") == 0) {
        if (s->cursor >= s->end || *s->cursor != '"' || themeReadString(s, inst->name, sizeof inst->name) != 0) {
            themeParseError(s, "instance name: expected quoted string");
            return KEY_ERROR;
        }
        return KEY_OK;
    }
    if (strcmp(key, "visible") == 0 || strcmp(key, "locked") == 0) {
        int v;
        if (readBool(s, &v) != 0) {
            themeParseError(s, "instance %s: expected true or false", key);
            return KEY_ERROR;
        }
        if (key[0] == 'v') inst->visible = (uint8_t)v;
        else inst->locked = (uint8_t)v;
        return KEY_OK;
    }
    if (strcmp(key, "group") == 0) {
        double v;
        // The test runs before the cast, as a value outside 0 to 65535 would not fit the 16-bit
        // field. NaN fails it too, and a fraction is cut off.
        if (readNumber(s, &v) != 0 || !(v >= 0 && v < 65536)) {
            themeParseError(s, "instance group: expected a number from 0 to 65535");
            return KEY_ERROR;
        }
        inst->group = (uint16_t)v;
        return KEY_OK;
    }
    float* field = nullptr;
    // Default range for w and h. Positions widen it to negative values and "value" narrows it to 0
    // to 1, so w = -5 is stored as 0 and value = 1.5 as 1.
    double lo = 0, hi = 1000000;
    if (strcmp(key, "x") == 0) field = &inst->x, lo = -1000000;
    else if (strcmp(key, "y") == 0) field = &inst->y, lo = -1000000;
    else if (strcmp(key, "w") == 0) field = &inst->w;
    else if (strcmp(key, "h") == 0) field = &inst->h;
    else if (strcmp(key, "value") == 0) field = &inst->value, hi = 1;
    if (!field) {
        themeParseError(s, "unknown instance key");
        return KEY_ERROR;
    }
    double v;
    if (readNumber(s, &v) != 0 || v != v) {
        themeParseError(s, "instance key expects a finite number");
        return KEY_ERROR;
    }
    *field = (float)limit(v, lo, hi);
    return KEY_OK;
}

// Fills the nine-slice numbers and edge modes through tables of field offsets, floats first and
// then one-byte modes. A new field needs a row in the table that matches its type, since the
// offset is cast without a check.
static int regionKey(ThemeParseState* s, Theme* theme, const char* key) {
    ThemeSkin* skin = &theme->skins[s->skinIndex];
    SkinRegion* r = &skin->region;
    static const struct {
        const char* key;
        size_t offset;
    } kNumbers[] = {
        {"corner_tl", offsetof(SkinRegion, corner_tl)},       {"corner_tr", offsetof(SkinRegion, corner_tr)},
        {"corner_br", offsetof(SkinRegion, corner_br)},       {"corner_bl", offsetof(SkinRegion, corner_bl)},
        {"border_left", offsetof(SkinRegion, border_left)},   {"border_top", offsetof(SkinRegion, border_top)},
        {"border_right", offsetof(SkinRegion, border_right)}, {"border_bottom", offsetof(SkinRegion, border_bottom)},
        {"cell_width", offsetof(SkinRegion, cell_width)},     {"cell_height", offsetof(SkinRegion, cell_height)},
    };
    static const struct {
        const char* key;
        size_t offset;
    } kEdges[] = {
        {"edge_top", offsetof(SkinRegion, edge_top)},
        {"edge_bottom", offsetof(SkinRegion, edge_bottom)},
        {"edge_left", offsetof(SkinRegion, edge_left)},
        {"edge_right", offsetof(SkinRegion, edge_right)},
    };
    for (const auto& k : kNumbers) {
        if (strcmp(key, k.key) != 0) continue;
        double v;
        // Leaving the loop leads to the shared error at the end: the key is not in the edge table,
        // so nothing else picks it up.
        if (readNumber(s, &v) != 0) break;
        *(float*)((char*)r + k.offset) = clampNonNeg(v);
        return KEY_OK;
    }
    for (const auto& k : kEdges) {
        if (strcmp(key, k.key) != 0) continue;
        char text[32];
        if (s->cursor >= s->end || *s->cursor != '"' || themeReadString(s, text, sizeof text) != 0) break;
        uint8_t mode;
        if (strcmp(text, "stretch") == 0) mode = 0;
        else if (strcmp(text, "tile") == 0) mode = 1;
        else {
            themeParseError(s, "skin '%s' %s: unknown mode '%s'", skin->name, key, text);
            return KEY_ERROR;
        }
        *((uint8_t*)r + k.offset) = mode;
        return KEY_OK;
    }
    themeParseError(s, "skin '%s' region: unknown key '%s'", skin->name, key);
    return KEY_ERROR;
}

// Handles "binding.SLOT", which names the kind of value that drives a slot, and
// "binding.SLOT_scale", which sets its factor. The two are stored separately and may come in
// either order. skinBindingLegalMask decides which kinds a slot accepts.
static int bindingKey(ThemeParseState* s, const char* skinName, SkinLayer* l, const char* key) {
    const char* part = key + 8;
    size_t plen = strlen(part);
    char slotName[SKIN_NAME_MAX];
    // The length test demands at least one character in front of the six of "_scale", so the slot
    // name cannot be empty.
    if (plen >= 7 && strcmp(part + plen - 6, "_scale") == 0) {
        size_t len = plen - 6;
        if (len >= SKIN_NAME_MAX) {
            themeParseError(s, "key '%s': unknown binding slot", key);
            return KEY_ERROR;
        }
        memcpy(slotName, part, len);
        slotName[len] = 0;
        int slot = enumIndex(skinBindingSlotName, SKIN_BINDING_SLOTS, slotName);
        if (slot < 0) {
            themeParseError(s, "key '%s': unknown binding slot '%s'", key, slotName);
            return KEY_ERROR;
        }
        double v;
        if (readNumber(s, &v) != 0) {
            themeParseError(s, "key '%s': expected number", key);
            return KEY_ERROR;
        }
        l->bindings[slot].scale = (float)v;
        return KEY_OK;
    }
    (void)skinName;
    strCopy(slotName, part, sizeof slotName);
    char kindName[SKIN_NAME_MAX];
    if (s->cursor >= s->end || *s->cursor != '"' || themeReadString(s, kindName, sizeof kindName) != 0) {
        themeParseError(s, "key '%s': expected binding name string", key);
        return KEY_ERROR;
    }
    int kind = enumIndex(skinBindingKindName, SKIN_BINDING_KIND_COUNT, kindName);
    if (kind < 0) {
        themeParseError(s, "key '%s': unknown binding '%s'", key, kindName);
        return KEY_ERROR;
    }
    int slot = enumIndex(skinBindingSlotName, SKIN_BINDING_SLOTS, slotName);
    if (slot < 0) {
        themeParseError(s, "key '%s': unknown binding slot '%s'", key, slotName);
        return KEY_ERROR;
    }
    // The mask has one bit per kind: kind 3 is allowed when bit value 8 is set.
    if (!(skinBindingLegalMask(slot) & (1 << kind))) {
        themeParseError(s, "key '%s': binding '%s' is not legal for slot '%s'", key, kindName, slotName);
        return KEY_ERROR;
    }
    l->bindings[slot].kind = kind;
    return KEY_OK;
}

// Reads a list of state names into a bit mask. The list must close on its own line, since
// skipBlanks does not cross a newline. An empty list gives 0, and a comma before the closing
// bracket is accepted because the loop looks for the bracket first.
static int statesKey(ThemeParseState* s, const char* skinName, SkinLayer* l) {
    if (s->cursor >= s->end || *s->cursor != '[') {
        themeParseError(s, "skin '%s' key 'states': expected string list", skinName);
        return KEY_ERROR;
    }
    s->cursor++;
    uint8_t bits = 0;
    for (;;) {
        skipBlanks(s);
        if (s->cursor < s->end && *s->cursor == ']') {
            s->cursor++;
            break;
        }
        char text[32];
        if (s->cursor >= s->end || *s->cursor != '"' || themeReadString(s, text, sizeof text) != 0) {
            themeParseError(s, "skin '%s' key 'states': expected string list", skinName);
            return KEY_ERROR;
        }
        int bit = enumIndex(skinStateName, SKIN_STATE_COUNT, text);
        if (bit < 0) {
            themeParseError(s, "skin '%s' key 'states': unknown state name", skinName);
            return KEY_ERROR;
        }
        // Bit numbers become mask values: bits 1 and 2 give 2 | 4 = 6, which is SKIN_STATE_HOVER
        // with SKIN_STATE_ACTIVE.
        bits |= (uint8_t)(1u << bit);
        skipBlanks(s);
        if (s->cursor < s->end && *s->cursor == ',') {
            s->cursor++;
            continue;
        }
        if (s->cursor < s->end && *s->cursor == ']') {
            s->cursor++;
            break;
        }
        themeParseError(s, "skin '%s' key 'states': expected string list", skinName);
        return KEY_ERROR;
    }
    // Stored after the list has closed, so a broken list leaves the layer's earlier mask alone.
    l->states = bits;
    return KEY_OK;
}

enum NumKind { NUM_PLAIN, NUM_CLAMP };

// Writes one key into the open layer, parents[depth]. It tries word keys, colours, states,
// booleans, bindings and numbers in that order, and what matches none of them is an error. Setting
// a fill, stroke or effect key also raises "set" flags, which record that the file gave that part.
static int layerKey(ThemeParseState* s, Theme* theme, const char* key) {
    ThemeSkin* skin = &theme->skins[s->skinIndex];
    const char* skinName = skin->name;
    int index = s->parents[s->depth];
    if (index < 0 || index >= theme->layerCount) return KEY_REFUSED;
    SkinLayer* l = &theme->layers[index];

    // Keys whose value is one word of a fixed list.
    static const char* const kWordKeys[] = {"type", "paint", "effect", "name", "align", "radius_ref", "stroke_ref"};
    int word = -1;
    for (int i = 0; i < 7; i++)
        if (strcmp(key, kWordKeys[i]) == 0) word = i;
    // The switch below uses the position in kWordKeys, so the order of that list and the case
    // numbers must change together.
    if (word >= 0) {
        if (s->cursor >= s->end || *s->cursor != '"') {
            themeParseError(s, "skin '%s': unknown key '%s'", skinName, key);
            return KEY_ERROR;
        }
        char text[64];
        // Index 3 is "name", read with the size of the layer's field, so the 24 bytes copied in
        // that case contain the terminator.
        if (themeReadString(s, text, word == 3 ? SKIN_NAME_MAX : sizeof text) != 0) return KEY_REFUSED;
        int v;
        switch (word) {
        case 0:
            v = typeIndex(text);
            if (v < 0) {
                themeParseError(s, "skin '%s': unknown layer type '%s'", skinName, text);
                return KEY_ERROR;
            }
            l->type = (uint8_t)v;
            s->typeSeen = 1;
            // A mark on the skin as a whole, raised by its first text layer and not lowered by
            // later types.
            if (v == SKIN_LAYER_TEXT) skin->hasText = 1;
            return KEY_OK;
        case 1:
            v = enumIndex(skinPaintKindName, SKIN_PAINT_KIND_COUNT, text);
            if (v < 0) {
                themeParseError(s, "skin '%s': unknown paint '%s'", skinName, text);
                return KEY_ERROR;
            }
            l->fill.kind = (uint8_t)v;
            l->fill.set = 1;
            return KEY_OK;
        case 2:
            v = enumIndex(skinEffectName, SKIN_EFFECT_KIND_COUNT, text);
            if (v < 0) {
                themeParseError(s, "skin '%s': unknown effect '%s'", skinName, text);
                return KEY_ERROR;
            }
            l->effect = (uint8_t)v;
            l->effectSet = 1;
            return KEY_OK;
        case 3:
            memcpy(l->name, text, SKIN_NAME_MAX);
            return KEY_OK;
        case 4:
            v = enumIndex(skinAlignName, SKIN_ALIGN_COUNT, text);
            if (v < 0) {
                themeParseError(s, "skin '%s' key 'align': unknown alignment '%s'", skinName, text);
                return KEY_ERROR;
            }
            l->align = (uint8_t)v;
            return KEY_OK;
        default:
            v = enumIndex(skinMetricRefName, SKIN_REF_COUNT, text);
            if (v < 0) {
                themeParseError(s, "skin '%s' key '%s': unknown reference '%s'", skinName, key, text);
                return KEY_ERROR;
            }
            if (word == 5) {
                l->radiusRef = (uint8_t)v;
            } else {
                l->strokeRef = (uint8_t)v;
                l->stroke.set = 1;
            }
            return KEY_OK;
        }
    }

    ColorSlot* colorTarget = nullptr;
    if (strcmp(key, "color") == 0) colorTarget = &l->fill.color;
    else if (strcmp(key, "color2") == 0) colorTarget = &l->fill.color2;
    else if (strcmp(key, "color_mid") == 0) colorTarget = &l->fill.mid;
    else if (strcmp(key, "color_mid2") == 0) colorTarget = &l->fill.mid2;
    else if (strcmp(key, "stroke") == 0) colorTarget = &l->stroke.color;
    else if (strcmp(key, "effect_color") == 0) colorTarget = &l->effectColor;
    if (colorTarget) {
        // Read into a local slot first, so that a colour which fails to resolve does not half
        // overwrite the layer.
        ColorSlot slot;
        if (themeReadColor(theme, s, key, &slot) != 0) return KEY_ERROR;
        *colorTarget = slot;
        if (colorTarget == &l->fill.color) {
            l->fill.colorSet = 1;
            l->fill.set = 1;
        } else if (colorTarget == &l->fill.color2) {
            l->fill.color2Set = 1;
            l->fill.set = 1;
        } else if (colorTarget == &l->fill.mid) {
            // One middle colour means at least one gradient stop, without lowering a count of 2
            // already set by color_mid2. A position of 0 counts as not given and becomes 0.5, so a
            // mid_at read earlier is kept.
            if (l->fill.midCount < 1) l->fill.midCount = 1;
            if (l->fill.midAt == 0) l->fill.midAt = 0.5f;
            l->fill.set = 1;
        } else if (colorTarget == &l->fill.mid2) {
            l->fill.midCount = 2;
            if (l->fill.mid2At == 0) l->fill.mid2At = 0.66f;
            l->fill.set = 1;
        } else if (colorTarget == &l->stroke.color) {
            l->stroke.set = 1;
            l->stroke.colorSet = 1;
        } else {
            l->effectSet = 1;
            l->effectColorSet = 1;
        }
        return KEY_OK;
    }
    if (strcmp(key, "states") == 0) return statesKey(s, skinName, l);
    if (strcmp(key, "pinned") == 0 || strcmp(key, "fit") == 0 || strcmp(key, "visible") == 0) {
        int v;
        if (readBool(s, &v) != 0) {
            themeParseError(s, "skin '%s' key '%s': expected true or false", skinName, key);
            return KEY_ERROR;
        }
        // Three keys reach this point and their first letters differ, so one letter is enough to
        // choose the field.
        if (key[0] == 'p') l->pinned = (uint8_t)v;
        else if (key[0] == 'f') l->fit = (uint8_t)v;
        else l->visible = (uint8_t)v;
        return KEY_OK;
    }
    if (strncmp(key, "binding.", 8) == 0) return bindingKey(s, skinName, l, key);

    // Plain float fields by offset; clamp 1 raises negative values to 0. start_angle and
    // rotation_base are two spellings of one field, so the later line wins.
    static const struct {
        const char* key;
        size_t offset;
        int clamp;
    } kNumbers[] = {
        {"x_px", offsetof(SkinLayer, xPx), 0},
        {"y_px", offsetof(SkinLayer, yPx), 0},
        {"w_px", offsetof(SkinLayer, wPx), 0},
        {"h_px", offsetof(SkinLayer, hPx), 0},
        {"gradient_angle", offsetof(SkinLayer, gradientAngle), 0},
        {"size", offsetof(SkinLayer, size), 1},
        {"w", offsetof(SkinLayer, w), 1},
        {"h", offsetof(SkinLayer, h), 1},
        {"inner", offsetof(SkinLayer, inner), 1},
        {"outer", offsetof(SkinLayer, outer), 1},
        {"thickness", offsetof(SkinLayer, thickness), 1},
        {"radius_px", offsetof(SkinLayer, radiusPx), 1},
        {"radius_scale", offsetof(SkinLayer, radiusScale), 1},
        {"taper", offsetof(SkinLayer, taper), 1},
        {"start_angle", offsetof(SkinLayer, startAngle), 0},
        {"rotation_base", offsetof(SkinLayer, startAngle), 0},
        {"sweep", offsetof(SkinLayer, sweep), 0},
        {"effect_blur", offsetof(SkinLayer, effectBlur), 1},
        {"effect_spread", offsetof(SkinLayer, effectSpread), 0},
        {"effect_offset_x", offsetof(SkinLayer, effectOffsetX), 0},
        {"effect_offset_y", offsetof(SkinLayer, effectOffsetY), 0},
        {"noise_scale", offsetof(SkinLayer, fill.noiseScale), 0},
        {"noise_roughness", offsetof(SkinLayer, fill.noiseRoughness), 0},
    };
    // Numbers that need more than a store: rounding, a range, an integer field or a flag. The
    // switch further down goes by position in this list, so keep the two in step.
    static const char* const kSpecial[] = {"x",      "y",      "codepoint",  "points",      "mid_at",
                                           "mid2_at", "noise_seed", "noise_octaves", "stroke_width"};
    int numeric = -1;
    for (int i = 0; i < (int)(sizeof kNumbers / sizeof kNumbers[0]); i++)
        if (strcmp(key, kNumbers[i].key) == 0) numeric = i;
    int special = -1;
    for (int i = 0; i < (int)(sizeof kSpecial / sizeof kSpecial[0]); i++)
        if (strcmp(key, kSpecial[i]) == 0) special = i;
    double v;
    // readNumber runs only for a known key, so past this test v has a value. A known key with a
    // malformed number gets the same message as an unknown one.
    if ((numeric < 0 && special < 0) || readNumber(s, &v) != 0) {
        themeParseError(s, "skin '%s': unknown key '%s'", skinName, key);
        return KEY_ERROR;
    }
    if (numeric >= 0) {
        float* f = (float*)((char*)l + kNumbers[numeric].offset);
        *f = kNumbers[numeric].clamp ? clampNonNeg(v) : (float)v;
        return KEY_OK;
    }
    switch (special) {
    // xySet records which coordinate the file gave, bit 1 for x and bit 2 for y, so an explicit 0
    // can be told from a missing key.
    case 0: l->x = (float)v; l->xySet |= 1; break;
    case 1: l->y = (float)v; l->xySet |= 2; break;
    case 2: l->codepoint = toInt32(v); break;
    // Rounded to a whole count and held between 3 and 64: 4.6 gives 5, 2 gives 3 and 100 gives 64.
    case 3: l->points = (float)limit(floor(v + 0.5), 3, 64); break;
    case 4:
        l->fill.midAt = (float)limit(v, 0, 1);
        if (l->fill.midCount < 1) l->fill.midCount = 1;
        break;
    case 5:
        l->fill.mid2At = (float)limit(v, 0, 1);
        l->fill.midCount = 2;
        break;
    case 6: l->fill.noiseSeed = toInt32(v); break;
    case 7:
        // The fraction goes first, then the range applies: 2.9 gives 2, 0 gives 1 and 20 gives 8.
        l->fill.noiseOctaves = (int32_t)limit((double)toInt32(v), 1, 8);
        l->fill.set = 1;
        break;
    default:
        l->strokeWidth = clampNonNeg(v);
        l->stroke.set = 1;
        break;
    }
    return KEY_OK;
}

// A palette name is a bare key, so that the writer can write it back as one
// and "$name" references stay one word.
static bool paletteNameUsable(const char* name) {
    if (!name[0]) return false;
    for (const char* p = name; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' ||
              *p == '-'))
            return false;
    return true;
}

// Pass 1 handler: collects "palette.NAME" variables with a "#" colour and ignores other lines.
// Variables cannot refer to one another. A bad colour, a name of 24 characters or more, a full
// table or a repeated name is skipped without an error, so the first definition of a name stands.
static void firstPassKey(ThemeParseState* s, Theme* theme, const char* fullKey) {
    if (strncmp(fullKey, "palette.", 8) != 0) return;
    const char* name = fullKey + 8;
    if (!paletteNameUsable(name)) return;
    char text[THEME_COLOR_TEXT_MAX];
    if (themeReadString(s, text, sizeof text) != 0 || text[0] != '#') return;
    ColorRgba c;
    if (!colorParseHex(text, &c)) return;
    if (theme->paletteVarCount >= THEME_PALETTE_VARS_MAX || strlen(name) >= THEME_VAR_NAME_MAX || !name[0] ||
        themePaletteVarFind(theme, name) >= 0)
        return;
    themePaletteVarAdd(theme, name, c);
}

// Splits a line at "=" and hands the value to the handler of the current section. Skin and
// instance handlers get the bare key, topKey the key with its section in front. A line without a
// key or "=" is skipped, which also guarantees that the reader moves on.
static void readKeyLine(ThemeParseState* s, Theme* theme, int pass) {
    char key[THEME_KEY_MAX];
    size_t n = 0;
    while (s->cursor < s->end) {
        char c = *s->cursor;
        if (c == '=' || c == '\n' || isBlank(c)) break;
        if (n < sizeof key - 1) key[n++] = c;
        s->cursor++;
    }
    key[n] = 0;
    skipBlanks(s);
    if (n == 0 || s->cursor >= s->end || *s->cursor != '=') {
        skipLine(s);
        return;
    }
    s->cursor++;
    skipBlanks(s);
    char fullKey[THEME_SECTION_MAX + THEME_KEY_MAX + 1];
    if (s->section[0]) snprintf(fullKey, sizeof fullKey, "%s.%s", s->section, key);
    else strCopy(fullKey, key, sizeof fullKey);
    if (pass == 1) {
        firstPassKey(s, theme, fullKey);
        // Pass 1 drops the rest of the line whatever firstPassKey did with it, so values meant for
        // pass 2 are not looked at.
        skipLine(s);
        return;
    }
    int result;
    if (s->inSkin) result = s->inRegion ? regionKey(s, theme, key) : layerKey(s, theme, key);
    else if (s->inInstance) result = instanceKey(s, theme, key);
    else result = topKey(s, theme, fullKey);
    // After KEY_OK the cursor stands just behind the value, and themeReadToml deals with trailing
    // blanks or a "#" comment. After KEY_ERROR the failed flag ends the loop.
    if (result == KEY_REFUSED) skipLine(s);
}

// Dispatches on the first character of what follows the cursor until the text ends or an error is
// recorded. Pass 1 gathers palette variables; other pass numbers leave those alone, and pass 2
// also opens sections. The caller runs themeParseCheckLayer afterwards, as no later header closes
// the last layer.
void themeReadToml(ThemeParseState* state, Theme* theme, int pass) {
    if (!state || !theme) return;
    while (!state->failed && state->cursor < state->end) {
        char c = *state->cursor;
        if (isBlank(c) || c == '\n') {
            state->cursor++;
        } else if (c == '#') {
            skipLine(state);
        } else if (c == '[') {
            readHeader(state, theme, pass);
        } else {
            readKeyLine(state, theme, pass);
        }
    }
}

// ---- loading ----

static int bindUnsetByName(Theme* theme) {
    for (int i = 0; i < THEME_PALETTE_COUNT; i++) {
        if (theme->palette[i].ref != COLOR_REF_UNSET) continue;
        const char* name = themePaletteName(i);
        const char* tail = strrchr(name, '.');
        int var = themePaletteVarFind(theme, tail ? tail + 1 : name);
        if (var >= 0) {
            const ColorRgba& c = theme->paletteVars[var].color;
            theme->palette[i] = {var, c.r, c.g, c.b, c.a};
        } else {
            theme->palette[i].ref = COLOR_REF_LITERAL;
        }
    }
    return 0;
}

// Parses a complete theme text into theme and returns 0, or -1 when the text is refused or memory
// runs out. The theme is reset before anything is read, so a caller that wants to keep its current
// theme must parse into another record. Empty text is accepted and yields the reset theme.
int themeParseText(Theme* theme, const char* text, size_t length, const char* label) {
    if (!theme) return -1;
    themeResetKeepLookup(theme);
    if (text && length > 0) {
        // Allocated on the heap because the parents chain alone has SKIN_DEPTH_CAP entries.
        ThemeParseState* state = (ThemeParseState*)malloc(sizeof(ThemeParseState));
        if (!state) return -1;
        themeParseBegin(state, text, length);
        themeReadToml(state, theme, 1);
        // Marks the entries between the passes, so that after pass 2 those still unset are exactly
        // the ones the file gave no usable colour.
        for (int i = 0; i < THEME_PALETTE_COUNT; i++) theme->palette[i].ref = COLOR_REF_UNSET;
        themeParseBegin(state, text, length);
        themeReadToml(state, theme, 2);
        themeParseCheckLayer(theme, state);
        if (state->failed) {
            LOGF(LOG_ERROR, "theme: loadTheme refused %s: %s", label ? label : "(text)", state->message);
            // Drops the half-read skins, layers and instances by count; the arrays stay with the
            // theme for the next load.
            theme->skinCount = 0;
            theme->layerCount = 0;
            theme->instanceCount = 0;
            // Entries the file never set keep their compiled colours.
            for (int i = 0; i < THEME_PALETTE_COUNT; i++)
                if (theme->palette[i].ref == COLOR_REF_UNSET) theme->palette[i].ref = COLOR_REF_LITERAL;
            free(state);
            return -1;
        }
        free(state);
        bindUnsetByName(theme);
    }
    // Runs after bindUnsetByName, since layer colours that point at palette entries need the final
    // palette. The lookup follows because the parser added skins without it.
    themeResolveRefs(theme);
    themeRebuildSkinLookup(theme);
    return 0;
}

int themeParseFile(Theme* theme, const char* path) {
    if (!theme || !path) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // Only a regular file has a size that can be trusted for the buffer; directories and pipes are
    // turned away.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    size_t size = (size_t)st.st_size;
    char* text = nullptr;
    if (size > 0) {
        // One byte more for a terminating zero. themeRealloc with null allocates a new block, and
        // the allocation counts for the test seam themeSetAllocFailAt.
        text = (char*)themeRealloc(nullptr, size + 1);
        if (!text) {
            close(fd);
            return -1;
        }
        size_t got = 0;
        // read may return less than asked or be interrupted by a signal, so it repeats until the
        // size from fstat is reached. A file that shrank meanwhile gives got below size and is
        // refused.
        while (got < size) {
            ssize_t n = read(fd, text + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += (size_t)n;
        }
        if (got != size) {
            free(text);
            close(fd);
            return -1;
        }
        text[size] = 0;
    }
    close(fd);
    // Takes the folder from the path, cut to the field's size: "themes/a.toml" gives "themes", and
    // a bare file name gives ".". This waits until the file has been read, so a read failure
    // leaves theme->dir unchanged.
    const char* slash = strrchr(path, '/');
    if (slash) {
        size_t len = (size_t)(slash - path);
        if (len > THEME_PATH_MAX - 1) len = THEME_PATH_MAX - 1;
        memcpy(theme->dir, path, len);
        theme->dir[len] = 0;
    } else {
        snprintf(theme->dir, sizeof theme->dir, ".");
    }
    int rc = themeParseText(theme, text, size, path);
    free(text);
    return rc;
}

int themeLoadFile(Theme* theme, const char* path) { return themeParseFile(theme, path); }

// Adds the built-in skin text to theme without resetting it. Pass 2 alone runs, so a "$" colour in
// that text must name a variable the theme already has. Resolving references and rebuilding the
// lookup are left to the caller. On an error the layers read so far remain and the message is
// logged.
void themeReadBuiltinSkins(Theme* theme) {
    if (!theme) return;
    ThemeParseState* state = (ThemeParseState*)malloc(sizeof(ThemeParseState));
    if (!state) return;
    themeParseBegin(state, kDefaultSkinsText, strlen(kDefaultSkinsText));
    themeReadToml(state, theme, 2);
    themeParseCheckLayer(theme, state);
    if (state->failed) LOGF(LOG_ERROR, "theme: builtin skins refused: %s", state->message);
    free(state);
}

// Copies the sibling chain starting at first, with its descendants, into dst and returns the index
// of the first copy, or -1 for an empty chain. Indexes are renumbered depth first: a root with one
// child, followed by a second root, copied into a pool of 40 layers, become 40, 41 and 42, and 40
// gets nextSibling 42.
int skinCopyForest(Theme* dst, const Theme* src, int first, int parent) {
    int firstCopy = -1;
    int previous = -1;
    for (int at = first, guard = 0; at >= 0 && at < src->layerCount && guard < src->layerCount;
         at = src->layers[at].nextSibling, guard++) {
        // The pool is not grown here, so the caller must reserve enough first; otherwise the copy
        // stops early.
        if (dst->layerCount >= dst->layerCapacity) break;
        int index = dst->layerCount++;
        dst->layers[index] = src->layers[at];
        // The copied links still hold src indexes. This one is cut now and set again when a
        // following sibling is copied; firstChild is replaced after the recursion.
        dst->layers[index].nextSibling = -1;
        dst->layers[index].parent = parent;
        int child = skinCopyForest(dst, src, src->layers[at].firstChild, index);
        dst->layers[index].firstChild = child;
        if (previous >= 0) dst->layers[previous].nextSibling = index;
        else firstCopy = index;
        previous = index;
    }
    return firstCopy;
}

// Adds the built-in skins whose names the theme lacks, so a file needs to define only what it
// changes. A skin that exists by name is left as it is, not mixed with built-in layers. When
// memory runs out for one skin, it is logged and the loop goes on with the next.
void themeMergeAbsentSkins(Theme* theme) {
    if (!theme) return;
    const Theme* builtin = themeBuiltin();
    if (!builtin) return;
    for (int i = 0; i < builtin->skinCount; i++) {
        const ThemeSkin* skin = &builtin->skins[i];
        if (themeSkinFind(theme, skin->name)) continue;
        // Both reservations come before the entry is touched, so a failure leaves no half-added
        // skin. The entry pointer is taken afterwards because the registry may have moved.
        if (skinRegistryReserve(theme, theme->skinCount + 1) != 0 ||
            skinPoolReserve(theme, theme->layerCount + skin->layerCount) != 0) {
            LOGF(LOG_WARN, "theme: builtin skin '%s' not merged: allocation failed", skin->name);
            continue;
        }
        ThemeSkin* entry = &theme->skins[theme->skinCount];
        *entry = *skin;
        // The struct copy brought the built-in pool's root index along; it is replaced by the
        // index in this theme's pool. The skin is counted once its layers are in place.
        entry->firstRoot = skinCopyForest(theme, builtin, skin->firstRoot, -1);
        theme->skinCount++;
    }
    // The copied layers carry colours worked out for the built-in palette, so their references are
    // resolved again against this theme's own.
    themeResolveRefs(theme);
    themeRebuildSkinLookup(theme);
}

// Loads a theme, fills in the absent built-in skins and then checks that each region skin has its
// centre part: "panel" needs a skin "panel_center". Without it, isRegion is cleared with a warning
// and the load still succeeds; -1 means that the file itself could not be loaded.
int themeValidateRegions(Theme* theme, const char* path) {
    if (themeParseFile(theme, path) != 0) return -1;
    // Merged before the check, so a centre part supplied by the built-in skins counts as well.
    themeMergeAbsentSkins(theme);
    for (int i = 0; i < theme->skinCount; i++) {
        ThemeSkin* skin = &theme->skins[i];
        if (!skin->isRegion) continue;
        char part[SKIN_NAME_MAX];
        char joined[SKIN_NAME_MAX + 8];
        size_t len = strnlen(skin->name, SKIN_NAME_MAX - 1);
        memcpy(joined, skin->name, len);
        // Eight bytes are the seven characters of "_center" and the terminator. The joined name is
        // then cut to 23 characters, the longest name a skin can have.
        memcpy(joined + len, "_center", 8);
        memcpy(part, joined, SKIN_NAME_MAX - 1);
        part[SKIN_NAME_MAX - 1] = 0;
        if (!themeSkinFind(theme, part)) {
            LOGF(LOG_WARN, "theme: region skin '%s' kept on compiled path: no '%s' part", skin->name, part);
            skin->isRegion = 0;
        }
    }
    themeRebuildSkinLookup(theme);
    return 0;
}
