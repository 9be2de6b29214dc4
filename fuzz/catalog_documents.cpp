// Game documents on arbitrary file contents: whatever the bytes, a load
// ends in a state, and shown text has only line breaks for control bytes,
// is valid UTF-8 whenever a code page made it, and splits into lines that
// cover it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/log.h"
#include "catalog/documents.h"
#include "catalog/game_files.h"

static char s_folder[256];

static void check(bool ok) {
    if (!ok) abort();
}

// The lead byte tells how many continuation bytes follow, and -1 marks a byte that cannot lead. A
// sequence cut short fails: for E2 82 at the end, one byte is left where two are needed.
static bool utf8Valid(const char* s, size_t n) {
    const uint8_t* p = (const uint8_t*)s;
    for (size_t i = 0; i < n;) {
        uint8_t b = p[i];
        int extra = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : -1;
        if (extra < 0 || n - i - 1 < (size_t)extra) return false;
        for (int k = 1; k <= extra; k++) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += 1 + (size_t)extra;
    }
    return true;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    snprintf(s_folder, sizeof s_folder, "%s/fuzz-documents-XXXXXX", tmp && tmp[0] ? tmp : "/tmp");
    // mkdtemp fills in the X characters in place, so s_folder holds the real name from here on.
    if (!mkdtemp(s_folder)) abort();
    // The file goes first, since rmdir removes only an empty folder. The lambda captures nothing,
    // as atexit takes a plain function pointer.
    atexit([] {
        char path[300];
        snprintf(path, sizeof path, "%s/D.TXT", s_folder);
        unlink(path);
        rmdir(s_folder);
    });
    logSetLevel(LOG_ERROR);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kEncodings[] = {"", "cp437", "CP850", "ibm865", "1252", "latin1"};
    // The first byte picks the encoding and stays part of the document as well: a file starting
    // with 'A' (65) gets index 5, latin1.
    const char* encoding = size ? kEncodings[data[0] % 6] : "";
    char path[300];
    snprintf(path, sizeof path, "%s/D.TXT", s_folder);
    FILE* f = fopen(path, "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    // Closing flushes the buffered bytes, so the load below sees the whole file.
    fclose(f);

    FileEntry entry = {};
    entry.role = FILE_ROLE_DOCUMENT;
    entry.name = "D.TXT";
    entry.version = "1";
    entry.label = "";
    entry.encoding = encoding;
    entry.language = "";
    documentLoad(1, s_folder, &entry);
    DocumentView* v = documentView();
    check(v->state >= DOCUMENT_TEXT && v->state <= DOCUMENT_UNREADABLE);
    if (v->state == DOCUMENT_TEXT) {
        // Conversion may lengthen the text, but to no more than four bytes for each byte of the
        // file.
        check(v->text && v->textLength <= 4 * size && v->text[v->textLength] == 0);
        for (size_t i = 0; i < v->textLength; i++) {
            uint8_t b = (uint8_t)v->text[i];
            check(b >= 32 || b == '\n');
        }
        if (strcmp(v->encoding, "utf-8") != 0) check(utf8Valid(v->text, v->textLength));
        check(documentLinesBuild(v));
        // Walks the lines as one chain, stepping over the newline between them. For "ab\ncd" the
        // first line covers 0 to 2, the newline moves covered to 3, and the second line must start
        // at 3 and end at 5, the text's length.
        size_t covered = 0;
        for (uint32_t i = 0; i < v->lineCount; i++) {
            check(v->lineOffsets[i] == covered);
            covered += v->lineLengths[i];
            check(covered <= v->textLength);
            if (covered < v->textLength) {
                check(v->text[covered] == '\n');
                covered++;
            }
        }
        check(covered == v->textLength);
    } else {
        // Every state other than text must come without a text pointer.
        check(v->text == nullptr);
    }
    (void)textCodePageGuess(data, size);
    documentFree();
    return 0;
}
