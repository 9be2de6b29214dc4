// The self-update check and download. Nothing downloaded is written beside
// the running file before the manifest's signature and the file's size and
// SHA-256 have passed; the running file itself is only ever replaced by the
// helper, after the launcher has ended.
#include "update/update.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "app/http_curl.h"
#include "base/config.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/files.h"
#include "core/string_util.h"
#include "base/folders.h"
#include "base/hash.h"
#include "base/json.h"
#include "base/text.h"
#include "base/build_version.h"

// Drives the update as a state machine over one global record. updateInit zeroes that record and
// sets its addresses, key and notes, so it has to run first. updateStart then opens two requests,
// and updateManifestDone polls them, verifies the signature before parsing and ends in an offer or
// in nothing. updateBeginInstall and updateDownloadDone fetch the file, check it and stage it with
// a helper copy beside the running one. updateLaunch starts that copy and updateSignalHelper
// writes its go marker at shutdown. The steps after the check return at once when the state is not
// theirs, so they can be called repeatedly.
extern char** environ;

// Static storage starts zeroed, so the state reads UPDATE_NOT_STARTED and the three transfer
// pointers are null even before updateInit.
static UpdateState g_update;
// Set once the helper has been spawned. It keeps updateLaunch from starting a second one and lets
// updateSignalHelper write its marker.
static int g_helperStarted;

UpdateState* updateState() { return &g_update; }

int updateHelperStarted() { return g_helperStarted; }

// ---- pieces ----

static int isBlank(char c) { return c == ' ' || c == '\t'; }

// The outputs are written after the whole text has passed, so a failed parse leaves the caller's
// numbers as they were. updateManifestDone relies on this for its 0.0.0 default. "v1.20.3-beta"
// gives 1, 20 and 3.
int versionParse(const char* text, uint32_t* major, uint32_t* minor, uint32_t* patch) {
    if (!text) return 0;
    const char* p = text;
    while (isBlank(*p)) p++;
    if (*p == 'v' || *p == 'V') p++;
    uint32_t numbers[3];
    for (int i = 0; i < 3; i++) {
        if (i > 0) {
            if (*p != '.') return 0;
            p++;
        }
        if (*p < '0' || *p > '9') return 0;
        uint32_t value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (uint32_t)(*p - '0');
            // Testing after each digit keeps the value at or below 1,000,000 before the next
            // multiplication, so value * 10 + 9 reaches at most 10,000,009 and cannot wrap 32
            // bits.
            if (value > UPDATE_VERSION_NUMBER_MAX) return 0;
            p++;
        }
        numbers[i] = value;
    }
    // What follows an accepted end character is not read: "1.2.3-rc1" compares equal to "1.2.3". A
    // fourth number fails, because '.' is not an accepted end.
    char end = *p;
    if (end != 0 && end != ' ' && end != '\t' && end != '\r' && end != '\n' && end != '+' && end != '-') return 0;
    if (major) *major = numbers[0];
    if (minor) *minor = numbers[1];
    if (patch) *patch = numbers[2];
    return 1;
}

