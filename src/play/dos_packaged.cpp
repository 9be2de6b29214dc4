// The packaged DOS emulator's configuration and command line.
#include "play/dos_packaged.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "core/files.h"
#include "core/platform_posix.h"
#include "install/dosbox_conf.h"

// Sections in the order they are written.
static const char* const kSections[] = {"sdl",      "dosbox", "render",   "cpu", "mixer", "midi",
                                        "sblaster", "gus",    "speaker", "joystick", "dos"};
// A position in kSections serves as the section's id: Entry stores it and the writing loop counts
// through it. Settings for a section that is not in the list are dropped by entrySet.
constexpr int SECTION_COUNT = (int)(sizeof kSections / sizeof kSections[0]);

// A setting of the game's configuration that is carried over when its value
// is one 0.74 takes. accepted: blank-separated values, "from=to" renames
// one, "#lo-hi" is a number range.
struct CarryRule {
    // Section and key are matched against the game's file without regard to case, but the spelling
    // here is the one written out.
    const char* section;
    const char* key;
    const char* accepted;
};
// With these words "On" and "1" both come out as "true", and a plain "true" stays as it is.
static const char* const kBool = "true false on=true off=false 1=true 0=false";
static const char* const kSbTypes = "sb1 sb2 sbpro1 sbpro2 sb16 gb none";
static const CarryRule kCarry[] = {
    {"dosbox", "machine",
     "hercules cga tandy pcjr ega vgaonly svga_s3 svga_et3000 svga_et4000 svga_paradise vesa_nolfb vesa_oldvbe"},
    {"dosbox", "memsize", "#1-63"},
    {"cpu", "core", "auto dynamic normal simple"},
    {"cpu", "cputype", "auto 386 386_slow 486_slow pentium_slow 386_prefetch 486=486_slow pentium=pentium_slow"},
    {"midi", "mpu401", "intelligent uart none"},
    {"sblaster", "sbtype", kSbTypes},
    {"sblaster", "sbbase", "220 240 260 280 2a0 2c0 2e0 300"},
    {"sblaster", "irq", "7 5 3 9 10 11 12"},
    {"sblaster", "dma", "1 5 0 3 6 7"},
    {"sblaster", "hdma", "1 5 0 3 6 7"},
    {"sblaster", "oplmode", "auto cms opl2 dualopl2 opl3 none"},
    {"gus", "gus", kBool},
    {"gus", "gusbase", "240 220 260 280 2a0 2c0 2e0 300"},
    {"gus", "gusirq", "5 3 7 9 10 11 12"},
    {"gus", "gusdma", "3 0 1 5 6 7"},
    {"speaker", "pcspeaker", kBool},
    {"speaker", "tandy", "auto on off"},
    {"speaker", "disney", kBool},
    {"joystick", "joysticktype", "auto 2axis 4axis 4axis_2 fcs ch none"},
    {"dos", "xms", kBool},
    {"dos", "ems", kBool},
    {"dos", "umb", kBool},
};

// One "key=value" line of the output; section is an index into kSections.
struct Entry {
    int section;
    char key[DOS_PACKAGED_KEY_BYTES];
    char value[DOS_PACKAGED_VALUE_BYTES];
};
// Filled in any order, with at most one entry per section and key. The entries are grouped by
// section only when the text is written.
struct EntryTable {
    Entry entries[DOS_PACKAGED_ENTRIES_MAX];
    int count;
};

// Case is ignored; -1 for an unknown name.
static int sectionIndex(const char* name) {
    for (int i = 0; i < SECTION_COUNT; i++)
        if (strcasecmp(kSections[i], name) == 0) return i;
    return -1;
}

