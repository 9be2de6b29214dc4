// The user's unsent discussion texts and their drafts file:
// "RVDRAFT1", the user key, then length-counted records, so texts may hold
// any byte, newlines included.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "account/account.h"
#include "controls/textarea_model.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "base/folders.h"
#include "forum/forum.h"
#include "prefs/prefs.h"

namespace {

// Keeps unsent replies and the unfinished new topic in memory and mirrors them to one file per
// user. The step function drives it: on a change of user it stores the old user's texts, empties
// the state and loads the new user's file; otherwise it saves at an interval. A save builds the
// whole file in memory, compares it with the bytes last written or loaded, and replaces the file
// only when they differ. Parsing is the inverse of building. Draft and editor strings are heap
// copies with one owner each, handed over rather than shared.
constexpr const char* DRAFTS_MAGIC = "RVDRAFT1";
// The longest header is an R line: two numbers of up to 11 characters, three lengths of up to 20
// digits, the letter, five spaces and the newline make 89 bytes, so snprintf does not cut a
// header.
constexpr size_t RECORD_HEADER_ROOM = 160;   // one header line and its NUL

// While this is null every step runs for real. A hook gets the step's name, such as "alloc" or
// "fsync", and returns 0 to let it run or the errno value it should fail with.
int (*g_fault)(const char*) = nullptr;

int fault(const char* step) { return g_fault ? g_fault(step) : 0; }

bool isBlankByte(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Works from a length, so a text can be cut out of the middle of the file buffer. The extra byte
// closes the string and also keeps an empty copy distinct from null, which callers read as out of
// memory.
char* copyBytes(const char* data, size_t length) {
    if (int e = fault("alloc")) {
        errno = e;
        return nullptr;
    }
    char* out = (char*)malloc(length + 1);
    if (!out) return nullptr;
    if (length) memcpy(out, data, length);
    out[length] = 0;
    return out;
}

// Slots stay packed and in order: dropping slot 1 of 3 moves slot 2 down and leaves two. A caller
// looping over the slots must stop or step back after a drop, since the next draft now sits at the
// same index.
void dropDraft(ForumState* forum, int32_t index) {
    if (index < 0 || index >= forum->draftCount) return;
    free(forum->drafts[index].text);
    for (int32_t i = index; i + 1 < forum->draftCount; i++) forum->drafts[i] = forum->drafts[i + 1];
    forum->draftCount--;
    // After the shift the old last slot still holds the same text pointer as its neighbour, or the
    // freed one if the last draft was dropped. Zeroing it prevents a second free.
    memset(&forum->drafts[forum->draftCount], 0, sizeof(ForumDraft));
}

void forgetSaved(ForumState* forum) {
    free(forum->savedBytes);
    forum->savedBytes = nullptr;
    forum->savedLength = 0;
}

// -- building ---------------------------------------------------------------

struct Builder {
    char* data;      // null while measuring
    size_t length;
};

// The length grows even when nothing is copied. That is how the measuring pass learns the exact
// size the second pass will need.
void put(Builder* b, const void* bytes, size_t length) {
    if (b->data && length) memcpy(b->data + b->length, bytes, length);
    b->length += length;
}

void putText(Builder* b, const char* text) { put(b, text, strlen(text)); }

// Appends one record unless it would take the file past what the reader
// takes: a file the reader refuses would lose every draft in it.
bool putRecord(Builder* b, const char* header, const char* const* parts, int partCount, bool* tooBig) {
    size_t size = strlen(header);
    for (int i = 0; i < partCount; i++) size += strlen(parts[i]);
    // The newline that closes a record counts too. Header "R 42 5 3 2 3\n" is 13 bytes, its parts
    // are 3 + 2 + 3 = 8, so the record takes 13 + 8 + 1 = 22.
    size += 1;
    // The check comes before the first byte is put, so a refused record leaves no trace and a
    // smaller one after it can still fit. Both passes start at length 0 and meet the same sizes,
    // so they refuse the same records.
    if (b->length + size > FORUM_DRAFTS_FILE_MAX) {
        *tooBig = true;
        return false;
    }
    putText(b, header);
    for (int i = 0; i < partCount; i++) putText(b, parts[i]);
    put(b, "\n", 1);
    return true;
}

// Only the thread in the open view has a known title. For another thread the result is "", and the
// draft is then stored without a title.
const char* loadedTitle(const ForumState* forum, int32_t thread) {
    return forum->thread.open && forum->thread.id == thread ? forum->thread.title : "";
}

// One pass over the drafts; measures when b->data is null. Returns the
// number of records.
int buildPass(const ForumState* forum, const char* topicText, const char* composerText, Builder* b, bool* tooBig) {
    char line[RECORD_HEADER_ROOM];
    snprintf(line, sizeof line, "%s\n%d\n", DRAFTS_MAGIC, (int)forum->draftsUser);
    putText(b, line);
    int records = 0;
    const ForumNewTopic* topic = &forum->topic;
    if (!topicText) topicText = "";
    if (topic->title[0] || !forumTextBlank(topicText)) {
        // The game field doubles as the feedback mark: a topic for game 12 starts "T 12", a
        // feedback topic "T -1". The parser turns a negative number back into feedback with game
        // 0.
        snprintf(line, sizeof line, "T %d %lu %lu\n", topic->feedback ? -1 : (int)topic->gameId,
                 (unsigned long)strlen(topic->title), (unsigned long)strlen(topicText));
        const char* parts[] = {topic->title, topicText};
        records += putRecord(b, line, parts, 2, tooBig);
    }
    // The open composer first: the reader keeps the first record of a thread.
    const ForumComposer* c = &forum->composer;
    if (c->thread && c->editor.made && composerText && !forumTextBlank(composerText)) {
        const char* title = loadedTitle(forum, c->thread);
        snprintf(line, sizeof line, "R %d %d %lu %lu %lu\n", (int)c->thread, (int)c->replyTo,
                 (unsigned long)strlen(c->replyAuthor), (unsigned long)strlen(title),
                 (unsigned long)strlen(composerText));
        const char* parts[] = {c->replyAuthor, title, composerText};
        records += putRecord(b, line, parts, 3, tooBig);
    }
    for (int32_t i = 0; i < forum->draftCount; i++) {
        const ForumDraft* d = &forum->drafts[i];
        const char* text = d->text ? d->text : "";
        snprintf(line, sizeof line, "R %d %d %lu %lu %lu\n", (int)d->thread, (int)d->replyTo,
                 (unsigned long)strlen(d->replyAuthor), (unsigned long)strlen(d->title), (unsigned long)strlen(text));
        const char* parts[] = {d->replyAuthor, d->title, text};
        records += putRecord(b, line, parts, 3, tooBig);
    }
    return records;
}

// -- writing ------------------------------------------------------------------

// Private and atomic: the new bytes go to "<path>.tmp" (mode 0600) and are
// on disk before the rename, so a full disk or a crash mid-write leaves the
// last good file in place.
bool writePrivateAtomic(const char* path, const char* data, size_t length) {
    char tmp[FORUM_DRAFTS_PATH_MAX + 8];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    int e = fault("open");
    // The temporary file sits beside the target because rename replaces a file only within one
    // file system. O_TRUNC clears what an interrupted save may have left there, and O_NOFOLLOW
    // makes the open fail if the name is a symbolic link.
    int fd = e ? -1 : open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (!e) e = errno;
        LOGF(LOG_ERROR, "forum: cannot write %s: %s", tmp, strerror(e));
        return false;
    }
    // The mode given to open counts only when the file is created, so a leftover file would
    // otherwise keep its old permissions.
    bool ok = fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < length) {
        e = fault("write");
        ssize_t n = e ? -1 : write(fd, data + done, length - done);
        // An interrupted write has stored nothing and is simply repeated. A short write is normal
        // as well: done moves on and the loop writes the rest.
        if (n < 0 && !e && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk instead of
            // with a stale code.
            if (!e) e = n < 0 ? errno : ENOSPC;
            ok = false;
            break;
        }
        done += (size_t)n;
    }
    if (ok) {
        e = fault("fsync");
        // The data must reach the disk before the rename. Otherwise a crash could leave the final
        // name pointing at a file whose contents were not yet stored.
        if (e || fsync(fd) != 0) {
            if (!e) e = errno;
            ok = false;
        }
    }
    // The descriptor is closed on success and failure alike. A late error from close also stops
    // the rename, but it does not replace the code of an earlier failure.
    if (close(fd) != 0 && ok) {
        e = errno;
        ok = false;
    }
    if (ok) {
        e = fault("rename");
        if (e || rename(tmp, path) != 0) {
            if (!e) e = errno;
            ok = false;
        }
    }
    if (!ok) {
        LOGF(LOG_ERROR, "forum: writing %s failed: %s", path, strerror(e ? e : EIO));
        // The target was not touched on this path, so removing the temporary file leaves the
        // previous drafts as they were.
        unlink(tmp);
    }
    return ok;
}

