/*
 * Turns one document file of a game into UTF-8 text with a line index, or settles that it belongs
 * to a desktop program instead. documentLoad wipes the single static record, confines the path to
 * the game folder, reads the whole file, tests it for signatures and control bytes, picks the
 * encoding and converts the bytes. documentLinesBuild and documentOpenOutside then work from what
 * a load left in the record, so the load has to come first. The code page lookups do not touch the
 * record and read constant tables.
 */
#include "catalog/documents.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "core/log.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "catalog/game_files.h"

// The published mappings of IBM code pages 437, 850 and 865 and of
// Windows-1252, bytes 128 to 255.
static const TextCodePage kCodePages[] = {
    {"437", 437, {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
        0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    }},
    {"850", 850, {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
        0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
        0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
        0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
        0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
        0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
        0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
        0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
        0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
        0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
    }},
    {"865", 865, {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
        0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x20A7, 0x0192,
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00A4,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    }},
    {"1252", 1252, {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
        0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
        0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
        0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
        0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
        0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
        0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
        0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
        0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
        0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
        0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
        0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
        0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
    }},
};

constexpr int kCodePageCount = sizeof kCodePages / sizeof kCodePages[0];

// Strips one prefix at most, "ibm" or else "cp", and compares the rest with the whole page name:
// "IBM865" leaves "865". A bare "cp" leaves an empty string, which matches no page and takes the
// warning path.
const TextCodePage* textCodePageFind(const char* name) {
    // No encoding given is an ordinary case and stays quiet. The answer is the first table row, so
    // 437 has to stay at index 0; the fallbacks of both lookups rely on that.
    if (!name || !name[0]) return &kCodePages[0];
    const char* rest = name;
    if (strncasecmp(rest, "ibm", 3) == 0) {
        rest += 3;
    } else if (strncasecmp(rest, "cp", 2) == 0) {
        rest += 2;
    }
    for (int i = 0; i < kCodePageCount; i++) {
        if (strcasecmp(rest, kCodePages[i].name) == 0) return &kCodePages[i];
    }
    LOGF(LOG_WARN, "documents: the encoding %s is not known and cp437 is used", name);
    return &kCodePages[0];
}

static const TextCodePage* codePage(uint32_t number) {
    for (int i = 0; i < kCodePageCount; i++) {
        if (kCodePages[i].number == number) return &kCodePages[i];
    }
    return &kCodePages[0];
}

// The Latin letters of the guess: U+00C0 to U+00FF but the two signs.
static bool latinLetter(uint32_t cp) { return cp >= 192 && cp <= 255 && cp != 215 && cp != 247; }

// One DOS sign anywhere outweighs all Windows votes, and a single Windows vote is enough without
// one. Null means no opinion rather than 437, so documentLoad keeps the page it already has.
const TextCodePage* textCodePageGuess(const uint8_t* bytes, size_t length) {
    if (!bytes || length < 1 || length > DOCUMENT_GUESS_MAX) return nullptr;
    const TextCodePage* cp437 = codePage(437);
    const TextCodePage* cp1252 = codePage(1252);
    bool dosSign = false;
    bool windowsVotes = false;
    for (size_t i = 0; i < length; i++) {
        uint8_t b = bytes[i];
        if (b < 128) continue;
        // 128..159 are accented letters in 437 but punctuation in 1252; two
        // box-drawing bytes in a row are a DOS frame.
        if (b <= 159 || (b >= 176 && b <= 223 && i + 1 < length && bytes[i + 1] >= 176 && bytes[i + 1] <= 223)) {
            dosSign = true;
            break;
        }
        // Only a byte that is a letter in 1252 but not in 437 votes. Byte 229, index 101, is
        // U+00E5 in 1252 and U+03C3 in 437, so it counts. Byte 225 is a letter in both, U+00E1 and
        // U+00DF, and tells nothing.
        if (b >= 160 && latinLetter(cp1252->map[b - 128]) && !latinLetter(cp437->map[b - 128])) windowsVotes = true;
    }
    return !dosSign && windowsVotes ? cp1252 : nullptr;
}

