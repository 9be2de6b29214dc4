// Release manifest reading on arbitrary bytes: whatever is read must keep
// the record's limits, and an accepted manifest must carry a version.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "update/update.h"

static UpdateState g_state;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UpdateState* s = &g_state;
    // A non-zero fill makes leftovers visible: a refused manifest whose hasFile, noteCount or
    // offeredNumbers were not reset by the parser still holds 0x5a bytes and trips the last check
    // on the record.
    memset(s, 0x5a, sizeof *s);
    int ok = updateManifestParse(s, (const char*)data, size);
    if (ok) {
        // An offered text that does not parse is tolerated only when it fills its buffer, since it
        // may then have been cut in the middle.
        if (!versionParse(s->offered, nullptr, nullptr, nullptr) && strlen(s->offered) < UPDATE_VERSION_MAX - 1)
            abort();
        // The numbers the check compares come from the whole text, also when
        // the stored text is cut.
        uint32_t whole[3];
        for (uint32_t n : s->offeredNumbers)
            if (n > UPDATE_VERSION_NUMBER_MAX) abort();
        // Short-circuit order matters: whole is filled only once versionParse succeeds, and memcmp
        // must not read it before that.
        if (versionParse(s->offered, &whole[0], &whole[1], &whole[2]) && strlen(s->offered) < UPDATE_VERSION_MAX - 1 &&
            memcmp(whole, s->offeredNumbers, sizeof whole) != 0)
            abort();
        if (s->noteCount < 0 || s->noteCount > UPDATE_NOTES) abort();
        for (int i = 0; i < s->noteCount; i++) {
            // strnlen gives UPDATE_NOTE_MAX when no terminator is found, so one comparison catches
            // both an unterminated note and an over-long one.
            size_t length = strnlen(s->notes[i], UPDATE_NOTE_MAX);
            if (length == 0 || length >= UPDATE_NOTE_MAX) abort();
            for (size_t j = 0; j < length; j++)
                if ((unsigned char)s->notes[i][j] < 33 && s->notes[i][j] != ' ') abort();
        }
        if (s->hasFile) {
            if (strcmp(s->fileName, UPDATE_SYSTEM_FILE) != 0 || s->fileSize < 1 || s->fileSize > 2147483647u) abort();
            if (strlen(s->fileDigest) != UPDATE_DIGEST_HEX) abort();
            for (size_t j = 0; j < UPDATE_DIGEST_HEX; j++) {
                char c = s->fileDigest[j];
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) abort();
            }
        }
    } else if (s->hasFile || s->noteCount || s->offeredNumbers[0] || s->offeredNumbers[1] || s->offeredNumbers[2]) {
        abort();
    }
    // The fuzzer's bytes carry no terminator, so the string supplies one; a zero byte inside the
    // input ends the text early.
    std::string text((const char*)data, size);
    uint32_t a, b, c;
    if (versionParse(text.c_str(), &a, &b, &c) && (a > UPDATE_VERSION_NUMBER_MAX || b > UPDATE_VERSION_NUMBER_MAX ||
                                                    c > UPDATE_VERSION_NUMBER_MAX))
        abort();
    return 0;
}
