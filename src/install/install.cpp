// Install jobs and the install pump. A job is reused when its game is queued
// again after a failure; a job in progress makes a second queueing do
// nothing; an installed game queued again gets a new job. Jobs are never
// freed while the launcher runs, so the views may keep pointers to them.
#include "install/install.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/http_curl.h"
#include "archive/archive.h"
#include "catalog/catalog.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/files.h"
#include "base/folders.h"
#include "catalog/game_files_fetch.h"
#include "base/hash.h"
#include "base/text.h"
#include "install/actions.h"
#include "images/images.h"
#include "install/plan.h"
#include "library/library.h"
#include "library/manifest.h"
#include "prefs/prefs.h"
#include "ui/context.h"
#include "install/unpack.h"
#include "install/wine_folder.h"
#include "wine/prefix.h"
#include "wine/runtime.h"

// Carries games from the queue to an installed library entry. installQueueAdd fills a job, and
// installPumpQueue then moves each job one step per pass, from listing or download through the
// digest check and unpacking to Windows or DOS setup steps and installFinish. Unpacking and Wine
// folder work run on the job's own thread, which the pump joins once workerDone is set. Failures
// end in installFail, in many cases after mirrorOrFail has tried the mirror. The library, the
// preferences and this queue are shared state that the pump reads and changes without a lock.
InstallQueue g_installQueue;
// These three hooks may stay null: the pump tests each one before the call, and a null hook counts
// as nothing changed and nobody waiting.
InstallServicePumpHook g_installServicePump;
InstallPageFilesHook g_installPageFiles;
InstallStartWaitHook g_installStartWait;

// Catalogue size at the last library check. It starts at 0, so an empty catalogue never sets off
// the check.
static uint32_t g_catalogCountSeen;

// A failure's reason word (logs and reports), the id of its user text in the
// text table (what the player sees), and an English wording for the log side
// only, never shown.
struct FailureRow {
    const char* word;
    int32_t textId;
    const char* english;
};

// Indexed directly by the INSTALL_FAIL_ code, so a row's place is its meaning: new rows must go in
// the same position as their code. Too few rows would still compile and leave null words at the
// end of the table.
static const FailureRow kFailures[INSTALL_FAIL_COUNT] = {
    {"", 439, "The installation failed."},
    {"cancelled", 415, "The download was cancelled."},
    {"no-source", 416, "The website lists no file to download for this game."},
    {"no-game", 170, "No start file is defined for this version."},
    {"blocked", 417, "This version cannot be downloaded."},
    {"wrong-list", 418, "The website's file list belongs to another game."},
    {"no-checksum", 419, "The website has no check code for this file."},
    {"no-request", 420, "The download could not start."},
    {"no-connection", 421, "The server did not answer."},
    {"folder-missing", 422, "The game's folder is not on the server."},
    {"folder-unreadable", 423, "The game's folder on the server could not be read."},
    {"folder-format", 424, "The archive in the folder is in a format that cannot be unpacked yet."},
    {"folder-empty", 425, "The game's folder has no game file."},
    {"file-missing", 426, "The file is not on the server."},
    {"download-empty", 427, "The downloaded file was empty."},
    {"download-failed", 428, "The download was cut off."},
    {"file-changed", 429, "The file on the server is not the one the website lists."},
    {"unpack-start", 430, "Unpacking could not start."},
    {"archive-open", 431, "The archive could not be opened. Its format may not be supported yet."},
    {"unpack-file", 432, "The file %s could not be unpacked."},
    {"write", 433, "The file could not be saved on this computer."},
    {"file-list", 434, "The list of installed files could not be saved."},
    {"no-start", 435, "The game's start program was not found."},
    {"setup-start", 436, "The setup program could not be started."},
    {"setup-closed", 437, "The setup program was closed before it finished."},
    {"setup-data", 438, "The website's setup steps are wrong."},
    {"failed", 439, "The installation failed."},
    {"too-large", 495, "The file is larger than the website says."},
    {"stalled", 496, "The download stalled: the server stopped sending."},
    {"refused", 497, "The server refused to give the file (%s)."},
    {"unreachable", 498, "The server could not be reached."},
    {"redirects", 499, "The download was redirected too many times."},
    {"redirect-refused", 500, "The download was redirected to an address it is not accepted from."},
};

// Code 0 gives the empty word of row 0, while a code past the table gives "failed". That differs
// from the two text functions below, which also turn 0 into the general failure.
const char* installFailureWord(uint32_t code) {
    return code < INSTALL_FAIL_COUNT ? kFailures[code].word : kFailures[INSTALL_FAIL_FAILED].word;
}

// Keeps the table lookup in range for the shown texts: 0 and codes from INSTALL_FAIL_COUNT up both
// become INSTALL_FAIL_FAILED.
static uint32_t shownCode(uint32_t code) { return code >= 1 && code < INSTALL_FAIL_COUNT ? code : INSTALL_FAIL_FAILED; }

// The text comes back unformatted. Rows such as "unpack-file" and "refused" hold a %s, which the
// caller has to fill with the job's failureDetail.
const char* installFailureText(uint32_t code) { return uiText(kFailures[shownCode(code)].textId); }

const char* installFailureEnglish(uint32_t code) { return kFailures[shownCode(code)].english; }

