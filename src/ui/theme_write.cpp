// Theme writer, export, equality and difference reports.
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
#include "ui/theme_io.h"

// Turns a theme into TOML text, saves or exports that text, and compares two themes. The text
// functions append to one ThemeTextOut, whose failed flag sticks, so callers write freely and
// themeSerialize checks once at the end. themeSave serializes in memory and replaces the target
// through a temporary file; themeExport copies the fonts, rewrites their paths in a private copy
// of the theme and saves that copy with themeSave. Comparison runs bottom up, from slots and
// paints through layer trees to themeEqual, while themeCompare reuses the same helpers to report
// differences by name.
void themeTextPrintf(ThemeTextOut* out, const char* format, ...) {
    if (out->failed) return;
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    // A first vsnprintf with no buffer only measures. It runs on a copy because a va_list can't be
    // used again after vsnprintf has consumed it, and ap is still needed for the real write below.
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        out->failed = 1;
        va_end(ap);
        return;
    }
    // The extra byte holds the terminator, which length doesn't count, so the next append
    // overwrites it and the text stays one continuous string. With length 65530 and n = 10, need
    // is 65541, and a capacity of 65536 doubles to 131072.
    size_t need = out->length + (size_t)n + 1;
    if (need > out->capacity) {
        size_t cap = out->capacity ? out->capacity : THEME_TEXT_FIRST;
        while (cap < need) cap *= 2;
        char* grown = (char*)themeRealloc(out->data, cap);
        // out->data keeps its old pointer when growing fails, so the caller still has something to
        // free. The failed flag then turns each later append into a no-op.
        if (!grown) {
            out->failed = 1;
            va_end(ap);
            return;
        }
        out->data = grown;
        out->capacity = cap;
    }
    vsnprintf(out->data + out->length, (size_t)n + 1, format, ap);
    out->length += (size_t)n;
    va_end(ap);
}

// Finds the shortest text that reads back as exactly the same float. Whole numbers below 1e9 in
// size print as integers, which also turns -0 into "0". Other values try one to nine significant
// digits until strtof returns the input: 0.25 gives "0.2" at one digit, which fails, then "0.25",
// which matches.
void floatFormatShortest(float value, char* out, size_t size) {
    if (value == floorf(value) && fabsf(value) < 1e9f) {
        snprintf(out, size, "%lld", (long long)value);
        return;
    }
    for (int precision = 1; precision <= 9; precision++) {
        snprintf(out, size, "%.*g", precision, (double)value);
        if (strtof(out, nullptr) == value) return;
    }
    // Nine significant digits identify every finite float, so this line serves NaN, which never
    // equals itself and therefore passes through the whole loop without a match.
    snprintf(out, size, "%.9g", (double)value);
}

static void writeNumber(ThemeTextOut* out, float v) {
    char buf[36];
    floatFormatShortest(v, buf, sizeof buf);
    themeTextPrintf(out, "%s", buf);
}

void themeWriteString(ThemeTextOut* out, const char* text) {
    themeTextPrintf(out, "\"");
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        switch (*p) {
        case '\t': themeTextPrintf(out, "\\t"); break;
        case '\n': themeTextPrintf(out, "\\n"); break;
        case '\r': themeTextPrintf(out, "\\r"); break;
        case '"': themeTextPrintf(out, "\\\""); break;
        case '\\': themeTextPrintf(out, "\\\\"); break;
        default:
            if (*p < 0x20) themeTextPrintf(out, "\\u%04X", *p);
            else themeTextPrintf(out, "%c", *p);
        }
    }
    themeTextPrintf(out, "\"");
}

static int byteOf(float v) {
    // Written as a negated test so that NaN, for which each comparison is false, also becomes 0.
    // After both clamps the conversion to int stays within 0 to 255; 0.5 gives 127.5 + 0.5 = 128,
    // or hex 80.
    if (!(v > 0)) v = 0;
    if (v > 1) v = 1;
    return (int)(v * 255.0f + 0.5f);
}

// Prefers a symbolic form over the numbers, so that links between colours survive a save: "@entry"
// for a palette entry, "$name" for a palette variable, and hex digits for the rest. The r, g, b
// and a arguments matter only in the hex case. A reference outside both valid ranges also ends up
// as hex.
void themeWriteColor(ThemeTextOut* out, const Theme* theme, int32_t ref, float r, float g, float b, float a) {
    if (ref <= COLOR_REF_ENTRY_BASE) {
        // References to palette entries count downwards from COLOR_REF_ENTRY_BASE and pack two
        // numbers: the entry in the remainder by 1024 and a percentage in the quotient. A code of
        // 51203 is 50 * 1024 + 3, so entry 3 is written with the suffix *0.5. A quotient of 0
        // means there is no multiplier.
        int code = COLOR_REF_ENTRY_BASE - ref;
        int entry = code % 1024;
        int percent = code / 1024;
        if (entry < THEME_PALETTE_COUNT) {
            if (percent > 0) {
                char buf[36];
                floatFormatShortest((float)percent / 100.0f, buf, sizeof buf);
                themeTextPrintf(out, "\"@%s*%s\"", themePaletteName(entry), buf);
            } else {
                themeTextPrintf(out, "\"@%s\"", themePaletteName(entry));
            }
            return;
        }
    }
    if (ref >= 0 && ref < theme->paletteVarCount) {
        themeTextPrintf(out, "\"$%s\"", theme->paletteVars[ref].name);
        return;
    }
    // Alpha is judged after rounding to a byte, so 0.999 also counts as opaque (254.745 + 0.5
    // truncates to 255) and the short six digit form is used.
    int A = byteOf(a);
    if (A == 255) themeTextPrintf(out, "\"#%02X%02X%02X\"", byteOf(r), byteOf(g), byteOf(b));
    else themeTextPrintf(out, "\"#%02X%02X%02X%02X\"", byteOf(r), byteOf(g), byteOf(b), A);
}

static void writeSlot(ThemeTextOut* out, const Theme* theme, const ColorSlot& s) {
    themeWriteColor(out, theme, s.ref, s.r, s.g, s.b, s.a);
}

// One key to write, drawn from either the palette or the custom values. Exactly one of the two
// indices is valid and the other is -1, which is how writeEntryValue and writtenBare tell the
// sources apart. The name is borrowed from the theme or the palette name table, so an entry must
// not outlive them.
struct SaveEntry {
    const char* name;
    int palette;
    int custom;
};