// -- reading --------------------------------------------------------------

// The line at *pos (up to its newline or the end); false when it is longer
// than the header limit.
bool takeLine(const char* data, size_t length, size_t* pos, const char** line, size_t* lineLength, bool* ended) {
    size_t start = *pos;
    size_t room = length - start;
    // The search goes one byte past the limit, so a line of exactly FORUM_DRAFT_LINE_MAX bytes
    // still finds its newline. It also keeps a damaged file from being scanned to its end for one
    // header.
    const char* nl = (const char*)memchr(data + start, '\n', room < FORUM_DRAFT_LINE_MAX + 1 ? room : FORUM_DRAFT_LINE_MAX + 1);
    size_t n = nl ? (size_t)(nl - (data + start)) : room;
    if (n > FORUM_DRAFT_LINE_MAX) return false;
    *line = data + start;
    *lineLength = n;
    *ended = nl != nullptr;
    *pos = start + n + (nl ? 1 : 0);
    return true;
}

// Moves *p past the number only on success, so fields can be read one after another with the same
// pointer. There must be at least one digit after the optional sign.
bool parseSigned(const char** p, const char* end, int32_t* out) {
    const char* s = *p;
    while (s < end && (*s == ' ' || *s == '\t')) s++;
    bool negative = false;
    if (s < end && (*s == '-' || *s == '+')) negative = *s++ == '-';
    if (s >= end || *s < '0' || *s > '9') return false;
    int64_t value = 0;
    while (s < end && *s >= '0' && *s <= '9') {
        value = value * 10 + (*s++ - '0');
        // One more than INT32_MAX is let through here because "-2147483648" needs it. The range
        // check after the sign is applied refuses the same digits without a minus. Stopping early
        // also keeps the 64-bit value from overflowing on a long run of digits.
        if (value > (int64_t)INT32_MAX + 1) return false;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    *out = (int32_t)value;
    *p = s;
    return true;
}

// Takes no sign. A number too long for the type stops growing at a huge value instead of wrapping
// to a small one, so the caller's comparison with the bytes left still rejects it.
bool parseLength(const char** p, const char* end, uint64_t* out) {
    const char* s = *p;
    while (s < end && (*s == ' ' || *s == '\t')) s++;
    if (s >= end || *s < '0' || *s > '9') return false;
    uint64_t value = 0;
    while (s < end && *s >= '0' && *s <= '9') {
        // Anything this long cannot fit the file; the check after says so.
        if (value < (UINT64_MAX - 9) / 10) value = value * 10 + (uint64_t)(*s - '0');
        s++;
    }
    *out = value;
    *p = s;
    return true;
}

// The whole line must be the number: "7" matches key 7, while "7 " or an empty line does not. A
// file that names another user is therefore refused even when it lies under this user's path.
bool userLineMatches(const char* line, size_t length, int32_t key) {
    const char* p = line;
    const char* end = line + length;
    bool negative = p < end && *p == '-';
    if (negative) p++;
    if (p >= end) return false;
    int64_t value = 0;
    for (; p < end; p++) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > (int64_t)INT32_MAX + 1) return false;
    }
    return (negative ? -value : value) == key;
}