// A later value of the same key replaces the earlier one.
static void entrySet(EntryTable* table, const char* section, const char* key, const char* value) {
    int s = sectionIndex(section);
    // Refuses what would not fit instead of cutting it short, since a truncated path or key would
    // mean something else. The caller is not told.
    if (s < 0 || strlen(key) >= DOS_PACKAGED_KEY_BYTES || strlen(value) >= DOS_PACKAGED_VALUE_BYTES) return;
    // A line break inside a value would start a new line of the file and so become a setting or
    // section of its own. The unsigned pointer keeps bytes above 127 from counting as negative and
    // being refused.
    for (const unsigned char* p = (const unsigned char*)value; *p; p++)
        if (*p < 32 || *p == 127) return;  // one line each, always
    Entry* e = nullptr;
    for (int i = 0; i < table->count; i++)
        if (table->entries[i].section == s && strcmp(table->entries[i].key, key) == 0) e = &table->entries[i];
    if (!e) {
        // A full table refuses new keys, while replacing the value of a key already listed still
        // works.
        if (table->count >= DOS_PACKAGED_ENTRIES_MAX) return;
        e = &table->entries[table->count++];
    }
    e->section = s;
    snprintf(e->key, sizeof e->key, "%s", key);
    snprintf(e->value, sizeof e->value, "%s", value);
}

// The accepted form of value under the rule, or false.
static bool carryValue(const char* accepted, const char* value, char out[DOS_PACKAGED_VALUE_BYTES]) {
    if (accepted[0] == '#') {
        int lo = 0, hi = 0;
        if (sscanf(accepted + 1, "%d-%d", &lo, &hi) != 2) return false;
        size_t n = strlen(value);
        // At most four digits, so atoi cannot overflow, and signs and blanks are refused. Under
        // "#1-63", "64" passes this test and fails the range check.
        if (n < 1 || n > 4 || strspn(value, "0123456789") != n) return false;
        int v = atoi(value);
        if (v < lo || v > hi) return false;
        // Printed from the number, not copied, so "016" becomes "16".
        snprintf(out, DOS_PACKAGED_VALUE_BYTES, "%d", v);
        return true;
    }
    // Each round takes one word of n characters. For "486=486_slow" n is 12, from is 3 and the
    // replacement's length is 12 - 3 - 1 = 8, which gives "486_slow".
    for (const char* p = accepted; *p;) {
        size_t n = strcspn(p, " ");
        const char* eq = (const char*)memchr(p, '=', n);
        size_t from = eq ? (size_t)(eq - p) : n;
        // The lengths must be equal before the text is compared, otherwise "sb1" would match the
        // start of "sb16". The result takes the table's spelling, not the input's.
        if (strlen(value) == from && strncasecmp(p, value, from) == 0) {
            const char* to = eq ? eq + 1 : p;
            size_t length = eq ? n - from - 1 : n;
            snprintf(out, DOS_PACKAGED_VALUE_BYTES, "%.*s", (int)length, to);
            return true;
        }
        p += n;
        while (*p == ' ') p++;
    }
    return false;
}

// Works through the file from top to bottom, so when a setting is repeated the last acceptable
// value wins; an unacceptable one leaves the earlier value in place.
static void carryGameConf(EntryTable* table, const char* text, size_t length) {
    DosboxConfReader reader;
    dosboxConfOpen(&reader, text, length);
    DosboxConfLine line;
    while (dosboxConfNext(&reader, &line)) {
        // Only settings under a named section can match a rule.
        if (line.kind != DOSBOX_CONF_SETTING || !line.section[0]) continue;
        for (const CarryRule& rule : kCarry) {
            if (strcasecmp(rule.section, line.section) != 0 || strcasecmp(rule.key, line.key) != 0) continue;
            char accepted[DOS_PACKAGED_VALUE_BYTES];
            if (carryValue(rule.accepted, line.value, accepted)) entrySet(table, rule.section, rule.key, accepted);
        }
    }
}

// False for an empty string, so an unset value never counts as a number.
static bool digitsOnly(const char* s) { return s[0] && strspn(s, "0123456789") == strlen(s); }