static void writeEntryValue(ThemeTextOut* out, const Theme* theme, const SaveEntry& e) {
    if (e.palette >= 0) {
        const PaletteEntry& p = theme->palette[e.palette];
        themeWriteColor(out, theme, p.ref, p.r, p.g, p.b, p.a);
        return;
    }
    const ThemeCustomValue& c = theme->custom[e.custom];
    // The kind selects which member holds the value. Kinds not listed here are written as quoted
    // text.
    switch (c.kind) {
    case THEME_CUSTOM_COLOR:
        themeWriteColor(out, theme, c.colourRef, c.colour.r, c.colour.g, c.colour.b, c.colour.a);
        break;
    case THEME_CUSTOM_NUMBER: writeNumber(out, c.number); break;
    case THEME_CUSTOM_PAIR:
        themeTextPrintf(out, "[");
        writeNumber(out, c.pair[0]);
        themeTextPrintf(out, ", ");
        writeNumber(out, c.pair[1]);
        themeTextPrintf(out, "]");
        break;
    case THEME_CUSTOM_INT: themeTextPrintf(out, "%d", c.integer); break;
    default: themeWriteString(out, c.text); break;
    }
}

// Entries written as bare keys before any table: those without a table, and
// custom values whose table header would read back as a skin or instance
// table (a dotted key at top level).
static int writtenBare(const SaveEntry& e) {
    // The last dot separates table from key: "a.b.c" is key "c" in table "a.b". A name without a
    // dot has no table and must be written bare.
    const char* dot = strrchr(e.name, '.');
    if (!dot) return 1;
    // Built-in palette entries have custom = -1, and with a dot in the name they go under a table.
    // The prefix tests below therefore apply to custom values only.
    if (e.custom < 0) return 0;
    return strncmp(e.name, "skin.", 5) == 0 || strncmp(e.name, "instance", 8) == 0;
}

static void writeKeyNumber(ThemeTextOut* out, const char* key, float v) {
    themeTextPrintf(out, "%s = ", key);
    writeNumber(out, v);
    themeTextPrintf(out, "\n");
}

// Writes one layer as a [[skin.NAME]] table, with one ".children" for each level of depth, and
// then its children recursively. Parents must come before their children because nesting is
// expressed only through the order and depth of the headers. Keys at their default are left out,
// so a default changed here must be changed in the reader as well. Returns -1 when the tree is too
// deep, leaving the text written so far in out.
static int writeLayer(ThemeTextOut* out, const Theme* theme, int index, const char* skin, int depth) {
    if (depth > SKIN_DEPTH_CAP - 1) return -1;
    const SkinLayer* l = &theme->layers[index];
    themeTextPrintf(out, "[[skin.%s", skin);
    for (int i = 0; i < depth; i++) themeTextPrintf(out, ".children");
    themeTextPrintf(out, "]]\n");
    themeTextPrintf(out, "type = \"%s\"\n", skinLayerTypeName(l->type));
    // A zero coordinate is normally omitted, but the xySet bits (1 for x, 2 for y) record that it
    // was given explicitly, and then "x = 0" is kept.
    if (l->x != 0 || (l->xySet & 1)) writeKeyNumber(out, "x", l->x);
    if (l->y != 0 || (l->xySet & 2)) writeKeyNumber(out, "y", l->y);
    const struct {
        const char* key;
        float v;
    } geometry[] = {{"size", l->size},         {"w", l->w},
                    {"h", l->h},               {"inner", l->inner},
                    {"outer", l->outer},       {"thickness", l->thickness},
                    {"radius_px", l->radiusPx}, {"radius_scale", l->radiusScale},
                    {"taper", l->taper},       {"gradient_angle", l->gradientAngle},
                    {"x_px", l->xPx},          {"y_px", l->yPx},
                    {"w_px", l->wPx},          {"h_px", l->hPx},
                    {"start_angle", l->startAngle}, {"sweep", l->sweep}};
    for (const auto& g : geometry)
        if (g.v != 0) writeKeyNumber(out, g.key, g.v);  // NaN counts as set
    if (l->points != 0) themeTextPrintf(out, "points = %d\n", (int)lroundf(l->points));
    if (l->name[0]) {
        // The name is copied and terminated by force, because strings in fixed arrays of
        // SKIN_NAME_MAX bytes may fill the array without a final zero, and themeWriteString reads
        // until it meets one. Skin and instance names get the same treatment further down.
        char name[SKIN_NAME_MAX];
        memcpy(name, l->name, SKIN_NAME_MAX);
        name[SKIN_NAME_MAX - 1] = 0;
        themeTextPrintf(out, "name = ");
        themeWriteString(out, name);
        themeTextPrintf(out, "\n");
    }
    if (l->codepoint != 0) themeTextPrintf(out, "codepoint = %d\n", l->codepoint);
    if (l->align != SKIN_ALIGN_CENTER) themeTextPrintf(out, "align = \"%s\"\n", skinAlignName(l->align));
    if (l->radiusRef) themeTextPrintf(out, "radius_ref = \"%s\"\n", skinMetricRefName(l->radiusRef));
    if (l->strokeRef) themeTextPrintf(out, "stroke_ref = \"%s\"\n", skinMetricRefName(l->strokeRef));
    const SkinPaint& f = l->fill;
    // Controls the secondary fill keys: color2, the middle stops and the noise values. A set fill
    // always considers them. An unset fill skips them when it has neither colour flag nor any
    // noise value; if it has only a colour, "color" is written without a "paint" line.
    int fillRest = 1;
    if (f.set) {
        themeTextPrintf(out, "paint = \"%s\"\n", skinPaintKindName(f.kind));
        if (f.colorSet) {
            themeTextPrintf(out, "color = ");
            writeSlot(out, theme, f.color);
            themeTextPrintf(out, "\n");
        }
    } else {
        if (f.colorSet) {
            themeTextPrintf(out, "color = ");
            writeSlot(out, theme, f.color);
            themeTextPrintf(out, "\n");
        }
        if (!f.colorSet && !f.color2Set && f.noiseScale == 0 && f.noiseRoughness == 0 &&
            f.noiseSeed == 0 && f.noiseOctaves == 0)
            fillRest = 0;
    }
    if (fillRest) {
        if (f.color2Set) {
            themeTextPrintf(out, "color2 = ");
            writeSlot(out, theme, f.color2);
            themeTextPrintf(out, "\n");
        }
        // midCount says how many middle stops are in use: 1 writes the first, 2 writes both. Their
        // positions are written even when 0, because 0 is a real position here and not a sign of
        // absence.
        if (f.midCount >= 1) {
            themeTextPrintf(out, "color_mid = ");
            writeSlot(out, theme, f.mid);
            themeTextPrintf(out, "\n");
            writeKeyNumber(out, "mid_at", f.midAt);
        }
        if (f.midCount == 2) {
            themeTextPrintf(out, "color_mid2 = ");
            writeSlot(out, theme, f.mid2);
            themeTextPrintf(out, "\n");
            writeKeyNumber(out, "mid2_at", f.mid2At);
        }
        if (f.noiseScale != 0) writeKeyNumber(out, "noise_scale", f.noiseScale);
        if (f.noiseRoughness != 0) writeKeyNumber(out, "noise_roughness", f.noiseRoughness);
        if (f.noiseSeed != 0) themeTextPrintf(out, "noise_seed = %d\n", f.noiseSeed);
        if (f.noiseOctaves != 0) themeTextPrintf(out, "noise_octaves = %d\n", f.noiseOctaves);
    }
    if (l->stroke.set) {
        if (l->stroke.colorSet) {
            themeTextPrintf(out, "stroke = ");
            writeSlot(out, theme, l->stroke.color);
            themeTextPrintf(out, "\n");
        }
        // Once the stroke is set, the width is written even when it is 0, unlike the geometry keys
        // above, which drop zeros.
        writeKeyNumber(out, "stroke_width", l->strokeWidth);
    }
    if (l->effectSet) themeTextPrintf(out, "effect = \"%s\"\n", skinEffectName(l->effect));
    // The effect parameters don't depend on the effect name. A layer without a chosen effect still
    // saves a colour, blur, spread or offset that it carries.
    if (l->effectSet || l->effectColorSet || l->effectBlur != 0 || l->effectSpread != 0 || l->effectOffsetX != 0 ||
        l->effectOffsetY != 0) {
        if (l->effectColorSet) {
            themeTextPrintf(out, "effect_color = ");
            writeSlot(out, theme, l->effectColor);
            themeTextPrintf(out, "\n");
        }
        if (l->effectBlur != 0) writeKeyNumber(out, "effect_blur", l->effectBlur);
        if (l->effectSpread != 0) writeKeyNumber(out, "effect_spread", l->effectSpread);
        if (l->effectOffsetX != 0) writeKeyNumber(out, "effect_offset_x", l->effectOffsetX);
        if (l->effectOffsetY != 0) writeKeyNumber(out, "effect_offset_y", l->effectOffsetY);
    }
    // states is a bit mask written as a list of names, lowest bit first. A value of 5 has bits 0
    // and 2, so two names appear. The first flag puts commas between names only. A mask of 0
    // writes no key at all.
    if (l->states) {
        themeTextPrintf(out, "states = [");
        int first = 1;
        for (int bit = 0; bit < SKIN_STATE_COUNT; bit++) {
            if (!(l->states & (1 << bit))) continue;
            themeTextPrintf(out, "%s\"%s\"", first ? "" : ", ", skinStateName(bit));
            first = 0;
        }
        themeTextPrintf(out, "]\n");
    }
    if (l->pinned) themeTextPrintf(out, "pinned = true\n");
    if (l->fit) themeTextPrintf(out, "fit = true\n");
    // Visible layers are the default, so only the hidden case is written. pinned and fit work the
    // other way round: they are written only when true.
    if (!l->visible) themeTextPrintf(out, "visible = false\n");
    for (int slot = 0; slot < SKIN_BINDING_SLOTS; slot++) {
        const SkinBinding& b = l->bindings[slot];
        if (b.kind != SKIN_BINDING_NONE)
            themeTextPrintf(out, "binding.%s = \"%s\"\n", skinBindingSlotName(slot), skinBindingKindName(b.kind));
        // Kind and scale are tested separately because the neutral scale is 1, not 0. A slot can
        // therefore write a scale without a kind, or a kind without a scale.
        if (b.scale != 1) {
            themeTextPrintf(out, "binding.%s_scale = ", skinBindingSlotName(slot));
            writeNumber(out, b.scale);
            themeTextPrintf(out, "\n");
        }
    }
    themeTextPrintf(out, "\n");
    int child = l->firstChild;
    // The walk follows nextSibling but is bounded by childCount and by the layer array, so a
    // broken or circular chain ends instead of running on. A nesting failure below is passed
    // straight up.
    for (int i = 0; i < l->childCount && child >= 0 && child < theme->layerCount; i++) {
        if (writeLayer(out, theme, child, skin, depth + 1) != 0) return -1;
        child = theme->layers[child].nextSibling;
    }
    return 0;
}