// Returns false without writing when either path is null or the joined path would not fit. The 1
// counts the slash and the >= leaves room for the closing zero: a root of 10 and a relPath of 20
// characters need a limit of at least 32.
bool fileWriteUnder(const char* root, const char* relPath, const void* data, size_t length) {
    if (!root || !relPath) return false;
    // A cut path would name another file than the one asked for.
    if (strlen(root) + 1 + strlen(relPath) >= INSTALL_WRITE_PATH_MAX) return false;
    return archiveFileWrite(root, relPath, data, length);
}

// Zeroes the queue without freeing anything, so it must run before the first job is added and
// before queue->runtime is set. A null dataFolder becomes an empty path.
void installQueueInit(InstallQueue* queue, const char* dataFolder) {
    memset(queue, 0, sizeof *queue);
    snprintf(queue->dataDir, sizeof queue->dataDir, "%s", dataFolder ? dataFolder : "");
}

// Final step for every failed job: records the reason, undoes what reached the disk and logs it.
// It does not release the request or stop a setup program, so callers do that first where one may
// still be active.
void installFail(InstallJob* job, uint32_t code, const char* detail) {
    if (!detail) detail = "";
    job->failure = code;
    // The detail may be the job's own failureDetail buffer, and snprintf must not read from the
    // buffer it writes to.
    if (detail != job->failureDetail) snprintf(job->failureDetail, sizeof job->failureDetail, "%s", detail);
    job->state = INSTALL_FAILED;
    // Set only once the old game folder has been removed for a new unpack. A failure before that
    // point, such as a lost download, therefore leaves an earlier install and its library entry
    // alone.
    if (job->folderTouched) {
        // Nothing half-unpacked may look like an installed game.
        pathRemoveTree(job->gameFolder);
        if (job->manifestPath[0]) unlink(job->manifestPath);
        if (LibraryEntry* entry = libraryFind(&g_library, job->gameId)) {
            // The entry itself stays in the library; an empty folder marks that no installed files
            // belong to it now.
            entry->folder[0] = 0;
            libraryChanged(&g_library);
        }
        job->folderTouched = 0;
    }
    LOGF(LOG_WARN, "install: %s: %s%s%s", job->title, installFailureWord(code), job->failureDetail[0] ? ": " : "",
         job->failureDetail);
}

// "%xx" decoded last part of the folder address, else the game id.
static void shortNameOf(const char* folderUrl, int32_t id, char* out, size_t size) {
    // Walks back over trailing slashes, then back to the slash before the last part. For
    // "a/b/My%20Game/" n goes from 14 to 13 and start stops at 4, so the part is "My%20Game",
    // decoded to "My Game". An address with nothing left after this gives the id as the name.
    size_t n = strlen(folderUrl);
    while (n > 0 && folderUrl[n - 1] == '/') n--;
    size_t start = n;
    while (start > 0 && folderUrl[start - 1] != '/') start--;
    char part[INSTALL_NAME_SIZE];
    snprintf(part, sizeof part, "%.*s", (int)(n - start), folderUrl + start);
    installNameDecode(part, out, size);
    if (!out[0]) snprintf(out, size, "%d", id);
}

// Clears the pointer after the release, so it may be called again on a job that has no request.
static void jobRelease(InstallJob* job) {
    if (job->request) httpRelease(job->request);
    job->request = nullptr;
}

// Returns the job that now stands for the game, or null when an argument is missing or memory runs
// out. The job only enters the queue here; its transfer starts in a later pump pass.
InstallJob* installQueueAdd(InstallQueue* queue, const CatalogGame* game, const char* version,
                            DownloadSizeRequest* size) {
    if (!queue || !game) return nullptr;
    InstallJob* job = nullptr;
    // Searched from the newest job back, because a game can have several jobs and the latest one
    // decides. One in progress is returned untouched, a failed one is reused, and an installed one
    // ends the search with job still null, so a new one is made.
    for (uint32_t i = queue->count; i-- > 0;) {
        InstallJob* j = queue->jobs[i];
        if (j->gameId != game->id) continue;
        if (j->state != INSTALL_INSTALLED && j->state != INSTALL_FAILED) return j;
        if (j->state == INSTALL_FAILED) job = j;
        break;
    }
    if (!job) {
        if (queue->count == queue->capacity) {
            // Grows 1, 2, 4, 8 and so on. Only the array of pointers moves; the jobs are allocated
            // one by one and keep their addresses.
            uint32_t capacity = queue->capacity ? queue->capacity * 2 : 1;
            InstallJob** jobs = (InstallJob**)realloc(queue->jobs, capacity * sizeof *jobs);
            if (!jobs) return nullptr;
            queue->jobs = jobs;
            queue->capacity = capacity;
        }
        job = (InstallJob*)calloc(1, sizeof *job);
        if (!job) return nullptr;
        queue->jobs[queue->count++] = job;
    }
    // Frees what a reused job still owns before the memset below wipes the pointers. A fresh job
    // comes zeroed from calloc, so for it the request and the buffers are null and nothing is
    // freed.
    jobRelease(job);
    free(job->data);
    free(job->runtimeSteps);
    filesFree(&job->files);
    // The file record and the drive snapshot are carried over the memset. The snapshot still owns
    // allocated paths, which installQueueShutdown frees, so wiping it here would leak them.
    GameFiles files = job->files;
    WinePathList snapshot = job->driveSnapshot;
    memset(job, 0, sizeof *job);
    job->files = files;
    job->driveSnapshot = snapshot;
    job->files.fetchedFor = 0;
    job->gameId = game->id;
    job->runtime = queue->runtime;
    snprintf(job->title, sizeof job->title, "%s", game->title ? game->title : "");
    job->platform = game->platform;
    job->year = game->year;
    installMirrorUrl(game->downloadAddress ? game->downloadAddress : "", job->folderUrl, job->mirrorFolderUrl);
    shortNameOf(job->folderUrl, game->id, job->shortName, sizeof job->shortName);
    snprintf(job->files.cacheDir, sizeof job->files.cacheDir, "%s/cache", queue->dataDir);
    snprintf(job->versionWanted, sizeof job->versionWanted, "%s", version ? version : "");
    // If the file list is already loaded the job is planned at once; otherwise planPending leaves
    // that to stepQueued. A size request is handed on only when it was made for this same game,
    // since its answer would be wrong for another.
    filesEnsure(&job->files, game->id, game->changed);
    if (job->files.state == FILES_STATE_LOADED) {
        installPlan(job, size && size->gameId == game->id ? size : nullptr);
    } else {
        job->planPending = 1;
    }
    return job;
}