// The first number that differs decides, compared as a number: 1.9.0 is older than 1.10.0 because
// 9 is less than 10.
int versionCompare(const uint32_t a[3], const uint32_t b[3]) {
    for (int i = 0; i < 3; i++) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// The size is bounded before the doubling, so the sum below cannot wrap to a small number and
// pass. A file of 100,000,000 bytes needs 200,000,000 + 134,217,728 = 334,217,728 bytes.
int updateSpaceEnough(uint64_t available, uint64_t size) {
    // Two copies (the new file and the helper) beside the running one.
    if (size > (UINT64_MAX - UPDATE_SPACE_MARGIN) / 2) return 0;
    return available >= 2 * size + UPDATE_SPACE_MARGIN;
}

// A value without a text of its own, UPDATE_REASON_NONE included, gives an empty string rather
// than null.
const char* updateReasonText(int reason) {
    switch (reason) {
    case UPDATE_REASON_NOT_INSTALLED: return uiText(412);
    case UPDATE_REASON_UNWRITABLE: return uiText(409);
    case UPDATE_REASON_SPACE: return uiText(410);
    case UPDATE_REASON_NO_FILE: return uiText(411);
    default: return "";
    }
}

// The size must be at least 1, or size - 1 would wrap. A 40-byte text in a 32-byte field keeps its
// first 31 bytes and gets a NUL.
static void copyCut(char* out, size_t size, const char* text) {
    size_t length = strlen(text);
    if (length >= size) length = size - 1;
    memcpy(out, text, length);
    out[length] = 0;
}

// Upper-case digits are refused because digestHex writes lower case and updateDownloadDone
// compares the two with strcmp.
static int digestValid(const char* text) {
    size_t i = 0;
    for (; text[i]; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
        // Index 64 is reached by a 65th digit, so an overlong text stops here. The fixed-length
        // copy in updateManifestParse depends on exactly 64 digits.
        if (i >= UPDATE_DIGEST_HEX) return 0;
    }
    return i == UPDATE_DIGEST_HEX;
}

// The target must hold UPDATE_NOTE_MAX bytes.
static void noteTake(char* out, const char* text) {
    size_t length = strlen(text);
    if (length >= UPDATE_NOTE_MAX) {
        // A cut never leaves half a character behind: it moves back to the
        // lead byte of a character it would split. A character has at most
        // three continuation bytes; a longer run is no text, cut where it is.
        length = UPDATE_NOTE_MAX - 1;
        // The byte at the cut is examined first. If a three-byte character starts at 218, byte 219
        // is a continuation, back becomes 1, byte 218 is the lead and the length drops to 218. If
        // byte 219 starts a character, back stays 0 and the cut is already on a boundary.
        size_t back = 0;
        while (back < 3 && ((unsigned char)text[length - back] & 0xC0) == 0x80) back++;
        if (back > 0 && ((unsigned char)text[length - back] & 0xC0) == 0xC0) length -= back;
    }
    for (size_t i = 0; i < length; i++) {
        // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative,
        // fall below 33 and turn into spaces. Tabs, line breaks and other control bytes do become
        // spaces, so a note stays on one line.
        unsigned char c = (unsigned char)text[i];
        out[i] = c < 33 ? ' ' : (char)c;
    }
    out[length] = 0;
}

// The offer fields are cleared before anything can fail, so a refused manifest leaves nothing of
// an earlier offer. What is kept is copied into the record, which therefore holds no pointer into
// the arena once that is freed. The caller must have verified the signature already; nothing here
// checks it.
int updateManifestParse(UpdateState* s, const char* text, size_t length) {
    s->offered[0] = 0;
    memset(s->offeredNumbers, 0, sizeof s->offeredNumbers);
    s->noteCount = 0;
    s->hasFile = 0;
    s->fileName[0] = 0;
    s->fileSize = 0;
    s->fileDigest[0] = 0;
    if (!text || length == 0) return 0;
    Arena* arena = arenaCreate(UPDATE_MANIFEST_ARENA);
    if (!arena) return 0;
    char error[JSON_ERROR_MAX];
    JsonValue* root = jsonParse(arena, text, length, error);
    JsonValue* version = jsonMember(root, "version");
    // The version is the one member that must be there. Without notes or files the parse still
    // succeeds, with noteCount or hasFile left at 0.
    if (!version || version->type != JSON_STRING ||
        !versionParse(version->text, &s->offeredNumbers[0], &s->offeredNumbers[1], &s->offeredNumbers[2])) {
        arenaFree(arena);
        return 0;
    }
    copyCut(s->offered, sizeof s->offered, version->text);

    JsonValue* notes = jsonMember(root, "notes");
    if (notes && notes->type == JSON_ARRAY) {
        // The loop index counts entries and noteCount the ones kept, so an empty or non-string
        // entry does not use up a slot: twelve entries with two empty ones still give ten notes.
        for (uint32_t i = 0; i < notes->count && s->noteCount < UPDATE_NOTES; i++) {
            JsonValue* note = notes->values[i];
            if (note->type != JSON_STRING || !note->text[0]) continue;
            noteTake(s->notes[s->noteCount++], note->text);
        }
    }

    // Only the first entry with our file name counts, valid or not.
    JsonValue* files = jsonMember(root, "files");
    if (files && files->type == JSON_ARRAY) {
        for (uint32_t i = 0; i < files->count; i++) {
            JsonValue* entry = files->values[i];
            if (strcmp(jsonMemberText(entry, "name"), UPDATE_SYSTEM_FILE) != 0) continue;
            int32_t size = jsonMemberInt(entry, "size");
            const char* digest = jsonMemberText(entry, "sha256");
            // A size below 1 or a malformed digest leaves hasFile at 0, which updateManifestDone
            // turns into UPDATE_REASON_NO_FILE.
            if (size >= 1 && digestValid(digest)) {
                s->hasFile = 1;
                copyCut(s->fileName, sizeof s->fileName, UPDATE_SYSTEM_FILE);
                s->fileSize = (uint64_t)size;
                // The extra byte is the NUL; digestValid has just shown that it stands right after
                // the 64 digits.
                memcpy(s->fileDigest, digest, UPDATE_DIGEST_HEX + 1);
            }
            break;
        }
    }
    arenaFree(arena);
    return 1;
}

// Takes exactly 64 hex digits, two for a byte: "1f" gives 1 << 4 | 15 = 31. A bad digit midway
// leaves the output partly filled, so the key may be used only when keyValid is set.
static int keyFromHex(const char* text, uint8_t out[UPDATE_KEY_BYTES]) {
    if (!text || strlen(text) != UPDATE_KEY_BYTES * 2) return 0;
    for (size_t i = 0; i < UPDATE_KEY_BYTES; i++) {
        int high = hexDigitValue(text[2 * i]), low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return 0;
        out[i] = (uint8_t)(high << 4 | low);
    }
    return 1;
}

// The signature covers the body byte for byte as received, so it has to be checked on the raw
// reply. The verify call takes no signature length: the caller must have made sure of 64 bytes.
static int signatureValid(const UpdateState* s, const char* body, size_t length, const char* signature) {
    if (!s->keyValid) return 0;
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure and a repeated check can call it again.
    if (sodium_init() < 0) return 0;
    return crypto_sign_verify_detached((const unsigned char*)signature, (const unsigned char*)body, length,
                                       s->key) == 0;
}

// The reason is copied into the record, so a caller may pass a local buffer. Transfers are not
// touched here; callers let them go themselves.
static void fail(UpdateState* s, int state, const char* reason) {
    copyCut(s->reasonText, sizeof s->reasonText, reason);
    LOGF(LOG_WARN, "update: %s", s->reasonText);
    s->state = state;
}

// The pointers are cleared because updateStart takes a non-null one as a check still in flight and
// would refuse to begin another.
static void releaseCheck(UpdateState* s) {
    httpRelease(s->manifest);
    httpRelease(s->signature);
    s->manifest = nullptr;
    s->signature = nullptr;
}

static void releaseDownload(UpdateState* s) {
    httpRelease(s->download);
    s->download = nullptr;
}

// ---- start-up ----

void updateInit() {
    UpdateState* s = &g_update;
    // Transfers go before the memset, which would otherwise wipe the only pointers to them.
    releaseCheck(s);
    releaseDownload(s);
    memset(s, 0, sizeof *s);
    g_helperStarted = 0;

    const char* origin = configFilesOrigin();
    // Trailing slashes are dropped because UPDATE_BASE_PATH starts with one. An origin that is
    // empty or nothing but slashes ends at length 0 and so gives an empty base, with which
    // updateStart sends no request.
    size_t length = strlen(origin);
    while (length > 0 && origin[length - 1] == '/') length--;
    int n = snprintf(s->base, sizeof s->base, "%.*s%s", (int)length, origin, UPDATE_BASE_PATH);
    // A cut address would name another folder: no check at all instead.
    if (n < 0 || (size_t)n >= sizeof s->base || length == 0) s->base[0] = 0;
    // A bad key does not stop the requests; signatureValid then refuses whatever manifest arrives.
    s->keyValid = keyFromHex(configReleaseKey(), s->key);

    char data[FOLDER_PATH_MAX];
    dataDir(data);
    snprintf(s->folder, sizeof s->folder, "%s/update", data);
    dirMakeAll(s->folder);
    // Sets owner-only access also on a folder that existed before with a wider mode. The notes and
    // the hand-over markers live in it.
    chmod(s->folder, 0700);
    snprintf(s->failedNote, sizeof s->failedNote, "%s/failed", s->folder);

    if (access(s->failedNote, R_OK) == 0) {
        size_t noteLength = 0;
        char* note = fileReadAll(s->failedNote, &noteLength);
        if (note) {
            // Takes the first line, at most 31 bytes, which leaves room for the NUL in
            // failedVersion.
            size_t take = noteLength < UPDATE_VERSION_MAX - 1 ? noteLength : UPDATE_VERSION_MAX - 1;
            size_t i = 0;
            for (; i < take && note[i] && note[i] != '\n' && note[i] != '\r'; i++) s->failedVersion[i] = note[i];
            s->failedVersion[i] = 0;
            s->previousFailure = s->failedVersion[0] != 0;
            free(note);
        }
        // The note is used once: the failed version is held back for this run, and a later start
        // without a new note may offer it again.
        remove(s->failedNote);
        if (s->previousFailure)
            LOGF(LOG_WARN, "update: the previous update to %s failed and was rolled back", s->failedVersion);
    }
    // The highest release a signed manifest ever offered: an older manifest
    // replayed later must not hold the user back from it.
    snprintf(s->acceptedNote, sizeof s->acceptedNote, "%s/%s", s->folder, UPDATE_ACCEPTED_NOTE);
    char* accepted = fileReadAll(s->acceptedNote, nullptr);
    if (accepted) {
        // A note that does not parse counts as no note, so no lower bound applies until
        // keepAccepted writes one.
        s->hasAccepted = versionParse(accepted, &s->accepted[0], &s->accepted[1], &s->accepted[2]);
        free(accepted);
    }
    LOGF(LOG_INFO, "update: checking %s", s->base);
}

void updateStart() {
    UpdateState* s = &g_update;
    if (s->manifest || s->signature) return;
    // Milliseconds in the query make the address differ from one check to the next, so a cache
    // keyed by the full address does not answer with an older reply.
    unsigned long long t = (unsigned long long)(clockNowNs() / 1000000ull);
    char manifestUrl[UPDATE_URL_MAX], signatureUrl[UPDATE_URL_MAX];
    int a = snprintf(manifestUrl, sizeof manifestUrl, "%srelease.json?t=%llu", s->base, t);
    int b = snprintf(signatureUrl, sizeof signatureUrl, "%srelease.json.sig?t=%llu", s->base, t);
    // snprintf returns the length it wanted, so a result of 512 or more means the address was cut.
    bool fits = s->base[0] && a > 0 && (size_t)a < sizeof manifestUrl && b > 0 && (size_t)b < sizeof signatureUrl;
    if (fits) {
        HttpRequest request = {};
        request.method = HTTP_GET;
        request.timeoutSeconds = UPDATE_CHECK_SECONDS;
        request.noRedirect = 1;
        request.url = manifestUrl;
        request.replyLimit = UPDATE_MANIFEST_LIMIT;
        s->manifest = httpRequest(&request);
        // The same request is used again; only the address and the reply limit differ for the
        // signature.
        request.url = signatureUrl;
        request.replyLimit = UPDATE_SIGNATURE_LIMIT;
        s->signature = httpRequest(&request);
    }
    // Neither reply is of use alone, so if one request fails to start, the other is let go as
    // well.
    if (s->manifest && s->signature) {
        s->state = UPDATE_CHECKING;
        return;
    }
    releaseCheck(s);
    fail(s, UPDATE_NOTHING, "the request could not start");
}

// ---- the manifest ----

// APPIMAGE is handed down to everything a release starts, this build too
// when some other release's program starts it: it names our own file only
// while this program runs from inside that release's image (APPDIR).
static int runningFromImage() {
    const char* appDir = getenv("APPDIR");
    if (!appDir || !appDir[0]) return 0;
    char root[PATH_MAX], exe[PATH_MAX];
    // Both paths are resolved first, so a symbolic link in either one cannot spoil the prefix
    // comparison.
    if (!realpath(appDir, root) || !realpath("/proc/self/exe", exe)) return 0;
    size_t length = strlen(root);
    if (length <= 1) return 0;  // an image's root is never "/"
    // The slash test keeps a longer sibling name out: with the root "/tmp/ab", the program
    // "/tmp/abc/run" shares the prefix but has 'c' where the slash must be.
    return strncmp(exe, root, length) == 0 && exe[length] == '/';
}

// Runs after updateManifestParse, since the space test needs fileSize. The paths are filled in
// before the write and space tests, so they are set even when one of those fails. The reason has a
// meaning only when 0 is returned.
int updateProbe() {
    UpdateState* s = &g_update;
    const char* appimage = getenv("APPIMAGE");
    if (!appimage || !appimage[0] || !runningFromImage()) {
        s->reason = UPDATE_REASON_NOT_INSTALLED;
        return 0;
    }
    char path[UPDATE_RUNNING_PATH_MAX];
    int n;
    // A relative APPIMAGE is resolved against the current folder at the time of this call.
    if (appimage[0] == '/') {
        n = snprintf(path, sizeof path, "%s", appimage);
    } else {
        char cwd[1024];
        if (!getcwd(cwd, sizeof cwd)) {
            s->reason = UPDATE_REASON_NOT_INSTALLED;
            return 0;
        }
        n = snprintf(path, sizeof path, "%s/%s", cwd, appimage);
    }
    // A cut path could name some other file, which the helper would replace.
    if (n < 0 || (size_t)n >= sizeof path) {
        s->reason = UPDATE_REASON_NOT_INSTALLED;
        return 0;
    }
    for (char* p = path; *p; p++)
        if (*p == '\\') *p = '/';
    const char* slash = strrchr(path, '/');
    // A file directly under "/" is refused too, as its folder text would come out empty.
    if (access(path, R_OK) != 0 || !slash || slash == path) {
        s->reason = UPDATE_REASON_NOT_INSTALLED;
        return 0;
    }
    memcpy(s->running, path, strlen(path) + 1);
    // The folder is the text before the last slash: for "/opt/apps/P" the slash is at index 9,
    // which leaves "/opt/apps".
    size_t folderLength = (size_t)(slash - path);
    memcpy(s->runningFolder, path, folderLength);
    s->runningFolder[folderLength] = 0;

    s->installKind = 1;
    // The running path has at most 1,199 bytes, so even with ".helper" it comes to 1,206 and fits
    // these 1,300-byte fields uncut.
    snprintf(s->newPath, sizeof s->newPath, "%s.new", s->running);
    snprintf(s->helperPath, sizeof s->helperPath, "%s.helper", s->running);
    snprintf(s->helperStart, sizeof s->helperStart, "%s", s->helperPath);
    snprintf(s->oldPath, sizeof s->oldPath, "%s.old", s->running);
    snprintf(s->program, sizeof s->program, "%s", s->running);

    // The new file and the helper are created in this folder, so its permission counts, not that
    // of the running file. Creating a probe file shows that a file can really be made there, which
    // access alone does not.
    char probe[UPDATE_PATH_MAX];
    snprintf(probe, sizeof probe, "%s/.vnt-update-probe", s->runningFolder);
    FILE* file = access(s->runningFolder, W_OK) == 0 ? fopen(probe, "wb") : nullptr;
    if (!file) {
        s->reason = UPDATE_REASON_UNWRITABLE;
        return 0;
    }
    fclose(file);
    remove(probe);

    struct statvfs fs;
    // If statvfs fails, the space stays 0 and the test below refuses. f_bavail counts the blocks
    // open to ordinary users: 100,000 blocks of 4,096 bytes make 409,600,000.
    uint64_t available = 0;
    if (statvfs(s->runningFolder, &fs) == 0) available = (uint64_t)fs.f_bavail * (uint64_t)fs.f_frsize;
    if (!updateSpaceEnough(available, s->fileSize)) {
        s->reason = UPDATE_REASON_SPACE;
        return 0;
    }
    return 1;
}

// The record is updated before the file, so the new lower bound holds for this run even when the
// write fails; that failure is just logged.
static void keepAccepted(UpdateState* s) {
    memcpy(s->accepted, s->offeredNumbers, sizeof s->accepted);
    s->hasAccepted = 1;
    char text[UPDATE_ACCEPTED_TEXT];
    // The longest text, three times 1000000 with two dots, is 23 characters and fits the 32 bytes,
    // so the length passed on is never past the buffer.
    int length = snprintf(text, sizeof text, "%u.%u.%u", s->accepted[0], s->accepted[1], s->accepted[2]);
    if (!fileWriteAtomicPrivate(s->acceptedNote, text, (size_t)length))
        LOGF(LOG_WARN, "update: cannot write %s: %s", s->acceptedNote, strerror(errno));
}

void updateManifestDone() {
    UpdateState* s = &g_update;
    if (s->state != UPDATE_CHECKING) return;
    int manifestStatus = 0, signatureStatus = 0;
    const char *manifest = nullptr, *signature = nullptr;
    size_t manifestLength = 0, signatureLength = 0;
    // Until both replies are complete this returns with the state unchanged, and the next call
    // polls both again, including one that had already finished.
    if (!httpPoll(s->manifest, &manifestStatus, &manifest, &manifestLength)) return;
    if (!httpPoll(s->signature, &signatureStatus, &signature, &signatureLength)) return;

    if (manifestStatus != 200 || signatureStatus != 200 || !manifest || manifestLength == 0 || !signature ||
        signatureLength != UPDATE_SIGNATURE_BYTES) {
        char reason[UPDATE_REASON_MAX];
        snprintf(reason, sizeof reason, "manifest HTTP %d, signature HTTP %d", manifestStatus, signatureStatus);
        releaseCheck(s);
        fail(s, UPDATE_NOTHING, reason);
        return;
    }
    // Checked before the parse, so the JSON parser sees only bytes that carry a valid signature.
    if (!signatureValid(s, manifest, manifestLength, signature)) {
        releaseCheck(s);
        fail(s, UPDATE_NOTHING, "the manifest signature is invalid");
        return;
    }
    int readable = updateManifestParse(s, manifest, manifestLength);
    // The parse has copied what it needs, so both replies can go here, whether or not the manifest
    // was readable.
    releaseCheck(s);
    if (!readable) {
        fail(s, UPDATE_NOTHING, "the manifest version is not a version");
        return;
    }

    // The numbers come from the whole version text: the stored one may be cut.
    const uint32_t* offered = s->offeredNumbers;
    // Stays 0.0.0 if the build's own version does not parse; any release above that then counts as
    // newer.
    uint32_t current[3] = {0, 0, 0};
    versionParse(kBuildVersion, &current[0], &current[1], &current[2]);
    if (versionCompare(offered, current) <= 0) {
        LOGF(LOG_INFO, "update: this build %s is current against %s", kBuildVersion, s->offered);
        s->state = UPDATE_NOTHING;
        return;
    }
    // With 2.4.0 accepted earlier and this build at 2.2.0, a correctly signed manifest for 2.3.0
    // passes the test above but is refused here.
    if (s->hasAccepted && versionCompare(offered, s->accepted) < 0) {
        char reason[UPDATE_REASON_MAX];
        snprintf(reason, sizeof reason, "the manifest offers %s, older than %u.%u.%u offered before", s->offered,
                 s->accepted[0], s->accepted[1], s->accepted[2]);
        fail(s, UPDATE_NOTHING, reason);
        return;
    }
    // Done before the tests below, so a release raises the bound even if it failed earlier or
    // cannot be installed here.
    if (!s->hasAccepted || versionCompare(offered, s->accepted) > 0) keepAccepted(s);
    // Both texts were cut to 31 bytes, so a longer version still matches its own note.
    if (s->previousFailure && strcmp(s->failedVersion, s->offered) == 0) {
        LOGF(LOG_WARN, "update: %s failed on the previous start; not offered again in this run", s->offered);
        s->state = UPDATE_NOTHING;
        return;
    }
    if (!s->hasFile) {
        s->reason = UPDATE_REASON_NO_FILE;
        s->canInstall = 0;
        LOGF(LOG_WARN, "update: %s has no file for this system", s->offered);
        s->state = UPDATE_OFFER;
        return;
    }
    // A folder that cannot be written or lacks space still leads to an offer, with canInstall at
    // 0, so the reason can be shown. A program not running from its image gets no offer.
    s->canInstall = updateProbe();
    if (s->canInstall) {
        LOGF(LOG_INFO, "update: %s is available, this build is %s", s->offered, kBuildVersion);
        s->state = UPDATE_OFFER;
    } else if (s->reason == UPDATE_REASON_UNWRITABLE || s->reason == UPDATE_REASON_SPACE) {
        LOGF(LOG_WARN, "update: %s cannot be installed here (reason %d)", s->offered, s->reason);
        s->state = UPDATE_OFFER;
    } else {
        LOGF(LOG_INFO, "update: this is not an installed release; %s is not offered", s->offered);
        s->state = UPDATE_NOTHING;
    }
}

// ---- the download ----

void updateBeginInstall() {
    UpdateState* s = &g_update;
    if (s->state != UPDATE_OFFER || !s->canInstall || s->download) return;
    char url[UPDATE_URL_MAX];
    int n = snprintf(url, sizeof url, "%s%s", s->base, s->fileName);
    if (n > 0 && (size_t)n < sizeof url && s->base[0]) {
        HttpRequest request = {};
        request.method = HTTP_GET;
        request.url = url;
        request.timeoutSeconds = UPDATE_DOWNLOAD_SECONDS;
        request.noRedirect = 1;
        request.replyLimit = UPDATE_DOWNLOAD_LIMIT;
        s->download = httpRequest(&request);
    }
    // The pointer is null both when the address did not fit and when the request could not start.
    if (!s->download) {
        fail(s, UPDATE_FAILED, "the download could not start");
        return;
    }
    s->received = 0;
    // The manifest's size serves as the expected total until the transfer reports one of its own.
    s->expected = s->fileSize;
    s->state = UPDATE_DOWNLOADING;
    LOGF(LOG_INFO, "update: downloading %s (%zu bytes)", s->offered, (size_t)s->fileSize);
}

// The high half of a byte comes first, so 0xA7 becomes "a7", in the lower-case form that
// digestValid demands of the manifest.
static void digestHex(const char* body, size_t length, char out[UPDATE_DIGEST_HEX + 1]) {
    Sha256State hash;
    sha256Init(&hash);
    sha256Update(&hash, body, length);
    uint8_t digest[SHA256_DIGEST];
    sha256Final(&hash, digest);
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < SHA256_DIGEST; i++) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[UPDATE_DIGEST_HEX] = 0;
}