// Builds the text in an order that TOML requires: bare keys come first, because a key after a
// table header belongs to that table. Returns 0 on success, -1 when an append failed and -2 when a
// skin is nested too deeply. out->data may be allocated in each of these cases, so the caller
// frees it after failures too.
int themeSerialize(const Theme* theme, ThemeTextOut* out) {
    // This clears the fields without freeing anything, so a ThemeTextOut that still owns text must
    // be freed before it is passed in again.
    memset(out, 0, sizeof *out);
    if (theme->name[0]) {
        themeTextPrintf(out, "name = ");
        themeWriteString(out, theme->name);
        themeTextPrintf(out, "\n\n");
    }
    // Sized for every palette entry plus every custom slot, and the custom loop below stops at
    // THEME_CUSTOM_MAX, so count can't pass the end. The list is walked twice: here for the bare
    // entries and later for those under a table.
    SaveEntry entries[THEME_PALETTE_COUNT + THEME_CUSTOM_MAX];
    int count = 0;
    for (int i = 0; i < THEME_PALETTE_COUNT; i++)
        if (themePaletteIsSet(theme, i)) entries[count++] = {themePaletteName(i), i, -1};
    for (int i = 0; i < theme->customCount && i < THEME_CUSTOM_MAX; i++)
        if (theme->custom[i].used) entries[count++] = {theme->custom[i].key, -1, i};
    int wrote = 0;
    for (int i = 0; i < count; i++) {
        if (!writtenBare(entries[i])) continue;
        themeTextPrintf(out, "%s = ", entries[i].name);
        writeEntryValue(out, theme, entries[i]);
        themeTextPrintf(out, "\n");
        wrote = 1;
    }
    if (wrote) themeTextPrintf(out, "\n");
    if (theme->paletteVarCount > 0) {
        themeTextPrintf(out, "[palette]\n");
        for (int i = 0; i < theme->paletteVarCount; i++) {
            const ColorRgba& c = theme->paletteVars[i].color;
            themeTextPrintf(out, "%s = ", theme->paletteVars[i].name);
            // A palette variable is a plain colour with no reference of its own, so
            // COLOR_REF_LITERAL is passed in place of one.
            themeWriteColor(out, theme, COLOR_REF_LITERAL, c.r, c.g, c.b, c.a);
            themeTextPrintf(out, "\n");
        }
        themeTextPrintf(out, "\n");
    }
    if (theme->fontSet) {
        themeTextPrintf(out, "[fonts]\n");
        const struct {
            const char* key;
            const char* path;
            uint8_t bit;
        } fonts[] = {{"default", theme->fontDefault, THEME_FONT_SET_DEFAULT},
                     {"icons", theme->fontIcons, THEME_FONT_SET_ICONS},
                     {"bold", theme->fontBold, THEME_FONT_SET_FACES},
                     {"italic", theme->fontItalic, THEME_FONT_SET_FACES},
                     {"bold_italic", theme->fontBoldItalic, THEME_FONT_SET_FACES},
                     {"mono", theme->fontMono, THEME_FONT_SET_FACES}};
        for (int i = 0; i < 6; i++) {
            if (!(theme->fontSet & fonts[i].bit)) continue;
            // The four styled faces share a single flag bit, so the flag alone can't say which of
            // them has a path, and empty ones are skipped. "default" and "icons" have their own
            // bits, and for them an empty path is still written as an empty string.
            if (i >= 2 && !fonts[i].path[0]) continue;
            themeTextPrintf(out, "%s = ", fonts[i].key);
            themeWriteString(out, fonts[i].path);
            themeTextPrintf(out, "\n");
        }
        if (theme->fontSet & THEME_FONT_SET_SIZE) writeKeyNumber(out, "size", theme->fontSize);
        themeTextPrintf(out, "\n");
    }
    // globalSet holds one bit for each metric, eight to a byte: metric 10 is bit 2 of byte 1. This
    // first scan exists only to avoid a [globals] header with nothing under it.
    int anyGlobal = 0;
    for (int i = 0; i < THEME_GLOBAL_COUNT; i++)
        if ((theme->globalSet[i / 8] >> (i & 7)) & 1) anyGlobal = 1;
    if (anyGlobal) {
        themeTextPrintf(out, "[globals]\n");
        for (int i = 0; i < THEME_GLOBAL_COUNT; i++) {
            if (!((theme->globalSet[i / 8] >> (i & 7)) & 1)) continue;
            // A metric with two components is written as an array, [first, second], and the others
            // as a single number.
            if (themeGlobalArity(i) == 2) {
                themeTextPrintf(out, "%s = [", themeGlobalName(i));
                writeNumber(out, themeGlobalGet(theme, i, 0));
                themeTextPrintf(out, ", ");
                writeNumber(out, themeGlobalGet(theme, i, 1));
                themeTextPrintf(out, "]\n");
            } else {
                writeKeyNumber(out, themeGlobalName(i), themeGlobalGet(theme, i, 0));
            }
        }
        themeTextPrintf(out, "\n");
    }
    // Holds the table of the latest header, so neighbouring entries with the same prefix share
    // one. haveTable is needed because an empty table string is also what a name starting with its
    // only dot would produce.
    char table[THEME_CUSTOM_KEY_MAX] = "";
    int haveTable = 0;
    for (int i = 0; i < count; i++) {
        const char* dot = strrchr(entries[i].name, '.');
        if (writtenBare(entries[i])) continue;
        size_t len = (size_t)(dot - entries[i].name);
        // Limits the prefix to what fits in table along with its terminator.
        if (len > THEME_CUSTOM_KEY_MAX - 1) len = THEME_CUSTOM_KEY_MAX - 1;
        if (!haveTable || strlen(table) != len || memcmp(table, entries[i].name, len) != 0) {
            memcpy(table, entries[i].name, len);
            table[len] = 0;
            haveTable = 1;
            // A name that starts with "[" needs the double brackets to keep it.
            themeTextPrintf(out, table[0] == '[' ? "\n[[%s]]\n" : "\n[%s]\n", table);
        }
        themeTextPrintf(out, "%s = ", dot + 1);
        writeEntryValue(out, theme, entries[i]);
        themeTextPrintf(out, "\n");
    }
    if (out->length > 0 && out->data && out->data[out->length - 1] != '\n') themeTextPrintf(out, "\n");
    if (theme->skinCount > 0) {
        themeTextPrintf(out, "\n");
        for (int i = 0; i < theme->skinCount; i++) {
            const ThemeSkin* skin = &theme->skins[i];
            char name[SKIN_NAME_MAX];
            memcpy(name, skin->name, SKIN_NAME_MAX);
            name[SKIN_NAME_MAX - 1] = 0;
            int at = skin->firstRoot;
            // Root layers form a sibling chain just like children, and are bounded in the same way
            // by rootCount and the layer array. They start at depth 0, where the header has no
            // ".children" part.
            for (int r = 0; r < skin->rootCount && at >= 0 && at < theme->layerCount; r++) {
                if (writeLayer(out, theme, at, name, 0) != 0) return -2;
                at = theme->layers[at].nextSibling;
            }
            // The region table follows the layers of its skin. Zero sizes are left out, and an
            // edge is written only when its value is 1, as "tile"; other edge values produce no
            // key.
            if (skin->isRegion) {
                themeTextPrintf(out, "[skin.%s.region]\n", name);
                const SkinRegion& g = skin->region;
                const struct {
                    const char* key;
                    float v;
                } nums[] = {{"corner_tl", g.corner_tl},         {"corner_tr", g.corner_tr},
                            {"corner_br", g.corner_br},         {"corner_bl", g.corner_bl},
                            {"border_left", g.border_left},     {"border_top", g.border_top},
                            {"border_right", g.border_right},   {"border_bottom", g.border_bottom},
                            {"cell_width", g.cell_width},       {"cell_height", g.cell_height}};
                for (const auto& n : nums)
                    if (n.v != 0) writeKeyNumber(out, n.key, n.v);
                const struct {
                    const char* key;
                    uint8_t v;
                } edges[] = {{"edge_top", g.edge_top},
                             {"edge_bottom", g.edge_bottom},
                             {"edge_left", g.edge_left},
                             {"edge_right", g.edge_right}};
                for (const auto& e : edges)
                    if (e.v == 1) themeTextPrintf(out, "%s = \"tile\"\n", e.key);
                themeTextPrintf(out, "\n");
            }
        }
    }
    for (int i = 0; i < theme->instanceCount; i++) {
        const ThemeInstance& in = theme->instances[i];
        char text[SKIN_NAME_MAX];
        themeTextPrintf(out, "[[instance]]\n");
        if (in.type[0]) {
            memcpy(text, in.type, SKIN_NAME_MAX);
            text[SKIN_NAME_MAX - 1] = 0;
            themeTextPrintf(out, "type = ");
            themeWriteString(out, text);
            themeTextPrintf(out, "\n");
        }
        // Position and size are written for each instance even when 0, while value is left out at
        // 0.5 and visible is left out when true, those being the defaults.
        writeKeyNumber(out, "x", in.x);
        writeKeyNumber(out, "y", in.y);
        writeKeyNumber(out, "w", in.w);
        writeKeyNumber(out, "h", in.h);
        if (in.value != 0.5f) writeKeyNumber(out, "value", in.value);
        if (in.name[0]) {
            memcpy(text, in.name, SKIN_NAME_MAX);
            text[SKIN_NAME_MAX - 1] = 0;
            themeTextPrintf(out, "name = ");
            themeWriteString(out, text);
            themeTextPrintf(out, "\n");
        }
        if (in.group) themeTextPrintf(out, "group = %d\n", in.group);
        if (in.locked) themeTextPrintf(out, "locked = true\n");
        if (!in.visible) themeTextPrintf(out, "visible = false\n");
        themeTextPrintf(out, "\n");
    }
    // A theme with nothing to write would leave data null. Appending an empty string makes
    // themeTextPrintf allocate (need is 1), so on success callers get a terminated string of
    // length 0 instead of a null pointer.
    if (!out->data) themeTextPrintf(out, "%s", "");
    return out->failed ? -1 : 0;
}