// Download addresses stay on the file host or its mirror; a listing and a
// file without a digest also end there.
static HttpTransfer* startGet(InstallJob* job) {
    // Without a known file the folder address is fetched first, and stepListing picks the file
    // from the reply. With one, the reply limit comes from the listed size.
    if (!job->fileKnown) return installGet(job->folderUrl, false, 0);
    return installGet(job->fileUrl, job->sha256[0] != 0, installReplyLimit(job->sizeListed));
}

// Tries the mirror with code, else fails with it (a lost connection after a
// switch reports the reason of the switch).
static void mirrorOrFail(InstallJob* job, uint32_t code, const char* detail) {
    // Copied before installMirror gets the job to change, so the text survives even if detail
    // points into that job.
    char kept[INSTALL_DETAIL_SIZE];
    snprintf(kept, sizeof kept, "%s", detail ? detail : "");
    if (installMirror(job, code)) return;
    // Example: the file host answers 404 and the job switches to the mirror, which cannot be
    // reached. The player then reads the reason kept in mirrorReason, the missing file, and not
    // the mirror's lost connection.
    if ((code == INSTALL_FAIL_NO_CONNECTION || code == INSTALL_FAIL_UNREACHABLE) && job->mirrorTried) {
        code = job->mirrorReason ? job->mirrorReason : code;
    }
    installFail(job, code, kept);
}

static void stepQueued(InstallQueue* queue, InstallJob* job, uint32_t* active) {
    if (job->planPending) {
        // Stays queued until the file list has arrived or its fetch has ended some other way;
        // installPlan then works with whatever the record holds.
        if (job->files.state == FILES_STATE_FETCHING || job->files.state == FILES_STATE_NONE) return;
        job->planPending = 0;
        DownloadSizeRequest* size = &queue->sizeRequest;
        installPlan(job, size->gameId == job->gameId ? size : nullptr);
        // Planning can end the job by itself, so it goes on only if it is still queued.
        if (job->state != INSTALL_QUEUED) return;
    }
    // Every archive is unpacked and its programs run: none is fetched
    // without a digest to check it against.
    if (job->checksumRequired && !job->sha256[0]) {
        installFail(job, INSTALL_FAIL_NO_CHECKSUM, job->archiveName);
        return;
    }
    // The stored preference is forced into the allowed range. With a limit of 2 and two jobs
    // already active, this job stays queued and is looked at again on the next pass.
    int parallel = g_prefs.parallel;
    if (parallel < INSTALL_PARALLEL_MIN) parallel = INSTALL_PARALLEL_MIN;
    if (parallel > INSTALL_PARALLEL_MAX) parallel = INSTALL_PARALLEL_MAX;
    if (*active >= (uint32_t)parallel) return;
    job->request = startGet(job);
    if (!job->request) {
        installFail(job, INSTALL_FAIL_NO_REQUEST, "");
        return;
    }
    // The count is raised through the pointer, so queued jobs further down the list see this slot
    // as taken in the same pass.
    job->state = job->fileKnown ? INSTALL_DOWNLOADING : INSTALL_LISTING;
    (*active)++;
}