// Counts the bytes that are not UTF-8 continuation bytes: "aä" is three bytes, 61 C3 A4, and gives
// 2.
int32_t countCodePoints(const char* text, size_t length) {
    int32_t n = 0;
    for (size_t i = 0; i < length; i++)
        if (((unsigned char)text[i] & 0xC0) != 0x80) n++;
    return n;
}

// There is no bound here. The caller must have checked that length is below the size of the field,
// since the closing NUL takes one byte more.
void copyCounted(char* out, const char* data, size_t length) {
    memcpy(out, data, length);
    out[length] = 0;
}

}  // namespace

void forumDraftsSetFaultHook(int (*hook)(const char*)) { g_fault = hook; }

int forumTextBlank(const char* text) {
    if (!text) return 1;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++)
        if (!isBlankByte(*p)) return 0;
    return 1;
}

// The old string is freed first, so text must not point into editor->text. Once a model exists it
// holds the text; until then a plain string does, with null standing for empty. Returns 0 only
// when the copy fails, and the editor is then empty.
int forumEditorSet(ForumEditor* editor, const char* text) {
    free(editor->text);
    editor->text = nullptr;
    editor->made = 1;
    if (!text) text = "";
    if (editor->model) {
        editSetText(editor->model, text, (uint32_t)strlen(text));
        return 1;
    }
    if (!text[0]) return 1;
    editor->text = copyBytes(text, strlen(text));
    return editor->text != nullptr;
}