// Replaces the file at path as a whole or leaves it as it was. The text is complete in memory
// before a file is opened, so a theme that can't be serialized never touches the disk. Each exit
// after themeSerialize frees the text, and failures after the open also remove the temporary file.
int themeSave(const Theme* theme, const char* path) {
    if (!theme || !path || !path[0]) {
        LOGF(LOG_ERROR, "theme: themeSave refused: missing theme or path");
        return -1;
    }
    ThemeTextOut out;
    int rc = themeSerialize(theme, &out);
    if (rc == -2) {
        LOGF(LOG_ERROR, "theme: themeSave refused %s: skin tree exceeds nesting cap", path);
        free(out.data);
        return -1;
    }
    if (rc != 0) {
        LOGF(LOG_ERROR, "theme: themeSave refused %s: out of memory while serializing", path);
        free(out.data);
        return -1;
    }
    // The 4 is the length of ".tmp". The longest accepted path has 4195 characters, giving 4199
    // with the suffix and 4200 with the terminator, which exactly fills tmp.
    if (strlen(path) + 4 >= THEME_SAVE_PATH_MAX) {
        LOGF(LOG_ERROR, "theme: themeSave refused %s: path too long", path);
        free(out.data);
        return -1;
    }
    char tmp[THEME_SAVE_PATH_MAX];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        LOGF(LOG_ERROR, "theme: themeSave failed to open %s", tmp);
        free(out.data);
        return -1;
    }
    size_t done = 0;
    int ok = 1;
    // write may accept only part of the data, so the loop continues from done. An interrupted call
    // is repeated, and a result of 0 counts as failure, since retrying it could loop forever.
    while (done < out.length) {
        ssize_t n = write(fd, out.data + done, out.length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = 0;
            break;
        }
        done += (size_t)n;
    }
    // The data is flushed before the rename so that, after a crash, the final name shouldn't refer
    // to contents that never reached the disk. close runs even after an error, to release the
    // descriptor, and its own error counts because a delayed write failure can surface there.
    if (ok && fsync(fd) != 0) ok = 0;
    if (close(fd) != 0) ok = 0;
    if (!ok) {
        LOGF(LOG_ERROR, "theme: themeSave failed writing %s", tmp);
        unlink(tmp);
        free(out.data);
        return -1;
    }
    // The temporary file sits in the same folder as the target, which lets rename swap it in as
    // one step: readers see either the old file or the new one.
    if (rename(tmp, path) != 0) {
        LOGF(LOG_ERROR, "theme: themeSave failed renaming %s over %s", tmp, path);
        unlink(tmp);
        free(out.data);
        return -1;
    }
    LOGF(LOG_INFO, "theme: themeSave wrote %s (%zu bytes)", path, out.length);
    free(out.data);
    return 0;
}