static void stepListing(InstallJob* job) {
    int status = 0;
    const char* body = nullptr;
    size_t length = 0;
    // A poll that returns false means the reply is not complete yet; the job stays in this state
    // and is polled again on the next pass.
    if (!job->request || !httpPoll(job->request, &status, &body, &length)) {
        if (!job->request) mirrorOrFail(job, INSTALL_FAIL_NO_REQUEST, "");
        return;
    }
    if (status != 200 || !body || length == 0) {
        // Status 0 means that no HTTP answer came at all, which is kept apart from a server that
        // answered but did not give the folder.
        uint32_t code = status ? INSTALL_FAIL_FOLDER_MISSING : INSTALL_FAIL_NO_CONNECTION;
        // A listing that was redirected too often or off the hosts, or that
        // stalled, says so; any other lost answer stays "no connection".
        uint32_t failure = status ? 0 : installTransferFailure(job->request, code);
        // The failure was read from the request above because the request is released just below.
        if (failure == INSTALL_FAIL_REDIRECTS || failure == INSTALL_FAIL_REDIRECT_REFUSED ||
            failure == INSTALL_FAIL_STALLED)
            code = failure;
        jobRelease(job);
        mirrorOrFail(job, code, "");
        return;
    }
    FolderListingEntry picked;
    uint32_t code = installListingRead(body, length, &picked);
    jobRelease(job);
    if (code) {
        mirrorOrFail(job, code, "");
        return;
    }
    // snprintf returns the length it wanted to write, so a value of at least the buffer size means
    // the address was cut. A cut address would name another file; it is emptied, and the job then
    // goes on as if no request could be made.
    if ((size_t)snprintf(job->fileUrl, sizeof job->fileUrl, "%s%s", job->folderUrl, picked.name) >=
        sizeof job->fileUrl) {
        job->fileUrl[0] = 0;
    }
    installNameDecode(picked.name, job->archiveName, sizeof job->archiveName);
    job->sha256[0] = 0;
    job->bytesTotal = picked.size;
    job->sizeListed = picked.size;
    // A listing names no digest: the file comes only from the file host or
    // the mirror, and is installed unchecked.
    job->request = job->fileUrl[0] ? installGet(job->fileUrl, false, installReplyLimit(job->sizeListed)) : nullptr;
    if (!job->request) {
        mirrorOrFail(job, INSTALL_FAIL_NO_REQUEST, "");
        return;
    }
    job->state = INSTALL_DOWNLOADING;
}

// Writes two lower-case digits per byte, high half first: 0xAF gives 10 and 15, so "af". The
// buffer needs 2 * SHA256_DIGEST + 1 bytes for the closing zero.
static void hexOf(const uint8_t* digest, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < SHA256_DIGEST; i++) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    out[2 * SHA256_DIGEST] = 0;
}

// Follows the transfer until it ends, checks the archive and hands it to the unpack thread. The
// existing game folder is removed only after the digest test, so an archive that fails it does not
// cost the player an earlier install.
static void stepDownloading(InstallQueue* queue, InstallJob* job) {
    if (!job->request) {
        mirrorOrFail(job, INSTALL_FAIL_NO_REQUEST, "");
        return;
    }
    uint64_t received = 0, total = 0;
    httpProgress(job->request, &received, &total);
    job->bytesReceived = received;
    // A server that gives no length reports 0; the listed size then stays as the total for the
    // progress display.
    if (total) job->bytesTotal = total;
    int status = 0;
    const char* body = nullptr;
    size_t length = 0;
    if (!httpPoll(job->request, &status, &body, &length)) return;
    if (status == 200 && body && length > 0) {
        LOGF(LOG_INFO, "install: %s: %s came from %s", job->title, job->archiveName, httpFinalUrl(job->request));
        // The archive can be hundreds of MiB: taken over, not copied.
        size_t taken = 0;
        job->data = (uint8_t*)httpTakeReply(job->request, &taken);
        if (job->data) job->dataSize = taken;
    }
    // Read before jobRelease, since the reason for a lost transfer is taken from the request.
    uint32_t lost = status ? 0 : installTransferFailure(job->request, INSTALL_FAIL_NO_CONNECTION);
    jobRelease(job);
    if (!job->data) {
        // Sorts the missing data by status: 200 with no bytes is an empty download, 200 with bytes
        // that could not be taken over is the general failure, 404 is a missing file. A 503
        // becomes "refused" with the detail "HTTP 503", and status 0 uses the transfer's own
        // reason.
        uint32_t code = status == 200 ? (length ? INSTALL_FAIL_FAILED : INSTALL_FAIL_DOWNLOAD_EMPTY)
                        : status == 404 ? INSTALL_FAIL_FILE_MISSING
                        : status ? INSTALL_FAIL_REFUSED
                                 : lost;
        char detail[INSTALL_DETAIL_SIZE] = "";
        if (status) snprintf(detail, sizeof detail, "HTTP %d", status);
        mirrorOrFail(job, code, detail);
        return;
    }
    if (!job->sha256[0] && job->checksumRequired) {
        free(job->data);
        job->data = nullptr;
        job->dataSize = 0;
        installFail(job, INSTALL_FAIL_NO_CHECKSUM, job->archiveName);
        return;
    }
    if (!job->sha256[0]) {
        // Only a file found in the folder listing comes without a digest.
        LOGF(LOG_WARN, "install: %s: no checksum was given for %s; it is installed unchecked", job->title,
             job->archiveName);
    }
    Sha256State s;
    uint8_t digest[SHA256_DIGEST];
    char hex[2 * SHA256_DIGEST + 1];
    sha256Init(&s);
    sha256Update(&s, job->data, (size_t)job->dataSize);
    sha256Final(&s, digest);
    hexOf(digest, hex);
    // The comparison ignores case because hexOf writes lower case while the listed digest may use
    // capitals. A mismatch fails the job directly, without trying the mirror.
    if (job->sha256[0] && strcasecmp(hex, job->sha256) != 0) {
        LOGF(LOG_WARN, "install: %s: %s has sha256 %s, the website lists %s", job->title, job->archiveName, hex,
             job->sha256);
        free(job->data);
        job->data = nullptr;
        job->dataSize = 0;
        installFail(job, INSTALL_FAIL_FILE_CHANGED, job->archiveName);
        return;
    }
    job->bytesReceived = job->bytesTotal = job->dataSize;
    snprintf(job->gameFolder, sizeof job->gameFolder, "%s/games/%d", queue->dataDir, job->gameId);
    snprintf(job->manifestPath, sizeof job->manifestPath, "%s/library/%d.manifest", queue->dataDir, job->gameId);
    pathRemoveTree(job->gameFolder);
    if (LibraryEntry* entry = libraryFind(&g_library, job->gameId)) {
        entry->folder[0] = 0;
        libraryChanged(&g_library);
    }
    // From here until installFinish clears it, any installFail removes the game folder and the
    // manifest.
    job->folderTouched = 1;
    job->failure = 0;
    job->failureDetail[0] = 0;
    job->unpackOk = 0;
    // Must be cleared before the thread starts: a 1 left from an earlier worker would make the
    // pump treat the new one as finished and block in pthread_join.
    __atomic_exchange_n(&job->workerDone, 0u, __ATOMIC_SEQ_CST);
    if (pthread_create(&job->thread, nullptr, installExtract, job) != 0) {
        free(job->data);
        job->data = nullptr;
        job->dataSize = 0;
        installFail(job, INSTALL_FAIL_UNPACK_START, "");
        return;
    }
    job->workerRunning = 1;
    job->state = INSTALL_UNPACKING;
}