// The caller owns and frees the result. An editor without text gives an empty string, so null can
// be told apart as a failure.
char* forumEditorCopy(const ForumEditor* editor) {
    if (editor->model) return editCopyText(editor->model, nullptr);
    const char* text = editor->text ? editor->text : "";
    return copyBytes(text, strlen(text));
}

// The model is made on first use. A text set earlier, for instance from a draft, is moved into it
// and the plain string is dropped, so there are not two versions to keep in step. If creation
// fails, the string stays.
EditModel* forumEditorModel(ForumEditor* editor, UiFont* font) {
    if (editor->model) return editor->model;
    editor->model = editCreate(font);
    if (!editor->model) return nullptr;
    editor->made = 1;
    if (editor->text) editSetText(editor->model, editor->text, (uint32_t)strlen(editor->text));
    free(editor->text);
    editor->text = nullptr;
    return editor->model;
}

void forumEditorFree(ForumEditor* editor) {
    free(editor->text);
    editDestroy(editor->model);
    memset(editor, 0, sizeof *editor);
}

int32_t forumCodePoints(const char* text) { return text ? countCodePoints(text, strlen(text)) : 0; }

void forumDraftRemove(ForumState* forum, int32_t index) { dropDraft(forum, index); }

// Empties the form but leaves the request slot and the open flags alone, so it can run while the
// reply to a new topic is still being handled.
void forumTopicClear(ForumState* forum) {
    ForumNewTopic* t = &forum->topic;
    t->title[0] = 0;
    t->gameId = 0;
    t->feedback = 0;
    free(t->text);
    t->text = nullptr;
    t->textLength = 0;
    t->error[0] = 0;
    if (t->editor.made) forumEditorSet(&t->editor, "");
}

// Gives 0 when logged out, the id when it is at least 1, and -1 for a login without a usable id.
// Since 0 turns saving off, -1 still gets a drafts file of its own.
int32_t forumUserKey(const Account* account) {
    if (!account || !account->loggedIn) return 0;
    return account->userId >= 1 ? account->userId : -1;
}