void dosPackagedCycles(const char* cycles, const char* cyclesProtected, char out[DOS_SETTING_BYTES]) {
    const char* real = cycles && cycles[0] ? cycles : "auto";
    // Without a protected mode value the real mode one serves for both, so "3000" alone becomes
    // "fixed 3000".
    const char* prot = cyclesProtected && cyclesProtected[0] ? cyclesProtected : real;
    // 0.74 has one value: "auto" with a real mode figure and a protected
    // mode share or limit, "max", or "fixed N".
    if (digitsOnly(real)) {
        // Real "3000" with protected "20000" gives "auto 3000 100% limit 20000"; with protected
        // "max" it gives "auto 3000 100%". The doubled percent sign prints one.
        if (strcmp(prot, real) == 0) snprintf(out, DOS_SETTING_BYTES, "fixed %s", real);
        else if (digitsOnly(prot)) snprintf(out, DOS_SETTING_BYTES, "auto %s 100%% limit %s", real, prot);
        else snprintf(out, DOS_SETTING_BYTES, "auto %s 100%%", real);
    } else if (strcmp(real, "max") == 0) {
        if (digitsOnly(prot)) snprintf(out, DOS_SETTING_BYTES, "max 100%% limit %s", prot);
        else snprintf(out, DOS_SETTING_BYTES, "max");
    } else {
        // Any other real mode text is treated as "auto", and a protected value that is not a
        // number adds no limit.
        if (digitsOnly(prot)) snprintf(out, DOS_SETTING_BYTES, "auto 100%% limit %s", prot);
        else snprintf(out, DOS_SETTING_BYTES, "auto");
    }
}