// Whatever stands at a name beside the running file goes, a link (dangling
// or not) included, as the link itself: nothing is ever written through it.
static void removeLeftover(const char* path) {
    struct stat info;
    // The path fields are empty until updateProbe fills them, and an empty path is skipped.
    if (path[0] && lstat(path, &info) == 0) pathRemoveTree(path);
}

// The helper copy is made fresh at its name, never through what may have
// appeared there since the leftovers went.
static int helperCopy(const char* source, const char* target) {
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    // O_EXCL makes the open fail if the name exists, even as a link. The copy stays owner-only
    // until it is complete.
    int out = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0) {
        close(in);
        return 0;
    }
    // Static, so 64 KiB stay off the stack; the function must therefore not run on two threads at
    // once.
    static char block[65536];
    int ok = 1;
    while (ok) {
        ssize_t n = read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // A write may take less than it was given: after 40,000 of 65,536 bytes the next round
        // writes the remaining 25,536 from that offset.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, block + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = 0;
            else done += w;
        }
    }
    // fchmod sets the exact mode, which the umask would have narrowed at creation. close can
    // report a late write error, so its result counts too. After a failure the partial copy is
    // left for prepare to remove.
    if (ok && fchmod(out, 0755) != 0) ok = 0;
    if (close(out) != 0) ok = 0;
    close(in);
    return ok;
}

