// JSON reader on arbitrary bytes. Whatever parses must write back to text
// that parses to the same text again; a rewrite may only fail on the
// reader's own bounds (escapes written longer, blanks no longer padding the
// budget).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/arena.h"
#include "base/json.h"

static bool boundError(const char* error) {
    return strncmp(error, "string over 16384 bytes", 23) == 0 || strncmp(error, "document too large", 18) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Arena* arena = arenaCreate(4096);
    if (!arena) return 0;
    char error[JSON_ERROR_MAX];
    JsonValue* root = jsonParse(arena, (const char*)data, size, error);
    if (!root) {
        if (!strstr(error, " at byte ")) abort();
    } else {
        if (error[0]) abort();
        char* first = jsonText(root);
        if (!first) abort();
        Arena* again = arenaCreate(4096);
        JsonValue* reread = jsonParse(again, first, strlen(first), error);
        if (reread) {
            char* second = jsonText(reread);
            if (!second || strcmp(first, second) != 0) abort();
            free(second);
        } else if (!boundError(error)) {
            abort();
        }
        arenaFree(again);
        free(first);
        // Member helpers on whatever the root is.
        char token[JSON_TOKEN_MAX];
        jsonMemberToken(root, "hash", token);
        (void)jsonMemberInt(root, "id");
        (void)jsonMemberText(root, "error");
    }
    arenaFree(arena);
    return 0;
}