// True when no worker is active, also if none was started. The flag is polled so that the pump
// does not wait in the join while work goes on, and the join comes before the worker's results are
// read. Clearing workerRunning makes sure a thread is joined only once.
static bool workerFinished(InstallJob* job) {
    if (!job->workerRunning) return true;
    if (!__atomic_load_n(&job->workerDone, __ATOMIC_SEQ_CST)) return false;
    pthread_join(job->thread, nullptr);
    job->workerRunning = 0;
    return true;
}

static void stepUnpacking(InstallJob* job) {
    if (!workerFinished(job)) return;
    // The archive bytes may be freed only after the join above, as the unpack thread is given the
    // job that owns them.
    free(job->data);
    job->data = nullptr;
    job->dataSize = 0;
    if (!job->unpackOk) {
        uint32_t code = job->failure ? job->failure : INSTALL_FAIL_FAILED;
        char detail[INSTALL_DETAIL_SIZE];
        snprintf(detail, sizeof detail, "%s", job->failureDetail);
        // The mirror's archive replaces this one; what was unpacked goes.
        if (job->folderTouched && !job->mirrorTried) {
            pathRemoveTree(job->gameFolder);
            unlink(job->manifestPath);
        }
        mirrorOrFail(job, code, detail);
        // The mirror has taken over and the folder was already removed above. The next successful
        // download sets the mark again before it unpacks.
        if (job->state != INSTALL_FAILED) job->folderTouched = 0;
        return;
    }
    job->actionPos = 0;
    job->setupRunning = 0;
    job->manifestPending = 0;
    // A wrong setup plan ends the job here, after unpacking. folderTouched is still set, so
    // installFail removes the unpacked files.
    if (job->planError[0]) {
        installFail(job, INSTALL_FAIL_SETUP_DATA, job->planError);
        return;
    }
    if (job->windows) {
        job->state = INSTALL_WINDOWS;
        job->winState = 0;
        LOGF(LOG_INFO, "install: %s: a Windows game with %d action(s)", job->title, (int)job->actionCount);
    } else if (job->actionCount == 0) {
        installFinish(job);
    } else {
        job->state = INSTALL_ACTIONS;
        LOGF(LOG_INFO, "install: %s: %d mandatory action(s)", job->title, (int)job->actionCount);
    }
}

// Steps a Windows game by winState: 0 waits for the runtime and starts the folder worker, 1 leads
// to 2, 2 performs the actions, 4 finishes after a second worker pass, and 5 is the end. While a
// worker is running no state advances, so each state can rely on the worker started before it
// being done.
static void stepWindows(InstallJob* job) {
    if (job->workerRunning) {
        if (!workerFinished(job)) return;
        if (!job->workerOk) installFail(job, INSTALL_FAIL_SETUP_START, job->workerError);
    }
    // Reached with another state when the worker's failure has just ended the job through
    // installFail.
    if (job->state != INSTALL_WINDOWS) return;
    switch (job->winState) {
    case 0: {
        // A plain substring search over the step text; a job with no runtime steps counts as not
        // needing it.
        job->needsWin16 = job->runtimeSteps && strstr(job->runtimeSteps, "needs win16") ? 1 : 0;
        // No runtime, no Wine folder: the job cannot count as installed.
        if (!job->runtime) {
            installFail(job, INSTALL_FAIL_SETUP_START, "no Wine runtime");
            return;
        }
        if (job->needsWin16 && !wineRuntimeFullAvailable(job->runtime)) {
            installFail(job, INSTALL_FAIL_BLOCKED, INSTALL_TEXT_NO_WIN16);
            return;
        }
        // A failed runtime waits for its retry time in winePump; the job
        // waits with it.
        if (wineRuntimeAsk(job->runtime, job->needsWin16 != 0) != WINE_RUNTIME_READY) return;
        // For such a job a ready answer is not enough: the full part must be done as well, or the
        // job stays in state 0.
        if (job->needsWin16 && !wineRuntimePartDone(job->runtime, WINE_PART_FULL)) return;
        // The same path that winePrefixPath builds; the two must stay alike or the worker and its
        // callers would use different folders.
        snprintf(job->prefixPath, sizeof job->prefixPath, "%s/prefixes/%d", g_installQueue.dataDir, job->gameId);
        char runtime[INSTALL_PATH_SIZE];
        wineRuntimeFolder(job->runtime, runtime, sizeof runtime);
        snprintf(job->installLog, sizeof job->installLog, "%s/install.log", runtime);
        job->winState = 1;
        job->actionPos = 0;
        job->setupRunning = 0;
        installWineWorkerStart(job);
        break;
    }
    case 1: job->winState = 2; break;
    case 2:
        // True means the actions are through. The worker is then started once more, and the check
        // at the top holds state 4 back until it has ended.
        if (installActionStepWindows(job)) {
            job->winState = 4;
            installWineWorkerStart(job);
        }
        break;
    case 3:
        job->winState = 2;
        job->actionPos++;
        job->setupRunning = 0;
        break;
    case 4:
        job->winState = 5;
        installFinish(job);
        // installFinish can still fail the job, for example on a missing start file, and its
        // folder is then gone; saves go back only into a game that counts as installed.
        if (job->state == INSTALL_INSTALLED) wineSavesRestore(job);
        break;
    default: break;
    }
}