// ---- export ----

// Resource search for export: the path as given, then beside the executable
// and in the framework folders above it.
static int exportPathFind(const char* path, char* out, size_t size) {
    // readlink doesn't terminate its result, so one byte is held back for the zero added below. If
    // the link can't be read, or the executable's folder is longer than 1022 characters, the
    // search uses "." as its base.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    char folder[1024] = ".";
    if (n > 0) {
        exe[n] = 0;
        char* slash = strrchr(exe, '/');
        if (slash && slash != exe && (size_t)(slash - exe) <= 1022) {
            *slash = 0;
            strCopy(folder, exe, sizeof folder);
        }
    }
    const char* prefixes[] = {"", "/", "/../", "/../../talvo/", "/../talvo/"};
    for (int i = 0; i < 5; i++) {
        char candidate[4096];
        if (i == 0) strCopy(candidate, path, sizeof candidate);
        else snprintf(candidate, sizeof candidate, "%s%s%s", folder, prefixes[i], path);
        // Opening the candidate tests that it exists and is readable, not just that the name is
        // present. The first hit wins, so the path as given takes priority over the folders around
        // the executable.
        int fd = open(candidate, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            strCopy(out, candidate, size);
            return 1;
        }
    }
    if (size) out[0] = 0;
    return 0;
}

// Copies in blocks of 8192 bytes and creates or overwrites the destination. An interrupted read is
// repeated, while a write that takes fewer bytes than were read counts as failure. Returns 0 only
// if closing the output succeeded as well.
static int copyFile(const char* from, const char* to) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    int outFd = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) {
        close(in);
        return -1;
    }
    char block[8192];
    int ok = 1;
    for (;;) {
        ssize_t n = read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = 0;
            break;
        }
        if (n == 0) break;
        if (write(outFd, block, (size_t)n) != n) {
            ok = 0;
            break;
        }
    }
    close(in);
    if (close(outFd) != 0) ok = 0;
    return ok ? 0 : -1;
}

// Copies one font into fontsDir and rewrites field to point at the copy, so field must be a
// writable array of THEME_PATH_MAX bytes. With folderName "dark", "assets/Mono.ttf" becomes
// "themes/dark/fonts/Mono.ttf", which is relative to the base folder of the export. An empty field
// means no font and succeeds. On failure field is unchanged and message holds the reason.
static int exportFont(char* field, const char* folderName, const char* fontsDir, char* message, size_t size) {
    if (!field[0]) return 0;
    char source[4096];
    if (!exportPathFind(field, source, sizeof source)) {
        snprintf(message, size, "font file %s was not found", field);
        return -1;
    }
    const char* slash = strrchr(source, '/');
    const char* base = slash ? slash + 1 : source;
    char dest[4096 + 300];
    snprintf(dest, sizeof dest, "%s/%s", fontsDir, base);
    if (copyFile(source, dest) != 0) {
        snprintf(message, size, "cannot copy %s to %s", source, dest);
        return -1;
    }
    char named[THEME_PATH_MAX + 64];
    snprintf(named, sizeof named, "themes/%s/fonts/%s", folderName, base);
    memcpy(field, named, THEME_PATH_MAX - 1);
    field[THEME_PATH_MAX - 1] = 0;
    return 0;
}