// Entries go in from the game's file first, then the fixed ones, then the sets, and a later one
// replaces an earlier one. The finished argv borrows program, confPath and lines, and may point at
// out->keyb, so these must outlive its use; a copied record would still point into the original.
bool dosPackagedTranslate(const char* const* sets, int setCount, const char* gameConf, size_t gameConfLength,
                          const char* program, const char* confPath, const char (*lines)[DOS_LINE_BYTES],
                          int lineCount, DosPackagedCommand* out) {
    memset(out, 0, sizeof *out);
    // Zeroed, so count starts at 0. It is freed once the text is built, and no path returns before
    // that.
    EntryTable* table = (EntryTable*)calloc(1, sizeof(EntryTable));
    if (!table) return false;
    carryGameConf(table, gameConf, gameConfLength);
    // What 0.74 always gets: a plain window at the picture's own size
    // (the launcher scales it), and a mouse that locks on the first click.
    entrySet(table, "sdl", "output", "surface");
    entrySet(table, "render", "scaler", "none");
    // The two cycles values may come in either order, so they are kept until the loop has seen
    // every set.
    char cycles[DOS_SETTING_BYTES] = "", prot[DOS_SETTING_BYTES] = "";
    for (int i = 0; i < setCount; i++) {
        const char* set = sets[i];
        if (!set || !set[0]) continue;
        const char* eq = strchr(set, '=');
        // A key that is too long is skipped, not cut, so that it cannot turn into another key.
        if (!eq || (size_t)(eq - set) >= DOS_PACKAGED_KEY_BYTES) continue;
        char key[DOS_PACKAGED_KEY_BYTES];
        snprintf(key, sizeof key, "%.*s", (int)(eq - set), set);
        const char* value = eq + 1;
        char v[DOS_PACKAGED_VALUE_BYTES];
        if (strcmp(key, "cpu_cycles") == 0) {
            snprintf(cycles, sizeof cycles, "%s", value);
        } else if (strcmp(key, "cpu_cycles_protected") == 0) {
            snprintf(prot, sizeof prot, "%s", value);
        } else if (strcmp(key, "aspect") == 0) {
            // Anything but "on" counts as off.
            entrySet(table, "render", "aspect", strcmp(value, "on") == 0 ? "true" : "false");
        } else if (strcmp(key, "sbtype") == 0) {
            if (carryValue(kSbTypes, value, v)) entrySet(table, "sblaster", "sbtype", v);
        } else if (strcmp(key, "rate") == 0 || strcmp(key, "blocksize") == 0 || strcmp(key, "prebuffer") == 0) {
            if (digitsOnly(value)) entrySet(table, "mixer", key, value);
        } else if (strcmp(key, "memsize") == 0) {
            if (carryValue("#1-63", value, v)) entrySet(table, "dosbox", "memsize", v);
        } else if (strcmp(key, "fullscreen") == 0) {
            // Written as false whatever the set says, because the window stays a plain one.
            entrySet(table, "sdl", "fullscreen", "false");
        } else if (strcmp(key, "mouse_capture") == 0) {
            // Only these two values turn the lock off; every other value leaves it on.
            const bool off = strcmp(value, "nomouse") == 0 || strcmp(value, "off") == 0;
            entrySet(table, "sdl", "autolock", off ? "false" : "true");
        } else if (strcmp(key, "capture_dir") == 0) {
            entrySet(table, "dosbox", "captures", value);
        } else if (strcmp(key, "keyboard_layout") == 0) {
            // "us N": 0.74 takes the layout in its settings and the code page
            // only from its KEYB command.
            unsigned page = 0;
            // "us 850" yields the layout "us" and the command "keyb us 850". Text of another form
            // sets neither.
            if (sscanf(value, "us %u", &page) == 1 && page > 0 && page < 100000) {
                entrySet(table, "dos", "keyboardlayout", "us");
                snprintf(out->keyb, sizeof out->keyb, "keyb us %u", page);
            }
        }
        // Everything else (the key map, the output's filters, the window's
        // size, place and frame, the middle button) 0.74 does not have.
    }
    // A protected mode value without a real mode one writes no cycles line.
    if (cycles[0]) {
        char value[DOS_SETTING_BYTES];
        dosPackagedCycles(cycles, prot, value);
        entrySet(table, "cpu", "cycles", value);
    }

    size_t used = 0;
    bool fits = true;
    // Appends at used. A result as long as the remaining room was truncated, so used stays put and
    // fits turns false for good; otherwise used stays below the buffer's size and the terminating
    // NUL has its place.
    auto put = [&](const char* format, const char* a, const char* b = "") {
        int n = snprintf(out->conf + used, sizeof out->conf - used, format, a, b);
        if (n < 0 || (size_t)n >= sizeof out->conf - used) fits = false;
        else used += (size_t)n;
    };
    // One pass over the table for each section gathers its entries under a single header, and a
    // section without entries gets no header.
    for (int s = 0; s < SECTION_COUNT && fits; s++) {
        bool any = false;
        for (int i = 0; i < table->count; i++) {
            const Entry* e = &table->entries[i];
            if (e->section != s) continue;
            if (!any) put("[%s]\n%s", kSections[s]);
            any = true;
            put("%s=%s\n", e->key, e->value);
        }
    }
    free(table);
    if (!fits) return false;
    out->confLength = used;

    auto add = [&](const char* a) {
        // Keeps the last slot free for the null pointer that ends argv.
        if (out->argc >= DOS_ARGS_MAX - 1) {
            fits = false;
            return;
        }
        out->argv[out->argc++] = a;
    };
    add(program);
    add("-conf");
    add(confPath);
    // Keeps DOSBox from running an [autoexec] section, so the commands come from the "-c"
    // arguments alone.
    add("-noautoexec");
    // Placed ahead of the caller's lines, because DOSBox runs the "-c" commands in order and the
    // code page should be set before the game starts.
    if (out->keyb[0]) {
        add("-c");
        add(out->keyb);
    }
    for (int i = 0; i < lineCount; i++) {
        add("-c");
        add(lines[i]);
    }
    out->argv[out->argc] = nullptr;
    return fits;
}

bool dosPackagedFind(char out[DOS_PACKAGED_PATH_BYTES]) {
    bool found = programSearch("dosbox", out, DOS_PACKAGED_PATH_BYTES);
    // Leaves an empty path after a failed search, not whatever the buffer held.
    if (!found) out[0] = 0;
    return found;
}