static bool readable(const char* path) { return access(path, R_OK) == 0; }

// Checks the start file, writes the manifest and records the game in the library. It runs after
// the setup actions, so files that they added are in the manifest too.
void installFinish(InstallJob* job) {
    if (job->windows) {
        char start[INSTALL_PATH_SIZE + INSTALL_NAME_SIZE];
        snprintf(start, sizeof start, "%s/%s", job->gameFolder, job->startFile);
        // Start files may be written the Windows way: "BIN\GAME.EXE" becomes "BIN/GAME.EXE" before
        // the file is looked for on disk.
        for (char* p = start; *p; p++)
            if (*p == '\\') *p = '/';
        if (job->startKnown && !readable(start)) {
            installFail(job, INSTALL_FAIL_NO_START, job->startFile);
            return;
        }
        job->manifestPending = 1;
    }
    // Windows games always ask for a manifest here. For other games it is written only if
    // manifestPending was set after unpacking, where stepUnpacking clears it.
    if (job->manifestPending && job->manifestPath[0]) {
        if (!manifestWrite(job->gameFolder, job->manifestPath)) {
            installFail(job, INSTALL_FAIL_FILE_LIST, "");
            return;
        }
    }
    job->manifestPending = 0;
    if (!job->windows && job->startKnown && !installActionStartResolves(job)) {
        installFail(job, INSTALL_FAIL_NO_START, job->startFile);
        return;
    }
    LibraryEntry entry;
    memset(&entry, 0, sizeof entry);
    entry.id = job->gameId;
    snprintf(entry.title, sizeof entry.title, "%s", job->title);
    snprintf(entry.folder, sizeof entry.folder, "%s", job->gameFolder);
    snprintf(entry.source, sizeof entry.source, "%s", job->folderUrl);
    snprintf(entry.archive, sizeof entry.archive, "%s", job->archiveName);
    snprintf(entry.sha256, sizeof entry.sha256, "%s", job->sha256);
    snprintf(entry.version, sizeof entry.version, "%s", job->version);
    snprintf(entry.firstRun, sizeof entry.firstRun, "%s", job->firstRunList);
    entry.windows = job->windows ? 1 : 0;
    // A failed save is only logged. The entry still goes into the library in memory, and the job
    // counts as installed for this run.
    if (!libraryEntrySave(&entry)) LOGF(LOG_WARN, "install: the library file for %s could not be written", job->title);
    libraryEntryPut(&g_library, &entry);
    // Gives up the right to delete the folder: it now belongs to an installed game, and a later
    // installFail on this job must not remove it.
    job->folderTouched = 0;
    job->state = INSTALL_INSTALLED;
    LOGF(LOG_INFO, "install: %s installed from %s", job->title, job->archiveName);
}

// State 0 with no worker means that nothing has been started for the Wine folder. installCancel
// may therefore stop such a job, and the pump need not redraw for it.
bool installWaitsForRuntime(const InstallJob* job) {
    return job && job->state == INSTALL_WINDOWS && job->winState == 0 && !job->workerRunning;
}

// Does nothing for a job that is installed, has failed or has a worker in progress; the caller
// sees this only from the unchanged state.
void installCancel(InstallJob* job) {
    if (!job) return;
    uint32_t s = job->state;
    if (s == INSTALL_QUEUED || s == INSTALL_LISTING || s == INSTALL_DOWNLOADING) {
        jobRelease(job);
    } else if (s == INSTALL_ACTIONS) {
        // The setup program is stopped before installFail removes the folder it works in.
        if (job->setupRunning) installActionSetupStop(job);
        job->setupRunning = 0;
    } else if (!installWaitsForRuntime(job)) {
        // Unpacking and the Wine folder worker cannot be stopped part way.
        return;
    }
    installFail(job, INSTALL_FAIL_CANCELLED, "");
}