static int makeFolder(const char* path) {
    if (mkdir(path, 0755) == 0) return 0;
    struct stat st;
    // A folder that already exists is fine, so exporting again into the same place works, but a
    // plain file of that name is an error. errno is tested before stat, which could overwrite it.
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

// Writes themes/NAME/theme.toml and a fonts folder below baseFolder, which must already exist
// because makeFolder creates one level at a time. Returns 0 or -1; message stays empty on success
// and also for missing arguments or when the working copy can't be allocated.
int themeExport(const Theme* theme, const char* baseFolder, char* message, size_t messageSize) {
    char scratch[8];
    // Without a usable message buffer the text goes into a small local one and is lost, which
    // spares the code below from testing message before each snprintf.
    if (!message || messageSize == 0) {
        message = scratch;
        messageSize = sizeof scratch;
    }
    message[0] = 0;
    if (!theme || !baseFolder || !baseFolder[0]) return -1;
    char folderName[32];
    size_t n = 0;
    // Reduces the theme name to a plain folder name of at most 31 characters: capitals become
    // lower case, spaces become underscores, and anything outside letters, digits, "-" and "_" is
    // dropped. "My Theme!" gives "my_theme". Different names can share a folder, and a name with
    // nothing left uses "theme".
    for (const char* p = theme->name; *p && n < sizeof folderName - 1; p++) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') folderName[n++] = (char)(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') folderName[n++] = c;
        else if (c == ' ') folderName[n++] = '_';
    }
    folderName[n] = 0;
    if (!n) snprintf(folderName, sizeof folderName, "theme");
    char themesDir[4096], themeDir[4200], fontsDir[4300], file[4300];
    snprintf(themesDir, sizeof themesDir, "%s/themes", baseFolder);
    snprintf(themeDir, sizeof themeDir, "%s/%s", themesDir, folderName);
    snprintf(fontsDir, sizeof fontsDir, "%s/fonts", themeDir);
    snprintf(file, sizeof file, "%s/theme.toml", themeDir);
    if (makeFolder(themesDir) != 0 || makeFolder(themeDir) != 0 || makeFolder(fontsDir) != 0) {
        snprintf(message, messageSize, "cannot create %s", themeDir);
        return -1;
    }
    // The font paths are about to be rewritten and the caller's theme is const, so the work
    // happens on a copy. The field pointers below lead into that copy, and exportFont edits it in
    // place.
    Theme* copy = themeNewDefault();
    if (!copy) return -1;
    themeAssign(copy, theme);
    char* fields[6] = {copy->fontDefault, copy->fontIcons, copy->fontBold,
                       copy->fontItalic,  copy->fontBoldItalic, copy->fontMono};
    int rc = 0;
    for (int i = 0; i < 6 && rc == 0; i++) rc = exportFont(fields[i], folderName, fontsDir, message, messageSize);
    // Saving comes last, so the written file names the fonts at their new paths. After a font
    // failure it is skipped, and the message from exportFont is kept.
    if (rc == 0 && themeSave(copy, file) != 0) {
        snprintf(message, messageSize, "cannot write %s", file);
        rc = -1;
    }
    // themeFree releases what the copy owns, and free then releases the Theme itself, so both are
    // needed, in this order.
    themeFree(copy);
    free(copy);
    return rc;
}

// ---- equality ----

static int floatEq(float a, float b) { return a == b || (a != a && b != b); }

// Compares the reference as well as the numbers, so a slot linked to a palette variable differs
// from a literal of the same colour. Through floatEq, two NaN values count as equal here and in
// the comparisons below; otherwise a theme holding NaN would differ from itself.
int colorSlotEqual(const ColorSlot* a, const ColorSlot* b) {
    return a->ref == b->ref && floatEq(a->r, b->r) && floatEq(a->g, b->g) && floatEq(a->b, b->b) &&
           floatEq(a->a, b->a);
}

int skinRegionEqual(const SkinRegion* a, const SkinRegion* b) {
    return floatEq(a->corner_tl, b->corner_tl) && floatEq(a->corner_tr, b->corner_tr) &&
           floatEq(a->corner_br, b->corner_br) && floatEq(a->corner_bl, b->corner_bl) &&
           floatEq(a->border_left, b->border_left) && floatEq(a->border_top, b->border_top) &&
           floatEq(a->border_right, b->border_right) && floatEq(a->border_bottom, b->border_bottom) &&
           a->edge_top == b->edge_top && a->edge_bottom == b->edge_bottom && a->edge_left == b->edge_left &&
           a->edge_right == b->edge_right && floatEq(a->cell_width, b->cell_width) &&
           floatEq(a->cell_height, b->cell_height);
}

// The counts and flags must match first. After that a colour is compared only if its flag or
// midCount says it is in use, so values left in unused slots don't make two paints differ.
int skinPaintEqual(const SkinPaint* a, const SkinPaint* b) {
    if (a->midCount != b->midCount || a->kind != b->kind || a->set != b->set || a->colorSet != b->colorSet ||
        a->color2Set != b->color2Set)
        return 0;
    if (a->midCount >= 1 && (!colorSlotEqual(&a->mid, &b->mid) || !floatEq(a->midAt, b->midAt))) return 0;
    if (a->midCount == 2 && (!colorSlotEqual(&a->mid2, &b->mid2) || !floatEq(a->mid2At, b->mid2At))) return 0;
    if (a->colorSet && !colorSlotEqual(&a->color, &b->color)) return 0;
    if (a->color2Set && !colorSlotEqual(&a->color2, &b->color2)) return 0;
    return floatEq(a->noiseScale, b->noiseScale) && floatEq(a->noiseRoughness, b->noiseRoughness) &&
           a->noiseSeed == b->noiseSeed && a->noiseOctaves == b->noiseOctaves;
}

static int layerEqual(const SkinLayer* a, const SkinLayer* b) {
    if (!skinPaintEqual(&a->fill, &b->fill) || !skinPaintEqual(&a->stroke, &b->stroke)) return 0;
    if (a->effect != b->effect || a->effectSet != b->effectSet || a->effectColorSet != b->effectColorSet) return 0;
    if (a->effectColorSet && !colorSlotEqual(&a->effectColor, &b->effectColor)) return 0;
    if (!floatEq(a->effectBlur, b->effectBlur) || !floatEq(a->effectSpread, b->effectSpread) ||
        !floatEq(a->effectOffsetX, b->effectOffsetX) || !floatEq(a->effectOffsetY, b->effectOffsetY))
        return 0;
    for (int i = 0; i < SKIN_BINDING_SLOTS; i++)
        if (a->bindings[i].kind != b->bindings[i].kind || !floatEq(a->bindings[i].scale, b->bindings[i].scale))
            return 0;
    // The two arrays pair up by position, so a new float field must be added at the same place in
    // both. The comparison is exact, without a tolerance.
    const float fa[] = {a->x, a->y, a->size, a->w, a->h, a->inner, a->outer, a->points, a->thickness,
                        a->startAngle, a->sweep, a->strokeWidth, a->radiusPx, a->radiusScale, a->xPx, a->yPx,
                        a->wPx, a->hPx, a->gradientAngle, a->taper};
    const float fb[] = {b->x, b->y, b->size, b->w, b->h, b->inner, b->outer, b->points, b->thickness,
                        b->startAngle, b->sweep, b->strokeWidth, b->radiusPx, b->radiusScale, b->xPx, b->yPx,
                        b->wPx, b->hPx, b->gradientAngle, b->taper};
    for (size_t i = 0; i < sizeof fa / sizeof fa[0]; i++)
        if (!floatEq(fa[i], fb[i])) return 0;
    return a->radiusRef == b->radiusRef && a->strokeRef == b->strokeRef && a->xySet == b->xySet &&
           a->codepoint == b->codepoint && a->align == b->align && strncmp(a->name, b->name, SKIN_NAME_MAX) == 0 &&
           a->type == b->type && a->states == b->states && a->pinned == b->pinned && a->fit == b->fit &&
           a->visible == b->visible;
}