// Reused by each load: the pointer from documentView stays the same for the life of the process,
// but the text and line arrays behind it are freed by the next load.
static DocumentView s_view;

DocumentView* documentView() { return &s_view; }

// The zero count tells documentLinesBuild that no index exists yet, and the zero capacity makes
// linesGrow start again at its first size.
static void linesFree(DocumentView* view) {
    free(view->lineOffsets);
    free(view->lineLengths);
    view->lineOffsets = nullptr;
    view->lineLengths = nullptr;
    view->lineCount = 0;
    view->lineCapacity = 0;
}

void documentFree() {
    free(s_view.text);
    linesFree(&s_view);
    // The frees have to come first, since this wipes the pointers. Zero bytes also mean state
    // DOCUMENT_NONE and empty strings in the char arrays.
    memset(&s_view, 0, sizeof s_view);
}

// Every byte of 128 or more starts a complete, shortest-form sequence of a
// scalar value.
static bool utf8Valid(const uint8_t* p, size_t length) {
    size_t i = 0;
    while (i < length) {
        uint8_t b = p[i];
        if (b < 0x80) {
            i++;
            continue;
        }
        int extra;
        uint32_t cp;
        if (b >= 0xC0 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF7) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // i is below length here, so the subtraction cannot wrap. A sequence cut off by the end of
        // the buffer is refused before the loop could read past it.
        if (length - i - 1 < (size_t)extra) return false;
        for (int k = 1; k <= extra; k++) {
            uint8_t c = p[i + k];
            if ((c & 0xC0) != 0x80) return false;
            // Each following byte adds six bits. For E2 82 AC, cp starts at 2, becomes 130 and
            // then 8364, which is U+20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        static const uint32_t kShortest[4] = {0, 0x80, 0x800, 0x10000};
        // The table gives the smallest value that needs this many following bytes. C0 80 decodes
        // to 0, which is below 0x80, and is refused as an overlong form.
        if (cp < kShortest[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        i += 1 + (size_t)extra;
    }
    return true;
}

static bool startsWithBytes(const uint8_t* data, size_t size, const char* magic, size_t n) {
    return size >= n && memcmp(data, magic, n) == 0;
}

// Formats that are never shown as text, even when their first bytes would
// pass the text test (a PDF or RTF header is plain ASCII).
static const char* documentSignature(const uint8_t* data, size_t size) {
    if (startsWithBytes(data, size, "%PDF", 4)) return "PDF";
    if (startsWithBytes(data, size, "\xD0\xCF\x11\xE0", 4)) return "Word";
    if (startsWithBytes(data, size, "{\\rtf", 5)) return "RTF";
    if (startsWithBytes(data, size, "PK\x03\x04", 4)) return "ZIP";
    if (startsWithBytes(data, size, "\xFF\xFE", 2) || startsWithBytes(data, size, "\xFE\xFF", 2)) return "UTF-16";
    return nullptr;
}

// Names the kind once the text test has failed, so it needs an answer for everything, with
// "binary" as the last resort. Below four bytes just the MZ mark is tried, as the load skips the
// signatures for such a file too.
static const char* binaryKind(const uint8_t* data, size_t size) {
    if (size < 4) return startsWithBytes(data, size, "MZ", 2) ? "EXE" : "binary";
    if (const char* kind = documentSignature(data, size)) return kind;
    if (startsWithBytes(data, size, "MZ", 2)) return "EXE";
    return "binary";
}

// A zero byte in the window settles it. Other control bytes may make up 2 percent, and are not
// weighed in a window of 64 bytes or less. In 4096 bytes 81 of them pass (50 x 81 = 4050) and 82
// fail (4100). Zero bytes beyond the window get through and are dropped by textConvert.
static bool looksLikeText(const uint8_t* data, size_t size) {
    size_t window = size < DOCUMENT_SNIFF_MAX ? size : DOCUMENT_SNIFF_MAX;
    size_t controls = 0;
    for (size_t i = 0; i < window; i++) {
        uint8_t b = data[i];
        if (b == 0) return false;
        if (b < 32 && b != '\t' && b != '\n' && b != '\f' && b != '\r') controls++;
    }
    return !(window > 64 && window < 50 * controls);
}

// Has no four-byte form, because the values come from 16-bit code page tables and three bytes
// reach all of those. U+00E9 becomes C3 A9. Returns the position after the last byte written.
static char* utf8Put(char* out, uint32_t cp) {
    if (cp < 0x80) {
        *out++ = (char)cp;
    } else if (cp < 0x800) {
        *out++ = (char)(0xC0 | (cp >> 6));
        *out++ = (char)(0x80 | (cp & 0x3F));
    } else {
        *out++ = (char)(0xE0 | (cp >> 12));
        *out++ = (char)(0x80 | ((cp >> 6) & 0x3F));
        *out++ = (char)(0x80 | (cp & 0x3F));
    }
    return out;
}

// Tabs to the next multiple of four columns, CR, CR LF, LF and FF to "\n",
// other control bytes dropped; a code page's upper half through its table.
// out holds at least 4 x size + 1 bytes.
static size_t textConvert(const uint8_t* in, size_t size, const TextCodePage* page, char* out) {
    char* o = out;
    int column = 0;
    for (size_t i = 0; i < size; i++) {
        uint8_t b = in[i];
        if (b == '\t') {
            // At least one space is written, so a tab at column 4 moves on to column 8. At column
            // 0 one input byte becomes four spaces, the largest growth in this function and the
            // reason for the 4 x size buffer.
            do {
                *o++ = ' ';
                column++;
            } while (column % DOCUMENT_TAB_WIDTH);
        } else if (b == '\n' || b == '\f' || b == '\r') {
            *o++ = '\n';
            column = 0;
            // Taking the LF here makes CR LF one line break instead of two.
            if (b == '\r' && i + 1 < size && in[i + 1] == '\n') i++;
        } else if (b < 32) {
            // dropped
        } else if (!page) {
            *o++ = (char)b;
            // A UTF-8 byte of the form 10xxxxxx continues a character, so it does not move the
            // column. Tab stops then count characters rather than bytes.
            if ((b & 0xC0) != 0x80) column++;
        } else if (b < 128) {
            *o++ = (char)b;
            column++;
        } else {
            uint16_t cp = page->map[b - 128];
            // A zero from the table would end the C string in the middle of the text, so a space
            // stands in for it.
            o = utf8Put(o, cp ? cp : ' ');
            column++;
        }
    }
    *o = 0;
    return (size_t)(o - out);
}

// Whether every component of a relative name is a plain one.
static bool documentNameSafe(const char* name) {
    if (!name || !name[0] || name[0] == '/' || name[0] == '\\') return false;
    const char* p = name;
    while (*p) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\') end++;
        // Only a component of exactly two dots is refused, so "..." passes. Backslash separates
        // components as well, which catches "a\..\b".
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = *end ? end + 1 : end;
    }
    return true;
}

// Checks the spelling of the name first and the file system second: realpath follows the links of
// both paths, and the file's result must begin with the folder's. Both must exist, so a missing
// file gives false as well. resolved is written on success alone; documentLoad relies on that to
// still have its joined path for the log.
bool documentPathConfined(const char* gameFolder, const char* name, char resolved[DOCUMENT_PATH_SIZE]) {
    if (!gameFolder || !gameFolder[0] || !documentNameSafe(name)) return false;
    char joined[DOCUMENT_PATH_SIZE];
    int n = snprintf(joined, sizeof joined, "%s/%s", gameFolder, name);
    if (n < 0 || (size_t)n >= sizeof joined) return false;
    char* folder = realpath(gameFolder, nullptr);
    char* file = folder ? realpath(joined, nullptr) : nullptr;
    bool inside = false;
    if (file) {
        size_t f = strlen(folder);
        // The character after the prefix must be a slash, or the folder /games/a would accept
        // /games/ab/x. A root folder resolves to "/" alone, where f is 1 and no second slash
        // follows, hence the extra case.
        inside = strncmp(file, folder, f) == 0 && (file[f] == '/' || (f == 1 && folder[0] == '/')) &&
                 strlen(file) < DOCUMENT_PATH_SIZE;
        if (inside) strCopy(resolved, file, DOCUMENT_PATH_SIZE);
    }
    // With a null buffer realpath allocates its result, which is released here. Freeing null does
    // nothing, so one exit serves all outcomes.
    free(file);
    free(folder);
    return inside;
}

// Sets a state on each way out and keeps what was filled in before a failure. The record is wiped
// before the entry is read, so the entry's strings must not point into the record. The file and
// the raw bytes are released on all paths; only the converted text stays with the record.
void documentLoad(int32_t gameId, const char* gameFolder, const FileEntry* entry) {
    documentFree();
    DocumentView* v = &s_view;
    v->gameId = gameId;
    if (!entry) {
        v->state = DOCUMENT_UNREADABLE;
        return;
    }
    strCopy(v->name, entry->name ? entry->name : "", sizeof v->name);
    strCopy(v->label, entry->label ? entry->label : "", sizeof v->label);
    strCopy(v->version, entry->version ? entry->version : "", sizeof v->version);
    strCopy(v->encoding, entry->encoding ? entry->encoding : "", sizeof v->encoding);
    strCopy(v->language, entry->language ? entry->language : "", sizeof v->language);
    v->size = entry->size;
    v->mandatory = entry->mandatory;
    int written = snprintf(v->path, sizeof v->path, "%s/%s", gameFolder ? gameFolder : "", v->name);
    // A path cut to fit would name another file: refuse it as unopenable.
    // The name comes from the service: it must stay inside the game folder,
    // links included, or nothing is read and nothing is opened outside.
    if (written < 0 || (size_t)written >= sizeof v->path || !documentPathConfined(gameFolder, v->name, v->path)) {
        struct stat missing;
        // Only chooses between two warnings. lstat does not follow a final link, so a link whose
        // target is gone counts as present and gets the second one.
        if (written >= 0 && (size_t)written < sizeof v->path && documentNameSafe(v->name) &&
            lstat(v->path, &missing) != 0) {
            LOGF(LOG_WARN, "documents: cannot open %s", v->path);
        } else {
            LOGF(LOG_WARN, "documents: %s is not a file of the game folder", v->name);
        }
        // The empty path tells documentOpenOutside that there is nothing to hand on. Later
        // outcomes keep the path, so a file that is too big to show can still be opened outside.
        v->path[0] = 0;
        v->state = DOCUMENT_UNREADABLE;
        return;
    }
    FILE* file = fopen(v->path, "rb");
    if (!file) {
        v->state = DOCUMENT_UNREADABLE;
        LOGF(LOG_WARN, "documents: cannot open %s", v->path);
        return;
    }
    // A folder entry of a document role opens as a folder: nothing to read.
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(file);
        v->state = DOCUMENT_UNREADABLE;
        LOGF(LOG_WARN, "documents: cannot open %s", v->path);
        return;
    }
    long size = -1;
    if (fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0) {
        fclose(file);
        v->state = DOCUMENT_UNREADABLE;
        LOGF(LOG_WARN, "documents: cannot size %s", v->path);
        return;
    }
    if (fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        v->state = DOCUMENT_UNREADABLE;
        return;
    }
    v->size = (uint64_t)size;
    // A file of exactly DOCUMENT_SHOW_MAX bytes is still shown. The limit also bounds the
    // converted text to 4 x 524288 bytes, which is why 32-bit line offsets are enough.
    if ((unsigned long)size > DOCUMENT_SHOW_MAX) {
        fclose(file);
        v->state = DOCUMENT_TOO_BIG;
        LOGF(LOG_INFO, "documents: %s is %ld bytes and is not shown", v->name, size);
        return;
    }
    if (size == 0) {
        fclose(file);
        v->state = DOCUMENT_UNREADABLE;
        return;
    }
    uint8_t* data = (uint8_t*)malloc((size_t)size);
    size_t got = data ? fread(data, 1, (size_t)size, file) : 0;
    fclose(file);
    // A short read counts as a failure, so a file that shrinks after it was sized is not shown in
    // part.
    if (!data || got != (size_t)size) {
        free(data);
        v->state = DOCUMENT_UNREADABLE;
        return;
    }

    const char* kind = got >= 4 ? documentSignature(data, got) : nullptr;
    if (kind || !looksLikeText(data, got)) {
        if (!kind) kind = binaryKind(data, got);
        free(data);
        strCopy(v->kind, kind, sizeof v->kind);
        // An encoding stated by the entry is kept here, although the file is not shown as text.
        if (!v->encoding[0]) strCopy(v->encoding, "binary", sizeof v->encoding);
        v->state = DOCUMENT_OUTSIDE;
        LOGF(LOG_INFO, "documents: %s is a %s file and is opened outside", v->name, kind);
        return;
    }

    // UTF-8 when the bytes say so (a byte order mark, or valid throughout),
    // else the entry's code page unless the bytes are plainly Windows-1252.
    const uint8_t* body = data;
    size_t bodySize = got;
    const TextCodePage* page = nullptr;
    // The mark is cut off so that it does not end up in the text. Plain ASCII passes utf8Valid and
    // leaves page null, so it is recorded as utf-8.
    if (startsWithBytes(data, got, "\xEF\xBB\xBF", 3)) {
        body += 3;
        bodySize -= 3;
    } else if (!utf8Valid(data, got)) {
        page = textCodePageFind(entry->encoding);
        const TextCodePage* guess = textCodePageGuess(data, got);
        // Both pointers lead into kCodePages, so comparing addresses compares pages. An entry that
        // already says cp1252 gives no warning.
        if (guess && guess != page) {
            LOGF(LOG_WARN, "documents: %s: the bytes are cp%s, not the %s of the entry, and cp%s is used", v->name,
                 guess->name, page->name, guess->name);
            page = guess;
        }
    }
    // A file that holds just a byte order mark has bodySize 0 and still needs one byte for the
    // terminator.
    char* text = (char*)malloc(4 * bodySize + 1);
    if (!text) {
        free(data);
        v->state = DOCUMENT_UNREADABLE;
        return;
    }
    v->textLength = textConvert(body, bodySize, page, text);
    free(data);
    v->text = text;
    if (page) {
        snprintf(v->encoding, sizeof v->encoding, "cp%s", page->name);
    } else {
        strCopy(v->encoding, "utf-8", sizeof v->encoding);
    }
    v->state = DOCUMENT_TEXT;
    LOGF(LOG_INFO, "documents: %s: %ld bytes, %s", v->name, size, v->encoding);
}

// Capacity goes 128, 256, 512 and so on; a doubling that wraps is refused. The first new pointer
// is stored at once, because realloc may have released the old block. lineCapacity rises only
// after both arrays have grown, so if the second fails the old capacity still holds for both.
static bool linesGrow(DocumentView* view) {
    uint32_t capacity = view->lineCapacity ? view->lineCapacity * 2 : DOCUMENT_LINES_FIRST;
    if (capacity < view->lineCapacity) return false;
    uint32_t* offsets = (uint32_t*)realloc(view->lineOffsets, capacity * sizeof(uint32_t));
    if (!offsets) return false;
    view->lineOffsets = offsets;
    uint32_t* lengths = (uint32_t*)realloc(view->lineLengths, capacity * sizeof(uint32_t));
    if (!lengths) return false;
    view->lineLengths = lengths;
    view->lineCapacity = capacity;
    return true;
}

// Offsets and lengths leave out the "\n". For "a\nb\n" the lines are (0, 1) and (2, 1); start then
// equals the text length 4 and the loop ends without a third line. An empty text gives one line of
// length 0, since start is still 0. A count above zero means the index is there already.
bool documentLinesBuild(DocumentView* view) {
    if (!view || !view->text || view->lineCount) return true;
    size_t start = 0;
    while (start <= view->textLength) {
        const char* nl = (const char*)memchr(view->text + start, '\n', view->textLength - start);
        size_t end = nl ? (size_t)(nl - view->text) : view->textLength;
        if (!nl && start == view->textLength && start > 0) break;  // nothing after the last break
        if (view->lineCount == view->lineCapacity && !linesGrow(view)) return false;
        view->lineOffsets[view->lineCount] = (uint32_t)start;
        view->lineLengths[view->lineCount] = (uint32_t)(end - start);
        view->lineCount++;
        if (!nl) break;
        start = end + 1;
    }
    return true;
}

// Name endings that the desktop starts rather than shows: DOS and Windows
// programs (which it may hand to an emulator), scripts and launchers.
static const char* const kProgramEndings[] = {".exe", ".com", ".bat", ".cmd", ".pif", ".scr", ".msi",
                                              ".sh",  ".py",  ".pl",  ".jar", ".desktop"};
// Has to cover the longest mark tested below, the 15 bytes of "[Desktop Entry]".
constexpr size_t DOCUMENT_HEAD_SIZE = 16;

// Whether the desktop opener could run the file: by its name, its execute
// bits or its first bytes (DOS and Windows programs, ELF programs, scripts,
// launchers), whatever the document's entry calls it.
static bool documentRunsAsProgram(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    size_t n = strlen(name);
    for (const char* ending : kProgramEndings) {
        size_t e = strlen(ending);
        if (n >= e && strcasecmp(name + n - e, ending) == 0) return true;
    }
    struct stat st;
    // The name was judged without touching the disk; from here the file itself decides. Folders
    // have to stop here, because they usually carry execute bits and would pass the next test.
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    unsigned char head[DOCUMENT_HEAD_SIZE] = {0};
    size_t got = fread(head, 1, sizeof head, f);
    fclose(f);
    if (got >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == '#' && head[1] == '!'))) return true;
    // The literal is split because E is a hex digit and would be read as part of the \x7f escape.
    if (got >= 4 && memcmp(head, "\x7f" "ELF", 4) == 0) return true;
    return got >= 15 && memcmp(head, "[Desktop Entry]", 15) == 0;
}