// A tab separates the label from its progress part. Action numbers are shown from 1, so actionPos
// 0 of 3 reads "1/3".
void installStatusText(const InstallJob* job, char* out, size_t size) {
    switch (job->state) {
    case INSTALL_QUEUED: snprintf(out, size, "%s", uiText(148)); break;
    case INSTALL_LISTING: snprintf(out, size, "%s", uiText(149)); break;
    case INSTALL_DOWNLOADING:
        if (job->bytesTotal) {
            // Held at the total so that a file larger than listed never shows more than 100. With
            // 50 of 200 bytes the result is 50 * 100 / 200 = 25 percent.
            uint64_t got = job->bytesReceived > job->bytesTotal ? job->bytesTotal : job->bytesReceived;
            snprintf(out, size, "%s\t%d %%", uiText(150), (int)(got * 100 / job->bytesTotal));
        } else {
            // Without a total only the amount is shown: 1572864 bytes / 1048576 gives "1.5 MB".
            snprintf(out, size, "%s\t%.1f MB", uiText(150), (double)job->bytesReceived / 1048576.0);
        }
        break;
    case INSTALL_UNPACKING: snprintf(out, size, "%s", uiText(151)); break;
    case INSTALL_WINDOWS:
        if (job->winState == 0) snprintf(out, size, "%s", uiText(152));
        else if (job->setupRunning && job->actionLabel[0])
            snprintf(out, size, "%s\t%d/%d", job->actionLabel, (int)job->actionPos + 1, (int)job->actionCount);
        else snprintf(out, size, "%s", uiText(154));
        break;
    case INSTALL_ACTIONS:
        if (job->actionLabel[0])
            snprintf(out, size, "%s\t%d/%d", job->actionLabel, (int)job->actionPos + 1, (int)job->actionCount);
        else snprintf(out, size, "%s", uiText(151));
        break;
    case INSTALL_INSTALLED: snprintf(out, size, "%s", uiText(162)); break;
    default: snprintf(out, size, "%s", uiText(163)); break;
    }
}

// Library games that the loaded catalogue lacks, logged once per change of
// the catalogue's size.
static void libraryCatalogCheck() {
    const GameCatalog* catalog = &g_catalog;
    if (!catalog || catalog->state != CATALOG_STATE_LIVE) return;
    uint32_t count = catalog->live.gameCount;
    if (count == g_catalogCountSeen) return;
    g_catalogCountSeen = count;
    for (int32_t i = 0; i < g_library.count; i++) {
        const LibraryEntry* e = &g_library.entries[i];
        if (e->builtIn) continue;
        bool found = false;
        for (uint32_t k = 0; k < count && !found; k++) found = catalog->live.games[k].id == e->id;
        if (!found) LOGF(LOG_WARN, "library: game %d (%s) is not in the catalogue", e->id, e->title);
    }
}

// One pass over the whole queue; returns true when the caller should draw again. It must not wait
// on a transfer or a worker, so the steps poll and return.
bool installPumpQueue(InstallQueue* queue, UiContext* ctx) {
    // The service pump belongs to the main window; a queue pumped without
    // one (a test of the installs alone) leaves it out.
    if (ctx && g_installServicePump) g_installServicePump(ctx);
    libraryCatalogCheck();
    bool pageBusy = false;
    bool redraw = g_installPageFiles && g_installPageFiles(&pageBusy);
    if (imagesPump(ctx)) redraw = true;
    bool sizeBusy = installSizePoll(&queue->sizeRequest);
    // Runs before the jobs, so a job waiting in state 0 sees the runtime's newest state in the
    // same pass.
    winePump(queue->runtime);
    uint32_t active = 0, runtimeWaiters = 0;
    // Counted in a loop of its own before any job is stepped. Otherwise a queued job at the front
    // would not know of downloads further back and would start beyond the limit.
    for (uint32_t i = 0; i < queue->count; i++) {
        uint32_t s = queue->jobs[i]->state;
        if (s == INSTALL_LISTING || s == INSTALL_DOWNLOADING || s == INSTALL_UNPACKING) active++;
    }
    for (uint32_t i = 0; i < queue->count; i++) {
        InstallJob* job = queue->jobs[i];
        filesPoll(&job->files);
        switch (job->state) {
        case INSTALL_QUEUED: stepQueued(queue, job, &active); break;
        case INSTALL_LISTING: stepListing(job); break;
        case INSTALL_DOWNLOADING: stepDownloading(queue, job); break;
        case INSTALL_UNPACKING: stepUnpacking(job); break;
        case INSTALL_WINDOWS: stepWindows(job); break;
        case INSTALL_ACTIONS: installActionStepDos(job); break;
        default: break;
        }
        // Tested after the step, with the job's new state. A job that only waits for the runtime
        // asks for no redraw; installPump times its next pass instead.
        if (installWaitsForRuntime(job)) runtimeWaiters++;
        else if (job->state != INSTALL_INSTALLED && job->state != INSTALL_FAILED) redraw = true;
    }
    bool startWaits = g_installStartWait && g_installStartWait();
    // A failed runtime that nobody waits for any more stops trying.
    if (!runtimeWaiters && !startWaits) wineRuntimeDrop(queue->runtime);
    if (sizeBusy || queue->sizeRequest.state == 1 || pageBusy) redraw = true;
    return redraw;
}

// When the pump wants its next pass although nothing is drawn anew: the
// runtime's worker and transfer are polled a few times a second, a failed
// runtime's retry at its time. 0: no pass is due.
uint64_t installNextPassNs(const InstallQueue* queue, uint64_t now) {
    const WineRuntime* runtime = queue->runtime;
    if (!runtime || !runtime->wanted) return 0;
    if (wineRuntimeInProgress(runtime)) return now + INSTALL_RUNTIME_POLL_NS;
    if (runtime->state == WINE_FAILED && runtime->retryAtNs) return runtime->retryAtNs;
    return 0;
}

