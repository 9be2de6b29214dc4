/*
 * Text here is NUL-terminated bytes, mostly read as UTF-8: helpers copy, trim, step through, count
 * and upper-case it, and one reads hex digits. The decoder and counter take sequence lengths from
 * the lead byte, while the stepping functions skip continuation bytes. Clipboard functions share
 * one static record that owns a heap copy of the last copied text and forwards it to a window once
 * one is set.
 */
#include "core/string_util.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/platform.h"

// Returns the full source length, not the bytes stored, so a result >= size means the copy was
// cut: "hello" with size 4 stores "hel" and returns 5.
size_t strCopy(char* dst, const char* src, size_t size) {
    if (!dst || size == 0) return 0;
    if (!src) src = "";
    size_t length = strlen(src);
    size_t n = length < size - 1 ? length : size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
    return length;
}

void strTrim(char* text) {
    if (!text) return;
    auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t length = strlen(text);
    size_t start = 0;
    while (start < length && space((unsigned char)text[start])) start++;
    while (length > start && space((unsigned char)text[length - 1])) length--;
    // The ranges can overlap, hence memmove; "  ab " has start 2 and length 4, so two bytes move
    // to the front.
    memmove(text, text + start, length - start);
    text[length - start] = 0;
}

int utf8SeqLen(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC0 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    // Stray continuation bytes (0x80..0xBF) count as one byte, so scanning loops still advance.
    return 1;
}

// A NUL returns 0 and is stepped over too, so callers must stop at 0.
uint32_t utf8Decode(const char** cursor) {
    const unsigned char* p = (const unsigned char*)*cursor;
    unsigned char lead = p[0];
    int length = utf8SeqLen(lead);
    if (lead < 0x80 || length == 1) {
        *cursor += 1;
        return lead;
    }
    // Keeps only the lead's payload bits: for C3 A9 the mask is 0x1F, leaving 3, and (3 << 6) |
    // 0x29 gives U+00E9.
    uint32_t code = lead & (0x7F >> length);
    for (int i = 1; i < length; i++) {
        if ((p[i] & 0xC0) != 0x80) {  // broken sequence; the NUL stops here too
            *cursor += 1;
            return lead;
        }
        code = (code << 6) | (p[i] & 0x3F);
    }
    *cursor += length;
    return code;
}

const char* utf8Next(const char* position) {
    const unsigned char* p = (const unsigned char*)position;
    if (*p == 0) return position;
    if (*p < 0x80) return position + 1;
    p++;
    while (*p >= 0x80 && *p <= 0xBF) p++;
    return (const char*)p;
}

const char* utf8Prev(const char* start, const char* position) {
    if (position <= start) return start;
    const unsigned char* p = (const unsigned char*)position - 1;
    while (p > (const unsigned char*)start && *p >= 0x80 && *p <= 0xBF) p--;
    return (const char*)p;
}

int utf8Count(const char* text) {
    if (!text) return 0;
    const unsigned char* p = (const unsigned char*)text;
    int count = 0;
    while (*p) {
        int length = utf8SeqLen(*p);
        count++;
        for (int i = 0; i < length; i++) {
            if (*p == 0) return count;  // cut short by the end of the text
            p++;
        }
    }
    return count;
}

int strFoldUpper(const char* src, char* dst, int size) {
    if (!dst || size <= 0) return 0;
    if (!src) src = "";
    const unsigned char* s = (const unsigned char*)src;
    int written = 0;
    while (*s && written < size - 1) {
        unsigned char c = *s;
        if (c >= 'a' && c <= 'z') {
            dst[written++] = (char)(c - 32);
            // A lone C3 before the NUL takes the last branch instead, so the two-byte step cannot
            // pass the terminator.
            s++;
        } else if (c == 0xC3 && s[1]) {
            if (written + 2 > size - 1) break;  // never split the letter
            unsigned char second = s[1];
            // U+00E0..U+00FE are C3 A0..C3 BE; U+00F7 (division sign) is C3 B7.
            if (second >= 0xA0 && second <= 0xBE && second != 0xB7) second = (unsigned char)(second - 32);
            dst[written++] = (char)c;
            dst[written++] = (char)second;
            s += 2;
        } else {
            dst[written++] = (char)c;
            s++;
        }
    }
    dst[written] = 0;
    return written;
}

namespace {
struct Clipboard {
    char* text;
    int length;
    PlatformWindow* window;
};
Clipboard g_clip;
}  // namespace

void clipSetWindow(PlatformWindow* window) { g_clip.window = window; }

PlatformWindow* clipWindow() { return g_clip.window; }

// An empty copy clears the stored text but keeps the buffer and leaves the window's clipboard
// untouched.
void clipCopy(const char* text, int length) {
    if (length <= 0 || !text) {
        g_clip.length = 0;
        if (g_clip.text) g_clip.text[0] = 0;
        return;
    }
    char* grown = (char*)realloc(g_clip.text, (size_t)length + 1);
    // The old buffer stays owned by g_clip until realloc succeeds, so a failure keeps the previous
    // text.
    if (!grown) {
        LOGF(LOG_ERROR, "clipboard: out of memory for %d bytes\n", length);
        return;
    }
    memcpy(grown, text, (size_t)length);
    grown[length] = 0;
    g_clip.text = grown;
    g_clip.length = length;
    if (g_clip.window) windowClipboardSetText(g_clip.window, g_clip.text, length);
}

// The pointer is borrowed: a later clipCopy or clipInternalFree can invalidate it.
const char* clipInternalText(int* length) {
    if (length) *length = g_clip.length;
    return g_clip.text && g_clip.length > 0 ? g_clip.text : "";
}

// The window stays set, and the null pointer lets a later clipCopy allocate afresh.
void clipInternalFree() {
    free(g_clip.text);
    g_clip.text = nullptr;
    g_clip.length = 0;
}

// Either case works, so 'b' and 'B' give 11; -1 marks a non-hex character.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