// Returns null on success, else the reason for fail. The size and hash must have been checked
// before. The preparing state lasts for this one call, as updateDownloadDone then sets ready or
// failed.
static const char* prepare(UpdateState* s, const char* body, size_t length) {
    s->state = UPDATE_PREPARING;
    removeLeftover(s->newPath);
    removeLeftover(s->helperPath);
    removeLeftover(s->oldPath);
    if (!fileWrite(s->newPath, body, length) || chmod(s->newPath, 0755) != 0) {
        removeLeftover(s->newPath);
        return "the new file could not be written";
    }
    // The helper is a copy of this same program, so the running file is not the one being executed
    // when it is replaced.
    if (!helperCopy(s->running, s->helperPath)) {
        removeLeftover(s->newPath);
        removeLeftover(s->helperPath);
        return "the helper copy failed";
    }
    return nullptr;
}

void updateDownloadDone() {
    UpdateState* s = &g_update;
    if (s->state != UPDATE_DOWNLOADING) return;
    uint64_t received = 0, total = 0;
    if (httpProgress(s->download, &received, &total)) {
        if (received != s->received) s->received = received;
        // A total of 0 leaves the manifest's size in place as the expected amount.
        if (total != 0) s->expected = total;
    }
    int status = 0;
    const char* body = nullptr;
    size_t length = 0;
    if (!httpPoll(s->download, &status, &body, &length)) return;

    const char* reason = nullptr;
    // The size must match exactly, so a short or overlong reply is refused without being hashed.
    if (status != 200 || !body || (uint64_t)length != s->fileSize) {
        reason = "the package size is wrong";
    } else {
        char digest[UPDATE_DIGEST_HEX + 1];
        digestHex(body, length, digest);
        if (strcmp(digest, s->fileDigest) != 0) reason = "the package hash is wrong";
        else reason = prepare(s, body, length);
    }
    // prepare writes from the reply's body, so the transfer is let go only after it has returned.
    releaseDownload(s);
    if (reason) {
        fail(s, UPDATE_FAILED, reason);
        return;
    }
    s->state = UPDATE_READY;
    LOGF(LOG_INFO, "update: %s is ready to install", s->offered);
}