// Compares two sibling chains in step, recursing into the children of each pair. The indices
// belong to different themes and needn't match; what counts is the same shape, order and contents.
int skinLayerTreeEqual(const Theme* ta, int a, const Theme* tb, int b, int depth) {
    if (depth >= SKIN_DEPTH_CAP) return 0;
    // The guard permits layerCount + 1 turns: one for each layer that could be in the chain and
    // one to find its end. A circular sibling chain uses them up and is reported as unequal
    // instead of looping forever.
    for (int guard = 0; guard <= ta->layerCount; guard++) {
        int aValid = a >= 0 && a < ta->layerCount;
        int bValid = b >= 0 && b < tb->layerCount;
        // An index outside its layer array marks the end of a chain. The chains are equal if both
        // end here, and different if just one does.
        if (!aValid || !bValid) return aValid == bValid;
        const SkinLayer* la = &ta->layers[a];
        const SkinLayer* lb = &tb->layers[b];
        if (!layerEqual(la, lb)) return 0;
        if (!skinLayerTreeEqual(ta, la->firstChild, tb, lb->firstChild, depth + 1)) return 0;
        a = la->nextSibling;
        b = lb->nextSibling;
    }
    return 0;
}

static int skinEqual(const Theme* ta, const ThemeSkin* a, const Theme* tb, const ThemeSkin* b) {
    return a->rootCount == b->rootCount && a->layerCount == b->layerCount && a->isRegion == b->isRegion &&
           a->hasText == b->hasText && skinRegionEqual(&a->region, &b->region) &&
           skinLayerTreeEqual(ta, a->firstRoot, tb, b->firstRoot, 0);
}

// Exact equality of contents, sensitive to order: variables, custom values, skins and instances
// are matched by index, so the same items in another order are unequal. It compares stored values
// and doesn't consult fontSet or globalSet. Two null pointers are equal, and one null is not.
int themeEqual(const Theme* a, const Theme* b) {
    if (!a || !b) return a == b;
    if (strcmp(a->name, b->name) != 0 || strcmp(a->fontDefault, b->fontDefault) != 0 ||
        strcmp(a->fontIcons, b->fontIcons) != 0 || strcmp(a->fontBold, b->fontBold) != 0 ||
        strcmp(a->fontItalic, b->fontItalic) != 0 || strcmp(a->fontBoldItalic, b->fontBoldItalic) != 0 ||
        strcmp(a->fontMono, b->fontMono) != 0 || !floatEq(a->fontSize, b->fontSize))
        return 0;
    if (a->paletteVarCount != b->paletteVarCount) return 0;
    for (int i = 0; i < a->paletteVarCount; i++) {
        const PaletteVar &va = a->paletteVars[i], &vb = b->paletteVars[i];
        if (strcmp(va.name, vb.name) != 0 || !floatEq(va.color.r, vb.color.r) || !floatEq(va.color.g, vb.color.g) ||
            !floatEq(va.color.b, vb.color.b) || !floatEq(va.color.a, vb.color.a))
            return 0;
    }
    // The metrics are walked as a flat array of THEME_GLOBAL_FLOATS floats. This relies on the
    // globals struct being made of floats alone; a member of another type or padding would break
    // it.
    const float* ga = (const float*)&a->globals;
    const float* gb = (const float*)&b->globals;
    for (int i = 0; i < THEME_GLOBAL_FLOATS; i++)
        if (!floatEq(ga[i], gb[i])) return 0;
    for (int i = 0; i < THEME_PALETTE_COUNT; i++) {
        const PaletteEntry &pa = a->palette[i], &pb = b->palette[i];
        if (pa.ref != pb.ref || !floatEq(pa.r, pb.r) || !floatEq(pa.g, pb.g) || !floatEq(pa.b, pb.b) ||
            !floatEq(pa.a, pb.a))
            return 0;
    }
    if (a->customCount != b->customCount) return 0;
    for (int i = 0; i < a->customCount; i++) {
        const ThemeCustomValue &ca = a->custom[i], &cb = b->custom[i];
        if (ca.used != cb.used || strcmp(ca.key, cb.key) != 0 || ca.kind != cb.kind) return 0;
        // Only the member that belongs to the kind is compared, after the kinds are known to
        // match. Leftovers in the other members don't matter.
        switch (ca.kind) {
        case THEME_CUSTOM_COLOR:
            if (ca.colourRef != cb.colourRef || !floatEq(ca.colour.r, cb.colour.r) ||
                !floatEq(ca.colour.g, cb.colour.g) || !floatEq(ca.colour.b, cb.colour.b) ||
                !floatEq(ca.colour.a, cb.colour.a))
                return 0;
            break;
        case THEME_CUSTOM_NUMBER:
            if (!floatEq(ca.number, cb.number)) return 0;
            break;
        case THEME_CUSTOM_PAIR:
            if (!floatEq(ca.pair[0], cb.pair[0]) || !floatEq(ca.pair[1], cb.pair[1])) return 0;
            break;
        case THEME_CUSTOM_INT:
            if (ca.integer != cb.integer) return 0;
            break;
        default:
            if (strcmp(ca.text, cb.text) != 0) return 0;
        }
    }
    if (a->skinCount != b->skinCount || a->layerCount != b->layerCount) return 0;
    for (int i = 0; i < a->skinCount; i++) {
        if (strncmp(a->skins[i].name, b->skins[i].name, SKIN_NAME_MAX) != 0) return 0;
        if (!skinEqual(a, &a->skins[i], b, &b->skins[i])) return 0;
    }
    if (a->instanceCount != b->instanceCount) return 0;
    for (int i = 0; i < a->instanceCount; i++) {
        const ThemeInstance &ia = a->instances[i], &ib = b->instances[i];
        if (strncmp(ia.type, ib.type, SKIN_NAME_MAX) != 0 || !floatEq(ia.x, ib.x) || !floatEq(ia.y, ib.y) ||
            !floatEq(ia.w, ib.w) || !floatEq(ia.h, ib.h) || !floatEq(ia.value, ib.value) ||
            ia.visible != ib.visible || ia.locked != ib.locked || ia.group != ib.group ||
            strncmp(ia.name, ib.name, SKIN_NAME_MAX) != 0)
            return 0;
    }
    return 1;
}

