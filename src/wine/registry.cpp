// Registry text edits of a Wine folder's "user.reg".
#include "wine/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "core/files.h"
#include "core/log.h"

// One string value to set. The section holds the doubled backslashes of the file itself, as
// findSection compares it byte for byte.
struct RegSetting {
    const char* section;
    const char* name;
    const char* value;
};
// In the order they are applied.
static const RegSetting kLauncherSettings[] = {
    {"[Control Panel\\\\Desktop\\\\WindowMetrics]", "CaptionHeight", "18"},
    {"[Software\\\\Wine\\\\Fonts\\\\Replacements]", "Times New Roman", "Liberation Serif"},
    {"[Software\\\\Wine\\\\Fonts\\\\Replacements]", "Arial", "Liberation Sans"},
    {"[Software\\\\Wine\\\\Fonts\\\\Replacements]", "Courier New", "Liberation Mono"},
    {"[Software\\\\Wine\\\\Drivers]", "Audio", "pulse,alsa,oss,coreaudio"},
    {"[Software\\\\Wine\\\\Drivers]", "MIDI", "alsa"},
};

// The section line at the start of a line; null when absent.
static const char* findSection(const char* text, const char* section) {
    // A match counts only at the start of a line and when white space or the end of the text
    // follows. Section lines carry a time after the bracket, as in "[Software\\Wine\\Drivers]
    // 1700000000", so the rest of the line is left open.
    size_t n = strlen(section);
    for (const char* p = strstr(text, section); p; p = strstr(p + 1, section)) {
        if (p != text && p[-1] != '\n') continue;
        char after = p[n];
        if (after == 0 || after == ' ' || after == '\n' || after == '\r' || after == '\t') return p;
    }
    return nullptr;
}

// A new text of text[0, at) + insert + text[at + drop, end); frees text.
static char* splice(char* text, size_t at, size_t drop, const char* insert) {
    // Needs at + drop to be within the text. The last copy takes the terminator along. The old
    // text is freed even when malloc failed, so callers must go on with the returned pointer only.
    size_t length = strlen(text), add = strlen(insert);
    char* out = (char*)malloc(length - drop + add + 1);
    if (out) {
        memcpy(out, text, at);
        memcpy(out + at, insert, add);
        memcpy(out + at + add, text + at + drop, length - at - drop + 1);
    }
    free(text);
    return out;
}

// Works in three cases: a missing section is appended with its value, an existing value is
// replaced in place, and a missing value is added under its section line. Name and value go in
// unescaped, so they must already be in the form the file uses.
char* wineRegSet(char* text, const char* section, const char* name, const char* value) {
    if (!text) return nullptr;
    const char* start = findSection(text, section);
    if (!start) {
        size_t need = strlen(section) + strlen(name) + strlen(value) + 48;
        char* line = (char*)malloc(need);
        if (!line) {
            free(text);
            return nullptr;
        }
        size_t length = strlen(text);
        snprintf(line, need, "\n%s %lld\n\"%s\"=\"%s\"\n", section, (long long)time(nullptr), name, value);
        char* out = splice(text, length, 0, line);
        free(line);
        return out;
    }
    const char* lineEnd = strchr(start, '\n');
    // The search starts at the line feed that ends the section line, so an empty section directly
    // followed by another ends right there and the neighbour's values are not touched.
    const char* end = lineEnd ? strstr(lineEnd, "\n[") : nullptr;
    if (!end) end = text + strlen(text);

    size_t prefixSize = strlen(name) + 6;
    char* prefix = (char*)malloc(prefixSize);
    if (!prefix) {
        free(text);
        return nullptr;
    }
    // The leading line feed and the closing =" tie the match to a whole name at the start of a
    // line: "Audio" does not match inside "MyAudio".
    snprintf(prefix, prefixSize, "\n\"%s\"=\"", name);
    const char* found = nullptr;
    if (lineEnd && lineEnd < end)
        for (const char* p = strstr(lineEnd, prefix); p && p < end; p = strstr(p + 1, prefix)) {
            found = p;
            break;
        }
    size_t prefixLength = strlen(prefix);
    free(prefix);
    if (found) {
        const char* v = found + prefixLength;
        const char* close = strchr(v, '"');
        size_t current = close ? (size_t)(close - v) : strlen(v);
        if (current == strlen(value) && memcmp(v, value, current) == 0) return text;
        return splice(text, (size_t)(v - text), current, value);
    }
    // The 8 covers four quotes, the equals sign, the line feed, the terminator and one spare byte,
    // which the memmove below needs for its shift.
    size_t need = strlen(name) + strlen(value) + 8;
    char* line = (char*)malloc(need);
    if (!line) {
        free(text);
        return nullptr;
    }
    snprintf(line, need, "\"%s\"=\"%s\"\n", name, value);
    // Right after the section line; a section line that ends the text gets
    // its line feed first.
    char* out;
    if (lineEnd) {
        out = splice(text, (size_t)(lineEnd - text) + 1, 0, line);
    } else {
        memmove(line + 1, line, strlen(line) + 1);
        line[0] = '\n';
        out = splice(text, strlen(text), 0, line);
    }
    free(line);
    return out;
}

char* wineRegApplyLauncher(char* text) {
    // Each call may free the text and return another, so the pointer is taken over every time.
    // Missing values go directly under the section line, so the three fonts end up in reverse
    // order, "Courier New" first.
    for (const RegSetting& s : kLauncherSettings) {
        text = wineRegSet(text, s.section, s.name, s.value);
        if (!text) return nullptr;
    }
    return text;
}

bool wineRegFileApply(const char* userRegPath) {
    size_t length = 0;
    char* text = fileReadAll(userRegPath, &length);
    if (!text) {
        LOGF(LOG_WARN, "wine: %s could not be read, the registry settings are left as they are", userRegPath);
        return false;
    }
    // The copy is needed for the comparison, because the edits may free the text that was read.
    // With equal content nothing is written, so a second run leaves the file alone.
    char* before = strdup(text);
    if (!before) {
        free(text);
        return false;
    }
    text = wineRegApplyLauncher(text);
    bool ok = text != nullptr;
    if (ok && strcmp(before, text) != 0) {
        char temp[FILE_TMP_PATH_MAX];
        int n = snprintf(temp, sizeof temp, "%s.new", userRegPath);
        // The rename is what makes the new text the file's; a half-written
        // ".new" never replaces it.
        ok = n > 0 && (size_t)n < sizeof temp && fileWrite(temp, text, strlen(text)) &&
             rename(temp, userRegPath) == 0;
        if (!ok) {
            unlink(temp);
            LOGF(LOG_WARN, "wine: the registry settings could not be written to %s", userRegPath);
        }
    }
    free(before);
    free(text);
    return ok;
}