int forumDraftsPathFor(int32_t userKey, char out[FORUM_DRAFTS_PATH_MAX]) {
    char config[FORUM_DRAFTS_PATH_MAX];
    configDir(config, sizeof config);
    int n = snprintf(out, FORUM_DRAFTS_PATH_MAX, "%s/vnt-ruvva/drafts-%d", config, (int)userKey);
    // A cut path could name another user's file.
    if (n < 0 || (size_t)n >= FORUM_DRAFTS_PATH_MAX) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

// Moves the open composer's text into a draft slot and closes the composer. When the copy fails
// nothing changes, so a later call can try again.
void forumDraftKeep(ForumState* forum) {
    ForumComposer* c = &forum->composer;
    if (!c->thread || !c->editor.made) return;
    char* text = forumEditorCopy(&c->editor);
    if (!text) return;  // out of memory: the composer keeps its text
    // The old draft of this thread goes even if the new text is blank. Emptying the composer is
    // thus how a draft is deleted, and a thread has at most one slot.
    for (int32_t i = 0; i < forum->draftCount; i++) {
        if (forum->drafts[i].thread == c->thread) {
            dropDraft(forum, i);
            break;
        }
    }
    if (!forumTextBlank(text)) {
        // When the table is full, the draft in slot 0 gives way to the new one.
        if (forum->draftCount == FORUM_DRAFTS_MAX) dropDraft(forum, 0);
        ForumDraft* d = &forum->drafts[forum->draftCount++];
        memset(d, 0, sizeof *d);
        d->thread = c->thread;
        d->replyTo = c->replyTo;
        strCopy(d->replyAuthor, c->replyAuthor, sizeof d->replyAuthor);
        // The title comes from the open thread view, so this must run before that view is reset
        // for another thread.
        strCopy(d->title, loadedTitle(forum, c->thread), sizeof d->title);
        d->text = text;
        // The slot owns the string now. Clearing the local pointer makes the free below a no-op,
        // while a blank text is still released there.
        text = nullptr;
    }
    free(text);
    forumEditorSet(&c->editor, "");
    c->thread = 0;
    c->replyTo = 0;
    c->replyAuthor[0] = 0;
    c->textLength = 0;
}

// The composer is not touched, so a caller that changes user must call forumDraftKeep first; that
// moves the composer's text into a slot, which is then cleared with the others.
void forumDraftsClear(ForumState* forum) {
    while (forum->draftCount > 0) dropDraft(forum, forum->draftCount - 1);
    forumTopicClear(forum);
}

// Null has two meanings that empty tells apart: with *empty 1 there is nothing to store, with
// *empty 0 memory ran out. A caller must look at *empty before it treats null as a failure.
char* forumDraftsBuild(ForumState* forum, size_t* length, int* empty) {
    *length = 0;
    *empty = 0;
    // The texts as the editors hold them now; a kept text that the form has
    // not taken yet wins over its editor.
    const ForumNewTopic* t = &forum->topic;
    char* topicText = !t->text && t->editor.made ? forumEditorCopy(&t->editor)
                                                 : copyBytes(t->text ? t->text : "", t->text ? strlen(t->text) : 0);
    char* composerText = forum->composer.thread && forum->composer.editor.made ? forumEditorCopy(&forum->composer.editor)
                                                                               : nullptr;
    // A null composer text is normal when no composer is open. It is a failure only when one was
    // open and could not be copied, and then a file without that reply must not be built.
    bool composerMissing = forum->composer.thread && forum->composer.editor.made && !composerText;
    if (!topicText || composerMissing) {
        free(topicText);
        free(composerText);
        return nullptr;  // out of memory: the file is left alone
    }
    Builder measure = {nullptr, 0};
    bool tooBig = false;
    int records = buildPass(forum, topicText, composerText, &measure, &tooBig);
    // The warning is logged when the state turns to too big, not again at each save while it
    // lasts.
    if (tooBig && !forum->draftsTooBig)
        LOGF(LOG_WARN, "forum: a draft does not fit the drafts file of %" PRIu64 " bytes and is kept in memory only",
             FORUM_DRAFTS_FILE_MAX);
    forum->draftsTooBig = tooBig;
    *empty = records == 0;
    char* out = nullptr;
    if (records > 0 && !fault("alloc")) {
        // The extra byte is for a closing NUL, which is not part of the reported length and does
        // not reach the file.
        Builder b = {(char*)malloc(measure.length + 1), 0};
        if (b.data) {
            buildPass(forum, topicText, composerText, &b, &tooBig);
            b.data[b.length] = 0;
            *length = b.length;
            out = b.data;
        }
    }
    free(topicText);
    free(composerText);
    return out;
}

void forumDraftsSave(ForumState* forum) {
    if (forum->draftsUser == 0 || !forum->draftsPath[0]) return;
    size_t length = 0;
    int empty = 0;
    char* bytes = forumDraftsBuild(forum, &length, &empty);
    if (empty) {
        // Only a file that was written or successfully loaded for this user is removed. One that
        // the parser refused stays on disk as long as there is nothing to store.
        if (forum->draftsFileKnown) {
            if (unlink(forum->draftsPath) != 0 && errno != ENOENT)
                LOGF(LOG_WARN, "forum: cannot remove %s: %s", forum->draftsPath, strerror(errno));
            forum->draftsFileKnown = 0;
        }
        forgetSaved(forum);
        return;
    }
    if (!bytes) return;  // out of memory: the next save tries again
    // Identical bytes mean the file is current, so an idle user causes no disk writes.
    if (forum->savedBytes && forum->savedLength == length && memcmp(forum->savedBytes, bytes, length) == 0) {
        free(bytes);
        return;
    }
    // On success the built bytes become the reference for the next comparison. On failure the old
    // reference stays, so the next save sees a difference and tries again.
    if (writePrivateAtomic(forum->draftsPath, bytes, length)) {
        forgetSaved(forum);
        forum->savedBytes = bytes;
        forum->savedLength = length;
        forum->draftsFileKnown = 1;
    } else {
        free(bytes);
    }
}

// Returns 0 only when the magic or user line is refused, before anything is changed. Damage
// further on ends the loop but keeps the records read so far, and the result is still 1.
int forumDraftsParse(ForumState* forum, const char* data, size_t length) {
    if (!data || length > FORUM_DRAFTS_FILE_MAX) return 0;
    size_t pos = 0;
    const char* line;
    size_t lineLength;
    bool ended;
    if (length == 0 || !takeLine(data, length, &pos, &line, &lineLength, &ended)) return 0;
    if (lineLength != strlen(DRAFTS_MAGIC) || memcmp(line, DRAFTS_MAGIC, lineLength) != 0) return 0;
    if (pos >= length || !takeLine(data, length, &pos, &line, &lineLength, &ended)) return 0;
    if (!userLineMatches(line, lineLength, forum->draftsUser)) return 0;

    while (pos < length) {
        if (!takeLine(data, length, &pos, &line, &lineLength, &ended) || !ended || lineLength == 0) break;
        const char* p = line + 1;
        const char* end = line + lineLength;
        uint64_t left = length - pos;
        const char* body = data + pos;
        uint64_t used = 0;
        if (line[0] == 'T') {
            int32_t gameId;
            uint64_t titleLength, textLength;
            if (!parseSigned(&p, end, &gameId) || !parseLength(&p, end, &titleLength) ||
                !parseLength(&p, end, &textLength))
                break;
            // The second test subtracts instead of adding the two lengths, which could wrap. With
            // 100 bytes left and a title of 30, the text may take up to 70.
            if (titleLength > left || textLength > left - titleLength) break;
            // An overlong title drops this record only. The position still moves past its bytes,
            // so the next header is found.
            if (titleLength < FORUM_TITLE_MAX) {
                char* text = copyBytes(body + titleLength, (size_t)textLength);
                if (text) {
                    ForumNewTopic* t = &forum->topic;
                    copyCounted(t->title, body, (size_t)titleLength);
                    t->feedback = gameId < 0;
                    t->gameId = gameId < 0 ? 0 : gameId;
                    free(t->text);
                    t->text = text;
                    t->textLength = countCodePoints(text, (size_t)textLength);
                }
            }
            used = titleLength + textLength;
        } else if (line[0] == 'R') {
            int32_t thread, replyTo;
            uint64_t authorLength, titleLength, textLength;
            if (!parseSigned(&p, end, &thread) || !parseSigned(&p, end, &replyTo) ||
                !parseLength(&p, end, &authorLength) || !parseLength(&p, end, &titleLength) ||
                !parseLength(&p, end, &textLength))
                break;
            if (authorLength > left || titleLength > left - authorLength ||
                textLength > left - authorLength - titleLength)
                break;
            bool take = thread > 0 && authorLength < FORUM_AUTHOR_MAX && titleLength < FORUM_TITLE_MAX &&
                        forum->draftCount < FORUM_DRAFTS_MAX;
            for (int32_t i = 0; take && i < forum->draftCount; i++)
                if (forum->drafts[i].thread == thread) take = false;
            // A record that is not taken, because its thread is a duplicate, a field is too long
            // or the table is full, is stepped over and later records are still read.
            if (take) {
                char* text = copyBytes(body + authorLength + titleLength, (size_t)textLength);
                if (text) {
                    ForumDraft* d = &forum->drafts[forum->draftCount++];
                    memset(d, 0, sizeof *d);
                    d->thread = thread;
                    d->replyTo = replyTo;
                    copyCounted(d->replyAuthor, body, (size_t)authorLength);
                    copyCounted(d->title, body + authorLength, (size_t)titleLength);
                    d->text = text;
                }
            }
            used = authorLength + titleLength + textLength;
        } else {
            break;
        }
        // Behind the counted bytes and the byte that closes the record.
        uint64_t next = used + 1;
        pos = next >= left ? length : pos + (size_t)next;
    }
    return 1;
}

void forumDraftsLoad(ForumState* forum) {
    if (!forum->draftsPath[0]) return;
    int fd = open(forum->draftsPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    char* data = nullptr;
    size_t length = 0;
    // Anything but a regular file of acceptable size is passed over, so a directory or device
    // under this name is not read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && (uint64_t)st.st_size <= FORUM_DRAFTS_FILE_MAX &&
        !fault("alloc")) {
        // One byte more than the limit tells a file that grew meanwhile.
        size_t room = (size_t)FORUM_DRAFTS_FILE_MAX + 1;
        size_t want = (size_t)st.st_size + 1 < room ? (size_t)st.st_size + 1 : room;
        data = (char*)malloc(want);
        while (data && length < want) {
            ssize_t n = read(fd, data + length, want - length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            length += (size_t)n;
        }
    }
    close(fd);
    if (!data) return;
    // The raw bytes are kept for comparison, so the first save after a load writes nothing if the
    // drafts are unchanged.
    if (forumDraftsParse(forum, data, length)) {
        forgetSaved(forum);
        forum->savedBytes = data;
        forum->savedLength = length;
        forum->draftsFileKnown = 1;
    } else {
        free(data);
    }
}

void forumDraftsStep(ForumState* forum, const Account* account) {
    int32_t key = forumUserKey(account);
    uint64_t now = clockNowNs();
    if (key != forum->draftsUser) {
        // The order matters: the composer's text must reach a slot before the save, and the save
        // must run while draftsUser and draftsPath still name the old user. Only then may the
        // state be emptied for the new one.
        forumDraftKeep(forum);
        forumDraftsSave(forum);
        forumDraftsClear(forum);
        forgetSaved(forum);
        forum->draftsFileKnown = 0;
        forum->draftsTooBig = 0;
        forum->draftsUser = key;
        forum->draftsPath[0] = 0;
        if (key != 0) {
            char config[FORUM_DRAFTS_PATH_MAX];
            configDir(config, sizeof config);
            char folder[FORUM_DRAFTS_PATH_MAX + 16];
            snprintf(folder, sizeof folder, "%s/vnt-ruvva", config);
            dirMakeAll(folder);
            if (forumDraftsPathFor(key, forum->draftsPath)) forumDraftsLoad(forum);
            else LOGF(LOG_WARN, "forum: the drafts path is too long; drafts are not saved");
        }
        forum->lastSaveNs = now;
        return;
    }
    if (key == 0) return;
    int32_t seconds = g_prefs.draftSeconds < 1 ? 1 : g_prefs.draftSeconds;
    if (now - forum->lastSaveNs >= (uint64_t)seconds * 1000000000ull) {
        // The clock restarts before the save, so a failed write is tried again after a full
        // interval, not at every step.
        forum->lastSaveNs = now;
        forumDraftsSave(forum);
    }
}