static void report(ThemeCompareReport cb, void* user, int* count, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Formats one difference, cut to 199 characters, and counts it. The count rises even without a
// callback, so themeCompare can be called with a null cb just to get the number. The message lives
// on the stack, so a callback that wants to keep it must copy it.
static void report(ThemeCompareReport cb, void* user, int* count, const char* format, ...) {
    char message[200];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    if (cb) cb(user, message);
    (*count)++;
}

static void hexOf(const ColorRgba& c, char* out) {
    auto b = [](float v) { return byteOf(v); };
    // The 10 bytes are "#", eight hex digits and the terminator, so out must have at least that
    // much room. Alpha is always included, unlike in themeWriteColor: (1, 0.5, 0, 1) gives
    // #FF8000FF.
    snprintf(out, 10, "#%02X%02X%02X%02X", b(c.r) & 0xFF, b(c.g) & 0xFF, b(c.b) & 0xFF, b(c.a) & 0xFF);
}

static void metricText(const Theme* t, int i, char* out, size_t size) {
    if (themeGlobalArity(i) == 2)
        snprintf(out, size, "%g, %g", (double)themeGlobalGet(t, i, 0), (double)themeGlobalGet(t, i, 1));
    else
        snprintf(out, size, "%g", (double)themeGlobalGet(t, i, 0));
}

// Reports differences for people to read and returns how many there were. It is narrower than
// themeEqual: the theme name, font size and custom values are not compared, and instances only by
// number, so 0 doesn't prove the themes equal. In the messages, a is "the open theme" and b "the
// other theme". A null theme gives 0 with no report.
int themeCompare(const Theme* a, const Theme* b, ThemeCompareReport cb, void* user) {
    if (!a || !b) return 0;
    int count = 0;
    const char* fa[6] = {a->fontDefault, a->fontIcons, a->fontBold, a->fontItalic, a->fontBoldItalic, a->fontMono};
    const char* fb[6] = {b->fontDefault, b->fontIcons, b->fontBold, b->fontItalic, b->fontBoldItalic, b->fontMono};
    const char* fn[6] = {"default", "icons", "bold", "italic", "bold_italic", "mono"};
    for (int i = 0; i < 6; i++)
        if (strcmp(fa[i], fb[i]) != 0) report(cb, user, &count, "fonts.%s: %s, other %s", fn[i], fa[i], fb[i]);
    for (int i = 0; i < a->paletteVarCount; i++) {
        // Variables are matched by name, so a different order is no difference. This loop finds
        // those missing from b or changed, and the next one finds those that only b has.
        int j = themePaletteVarFind(b, a->paletteVars[i].name);
        if (j < 0) {
            report(cb, user, &count, "palette: $%s is only in the open theme", a->paletteVars[i].name);
            continue;
        }
        char ha[10], hb[10];
        hexOf(a->paletteVars[i].color, ha);
        hexOf(b->paletteVars[j].color, hb);
        const ColorRgba &x = a->paletteVars[i].color, &y = b->paletteVars[j].color;
        // The decision uses the exact floats, not the hex text, so two colours closer than one
        // byte step are still reported although both sides may print the same digits.
        if (!floatEq(x.r, y.r) || !floatEq(x.g, y.g) || !floatEq(x.b, y.b) || !floatEq(x.a, y.a))
            report(cb, user, &count, "palette: $%s is %s, other %s", a->paletteVars[i].name, ha, hb);
    }
    for (int j = 0; j < b->paletteVarCount; j++)
        if (themePaletteVarFind(a, b->paletteVars[j].name) < 0)
            report(cb, user, &count, "palette: $%s is only in the other theme", b->paletteVars[j].name);
    for (int i = 0; i < THEME_GLOBAL_COUNT; i++) {
        // The second component is read only for metrics that have two.
        int differs = !floatEq(themeGlobalGet(a, i, 0), themeGlobalGet(b, i, 0)) ||
                      (themeGlobalArity(i) == 2 && !floatEq(themeGlobalGet(a, i, 1), themeGlobalGet(b, i, 1)));
        if (!differs) continue;
        char ta[64], tb[64];
        metricText(a, i, ta, sizeof ta);
        metricText(b, i, tb, sizeof tb);
        report(cb, user, &count, "globals.%s: %s, other %s", themeGlobalName(i), ta, tb);
    }
    for (int i = 0; i < THEME_PALETTE_COUNT; i++) {
        const PaletteEntry &x = a->palette[i], &y = b->palette[i];
        // Only the colour values count here, not the reference, so an entry that reaches the same
        // colour by another link isn't reported, though themeEqual would call it different.
        if (floatEq(x.r, y.r) && floatEq(x.g, y.g) && floatEq(x.b, y.b) && floatEq(x.a, y.a)) continue;
        char ha[10], hb[10];
        hexOf({x.r, x.g, x.b, x.a}, ha);
        hexOf({y.r, y.g, y.b, y.a}, hb);
        report(cb, user, &count, "color %s: %s, other %s", themePaletteName(i), ha, hb);
    }
    for (int i = 0; i < a->skinCount; i++) {
        const ThemeSkin* sa = &a->skins[i];
        const ThemeSkin* sb = themeSkinFind(b, sa->name);
        // The lookup result is tested before the comparison below reads it. The chain then checks
        // the cheap counts before it walks the layer trees.
        if (!sb) {
            report(cb, user, &count, "skin %s is only in the open theme", sa->name);
        } else if (sa->rootCount != sb->rootCount || sa->layerCount != sb->layerCount ||
                   sa->isRegion != sb->isRegion || !skinRegionEqual(&sa->region, &sb->region) ||
                   !skinLayerTreeEqual(a, sa->firstRoot, b, sb->firstRoot, 0)) {
            // The message gives only the layer counts, which can be the same on both sides when
            // the difference lies in a layer's contents or in the region.
            report(cb, user, &count, "skin %s: %d layers, other %d layers", sa->name, sa->layerCount, sb->layerCount);
        }
    }
    for (int j = 0; j < b->skinCount; j++)
        if (!themeSkinFind(a, b->skins[j].name))
            report(cb, user, &count, "skin %s is only in the other theme", b->skins[j].name);
    if (a->instanceCount != b->instanceCount)
        report(cb, user, &count, "scene: %d instances, other %d", a->instanceCount, b->instanceCount);
    return count;
}