void installPump(UiContext* ctx) {
    bool redraw = installPumpQueue(&g_installQueue, ctx);
    // Without a window the jobs have still moved one step, but there is nothing to ask for a
    // redraw.
    if (!ctx) return;
    if (redraw) {
        contextRequestRedraw(ctx);
        return;
    }
    // Waiting on the runtime draws nothing until something changes.
    uint64_t now = clockNowNs();
    uint64_t next = installNextPassNs(&g_installQueue, now);
    if (next) contextRequestRedrawAt(ctx, next);
}

// Ends setup programs and transfers, waits for the workers and frees what the jobs own. The job
// structures themselves stay allocated, so pointers held by the views remain valid.
void installQueueShutdown(InstallQueue* queue) {
    for (uint32_t i = 0; i < queue->count; i++) {
        InstallJob* job = queue->jobs[i];
        if (job->setupRunning) installActionSetupStop(job);
        jobRelease(job);
        if (job->workerRunning) {
            // Blocks until the worker has ended; freeing the archive data before that would take
            // it away from a thread still unpacking.
            pthread_join(job->thread, nullptr);
            job->workerRunning = 0;
        }
        free(job->data);
        job->data = nullptr;
        free(job->runtimeSteps);
        job->runtimeSteps = nullptr;
        filesFree(&job->files);
        for (uint32_t k = 0; k < job->driveSnapshot.count; k++) free(job->driveSnapshot.paths[k]);
        free(job->driveSnapshot.paths);
        job->driveSnapshot = WinePathList{};
    }
    installSizeRelease(&queue->sizeRequest);
}

// ---- kept saves of a Windows game ----

struct SnapshotPick {
    char best[64];
};

// Keeps the greatest folder name in byte order, whatever the folder's time. "b2" wins over "b10"
// because '2' sorts after '1'. Hidden names and names that would not fit into best are passed
// over.
static void snapshotVisit(const char* name, int isFolder, void* user) {
    SnapshotPick* pick = (SnapshotPick*)user;
    if (!isFolder || name[0] == '.' || strlen(name) >= 64) return;
    if (strcmp(name, pick->best) > 0) snprintf(pick->best, sizeof pick->best, "%s", name);
}

struct RestoreWalk {
    const char* snapshot;
    const char* gameFolder;
    bool any;
};

// Uses lstat, so a link to a folder does not count as a folder and its target is not written to by
// the merge in restoreVisit.
static bool isFolder(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Puts one top-level item of the snapshot back into the game folder. "_wine" is left out because
// wineFolderSavesRestore handles it. Items whose paths would be cut are skipped.
static void restoreVisit(const char* name, int, void* user) {
    RestoreWalk* walk = (RestoreWalk*)user;
    if (!strcmp(name, ".") || !strcmp(name, "..") || !strcmp(name, "_wine")) return;
    // The 8 extra bytes in side are exactly the length of ".restore", so the name always fits once
    // to has fitted.
    char from[FILE_TREE_PATH_MAX], to[FILE_TREE_PATH_MAX], side[FILE_TREE_PATH_MAX + 8];
    if ((size_t)snprintf(from, sizeof from, "%s/%s", walk->snapshot, name) >= sizeof from) return;
    if ((size_t)snprintf(to, sizeof to, "%s/%s", walk->gameFolder, name) >= sizeof to) return;
    if (!isFolder(to)) {
        // Here the target is a file, a link or absent, so it is replaced as a whole and not
        // merged.
        pathRemoveTree(to);
        if (treeCopy(from, to)) walk->any = true;
        return;
    }
    // Copied beside the folder first, so a copy that fails part way leaves
    // the installed folder whole.
    snprintf(side, sizeof side, "%s.restore", to);
    // Clears a copy left from an earlier attempt, whose files would otherwise be merged into the
    // game.
    pathRemoveTree(side);
    if (treeCopy(from, side) && treeCopy(side, to)) walk->any = true;
    pathRemoveTree(side);
}

// Brings back the snapshot with the greatest name, game files first and then the Wine part.
// Returns false when the game has no snapshot or nothing could be copied.
bool wineSavesRestore(InstallJob* job) {
    char data[FOLDER_PATH_MAX];
    const char* xdg = getenv("XDG_DATA_HOME");
    const char* home = getenv("HOME");
    // An empty XDG_DATA_HOME counts as unset, as the XDG rules ask. Without a HOME the path starts
    // from the current folder.
    if (xdg && xdg[0]) snprintf(data, sizeof data, "%s/vnt-ruvva", xdg);
    else snprintf(data, sizeof data, "%s/.local/share/vnt-ruvva", home && home[0] ? home : ".");
    char saves[FOLDER_PATH_MAX + 32];
    snprintf(saves, sizeof saves, "%s/saves/%d", data, job->gameId);
    SnapshotPick pick = {};
    dirWalk(saves, snapshotVisit, &pick);
    if (!pick.best[0]) return false;
    char snapshot[FOLDER_PATH_MAX + 100];
    snprintf(snapshot, sizeof snapshot, "%s/%s", saves, pick.best);
    RestoreWalk walk = {snapshot, job->gameFolder, false};
    dirWalk(snapshot, restoreVisit, &walk);
    if (wineFolderSavesRestore(job, snapshot)) walk.any = true;
    if (walk.any) LOGF(LOG_INFO, "install: the saves kept in %s are back", snapshot);
    return walk.any;
}