// Goes by the path and not by the state, so any record that still has a path can be opened. A null
// view is treated like one with an empty path.
bool documentOpenOutside(const DocumentView* view) {
    const char* path = view ? view->path : "";
    // A refused or missing file leaves no path: nothing to hand on.
    if (!path[0]) {
        LOGF(LOG_WARN, "documents: cannot open %s", view ? view->name : "");
        return false;
    }
    // A program is never handed to the opener: the player gets its folder.
    char folder[DOCUMENT_PATH_SIZE];
    const char* target = path;
    if (path[0] && documentRunsAsProgram(path)) {
        snprintf(folder, sizeof folder, "%s", path);
        char* slash = strrchr(folder, '/');
        // "/games/a/setup.exe" becomes "/games/a". In "/setup.exe" the slash is the first
        // character, and cutting there would leave nothing, so "/" is written instead; a path
        // without a slash gives ".".
        if (slash && slash != folder) *slash = 0;
        else snprintf(folder, sizeof folder, "%s", slash ? "/" : ".");
        target = folder;
        LOGF(LOG_INFO, "documents: %s could run as a program, so its folder is opened", path);
    }
    if (!openPath(target)) {
        LOGF(LOG_WARN, "documents: cannot open %s", target);
        return false;
    }
    return true;
}

// Returns the first match as a pointer into files->entries, which is no longer valid once
// filesBuild replaces that array. The version must match in case too.
const FileEntry* documentEntryFind(const GameFiles* files, const char* version, const char* name) {
    if (!files || !version || !name) return nullptr;
    for (uint32_t i = 0; i < files->entryCount; i++) {
        const FileEntry* e = &files->entries[i];
        if (e->role == FILE_ROLE_DOCUMENT && strcmp(e->version, version) == 0 && strcasecmp(e->name, name) == 0) {
            return e;
        }
    }
    return nullptr;
}