// ---- the hand-over ----

void updateLaunch() {
    UpdateState* s = &g_update;
    if (s->state != UPDATE_READY || g_helperStarted) return;
    char go[UPDATE_PATH_MAX], started[UPDATE_PATH_MAX], log[UPDATE_PATH_MAX], pid[24];
    snprintf(go, sizeof go, "%s/go", s->folder);
    snprintf(started, sizeof started, "%s/started", s->folder);
    snprintf(log, sizeof log, "%s/apply.log", s->folder);
    snprintf(pid, sizeof pid, "%d", (int)getpid());
    // A marker left by an earlier run would tell the new helper to go while this launcher is still
    // running.
    pathRemoveIfPresent(go);

    // Arrays rather than literals, because argv takes pointers to non-const characters.
    char kind[] = "appimage", flag[] = "--apply-update";
    // The digest rides last, so the helper can tell that P.new is still the
    // file checked here when it swaps it in, however long the launcher ran.
    char* argv[] = {s->helperStart, flag,       pid,        go,         started,    s->failedNote,  log,
                    s->offered,     kind,       s->running, s->newPath, s->oldPath, s->program,     s->helperStart,
                    s->fileDigest,  nullptr};

    posix_spawn_file_actions_t actions;
    int ok = posix_spawn_file_actions_init(&actions) == 0;
    if (ok) {
        // The helper outlives the launcher, so its standard streams are cut off from the
        // launcher's terminal or pipes.
        ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
             posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
             posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
        // Descriptors 3 to 1023 are closed in the child, so files and sockets opened here without
        // close-on-exec are not held open by the helper.
        for (int fd = 3; ok && fd < 1024; fd++) ok = posix_spawn_file_actions_addclose(&actions, fd) == 0;
        pid_t child = 0;
        if (ok) ok = posix_spawn(&child, s->helperStart, &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // The staged files go as well. In the failed state updateBeginInstall refuses, so another
    // attempt has to start with a new check.
    if (!ok) {
        copyCut(s->reasonText, sizeof s->reasonText, "the helper could not start");
        LOGF(LOG_WARN, "update: %s", s->reasonText);
        removeLeftover(s->newPath);
        removeLeftover(s->helperPath);
        s->state = UPDATE_FAILED;
        return;
    }
    LOGF(LOG_INFO, "update: the helper started, waiting for the exit");
    g_helperStarted = 1;
}

void updateCancel() {
    UpdateState* s = &g_update;
    releaseDownload(s);
    // The range test relies on the enum order: downloading, preparing and ready are 3, 4 and 5.
    // Files staged in the ready state stay on disk until the next prepare removes them.
    if (s->state >= UPDATE_DOWNLOADING && s->state <= UPDATE_READY) s->state = UPDATE_NOTHING;
}

void updateReleaseTransfers() {
    // The state is left as it is, so the pump steps must not run after this: updateManifestDone
    // would poll a null transfer.
    releaseCheck(&g_update);
    releaseDownload(&g_update);
}

// A marker is best effort: neither a failed open nor a short write is reported to the caller.
static void writeMarker(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t length = strlen(text);
    ssize_t written = write(fd, text, length);
    (void)written;
    close(fd);
}

// Must use the same path that updateLaunch handed to the helper.
void updateSignalHelper() {
    if (!g_helperStarted) return;
    char go[UPDATE_PATH_MAX];
    snprintf(go, sizeof go, "%s/go", g_update.folder);
    writeMarker(go, "go");
}

// The path is built from dataDir again, so this does not depend on updateInit, and it must agree
// with the one in updateLaunch. Clearing the variable makes later calls return at once and keeps
// it from programs started afterwards.
void updateMarkStarted() {
    const char* pending = getenv(UPDATE_PENDING_VARIABLE);
    if (!pending || !pending[0]) return;
    char data[FOLDER_PATH_MAX], started[UPDATE_PATH_MAX];
    dataDir(data);
    snprintf(started, sizeof started, "%s/update/started", data);
    writeMarker(started, "started");
    unsetenv(UPDATE_PENDING_VARIABLE);
}
