// Drafts file reader on arbitrary bytes. Whatever it loads must obey the
// limits, and writing the loaded drafts and reading them back must give the
// same drafts and the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "forum/forum.h"

// The input is parsed into one state and built into a file, which is parsed into a second state
// and built again. Both states pass the checks here, and the two files must agree in length and
// bytes.
static void check(const ForumState* f) {
    if (f->draftCount < 0 || f->draftCount > FORUM_DRAFTS_MAX) abort();
    for (int32_t i = 0; i < f->draftCount; i++) {
        const ForumDraft& d = f->drafts[i];
        if (d.thread <= 0 || !d.text || strlen(d.replyAuthor) >= FORUM_AUTHOR_MAX) abort();
        // Looks back over the earlier drafts, so a thread holds at most one.
        for (int32_t j = 0; j < i; j++)
            if (f->drafts[j].thread == d.thread) abort();
    }
    if (f->topic.gameId < 0) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ForumState* a = (ForumState*)calloc(1, sizeof(ForumState));
    ForumState* b = (ForumState*)calloc(1, sizeof(ForumState));
    if (!a || !b) abort();
    a->draftsUser = b->draftsUser = 7;
    // The result is ignored, since arbitrary bytes may be refused; the state must keep the limits
    // either way.
    forumDraftsParse(a, (const char*)data, size);
    check(a);
    size_t firstLength = 0, secondLength = 0;
    int empty = 0;
    char* first = forumDraftsBuild(a, &firstLength, &empty);
    // No file is accepted only when the builder also reports that there was nothing to write.
    if (first) {
        if (!forumDraftsParse(b, first, firstLength)) abort();
        check(b);
        if (a->draftCount != b->draftCount) abort();
        for (int32_t i = 0; i < a->draftCount; i++)
            if (strcmp(a->drafts[i].text, b->drafts[i].text) || strcmp(a->drafts[i].title, b->drafts[i].title) ||
                a->drafts[i].replyTo != b->drafts[i].replyTo)
                abort();
        char* second = forumDraftsBuild(b, &secondLength, &empty);
        // Lengths are compared first, so memcmp never reads past the second file.
        if (!second || secondLength != firstLength || memcmp(first, second, firstLength)) abort();
        free(second);
    } else if (!empty) {
        abort();
    }
    free(first);
    forumFree(a);
    forumFree(b);
    free(a);
    free(b);
    return 0;
}
