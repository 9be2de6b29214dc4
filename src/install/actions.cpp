// Mandatory actions and setup programs. The file array is outside input:
// every path it gives is looked up under the game folder without leaving it
// through a link, programs start from argument lists, and a Windows setup
// gets only the switches of its installer kind.
#include "install/actions.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/cab.h"
#include "core/log.h"
#include "install/dos_sound.h"
#include "install/wine_folder.h"
#include "core/files.h"
#include "catalog/game_files.h"
#include "wine/prefix.h"
#include "wine/runtime.h"
#include "library/manifest.h"
#include "archive/rar.h"
#include "archive/unzip.h"
#include "wine/proc.h"

// Turns a version's mandatory entries into an ordered list of action records on the job, then
// works through that list one small step per call. installActionPlan must run first; the step
// functions then keep their place in actionPos and their busy flag in setupRunning, so the same
// call starts a setup, polls it and closes it. Setup programs run through the hooks of
// g_playBackend, which are tested for null before use. A Windows setup is bracketed by a listing
// of drive_c: windowsStart takes it before the start, and installSetupCollect compares against it
// to move what is new into the game folder.
PlayBackend g_playBackend;

constexpr int ACTION_PATH_DEPTH_MAX = 64;    // folder nesting of the drive_c listing
// Seconds that one msiexec run of msiLeftovers may take; the wineserver call that follows it has
// its own, shorter limit below.
constexpr int32_t ACTION_MSI_LIMIT_S = 120;
constexpr int32_t ACTION_WINESERVER_LIMIT_S = 15;
constexpr const char* ACTION_BUILD_WOW64 = "wine-11.22-wow64";
constexpr const char* ACTION_BUILD_FULL = "wine-11.22-full";
// Only the presence of this file in the prefix matters: msiLeftovers then uses the full build
// instead of the wow64 one.
constexpr const char* ACTION_WINE16_MARKER = "vnt-wine16";

// ---- the job's action records ----

InstallActionRecord* installActionRecords(InstallJob* job) { return job ? job->actions : nullptr; }

const InstallActionRecord* installActionRecords(const InstallJob* job) { return job ? job->actions : nullptr; }

// The record of the action being worked on, or null.
static InstallActionRecord* currentAction(InstallJob* job) {
    // Past the last action, and also when nothing was planned, there is no current record. Callers
    // must test for null before using the action; the step functions take it as the end of the
    // list.
    if (job->actionPos >= job->actionCount) return nullptr;
    InstallActionRecord* records = installActionRecords(job);
    return records ? &records[job->actionPos] : nullptr;
}

// ---- small helpers ----

static bool copyText(char* out, size_t size, const char* text) {
    // snprintf gives the length the whole text needs, so a result equal to size already means a
    // cut. The output is terminated even then, which lets callers ignore the result where a
    // shortened text does no harm. A null text is copied as an empty one.
    return (size_t)snprintf(out, size, "%s", text ? text : "") < size;
}

static void slashes(char* path, char from, char to) {
    for (char* p = path; *p; p++)
        if (*p == from) *p = to;
}

static bool endsWithIgnoringCase(const char* text, const char* tail) {
    size_t n = strlen(text), t = strlen(tail);
    return n >= t && strcasecmp(text + n - t, tail) == 0;
}

// "%s/%s" of the game folder and a relative path with "\" turned into "/";
// false when it does not fit.
static bool gamePath(const char* gameFolder, const char* relPath, char* out, size_t size) {
    // Only the length is checked here. Neither ".." nor links are looked at, so a caller that
    // needs the path to stay below the game folder has to follow up with insideGameFolder or
    // readableInside.
    if ((size_t)snprintf(out, size, "%s/%s", gameFolder, relPath) >= size) return false;
    // Starts after the game folder, because a backslash is a legal character in a Unix folder name
    // and the folder's own name must stay as it is.
    slashes(out + strlen(gameFolder), '\\', '/');
    return true;
}

// The path resolves (links and all) to somewhere at or below the game folder.
static bool insideGameFolder(const char* gameFolder, const char* path) {
    char root[PATH_MAX], real[PATH_MAX];
    // realpath needs both paths to exist, so a missing file or folder counts as outside. A folder
    // that is still to be made must therefore be created before this check.
    if (!realpath(gameFolder, root) || !realpath(path, real)) return false;
    size_t n = strlen(root);
    // The character after the prefix decides between a child and a longer sibling name. With root
    // "/g/ab", the path "/g/abc" shares all 5 characters but real[5] is 'c', so it is refused;
    // "/g/ab/x" has '/' there and passes.
    return strncmp(real, root, n) == 0 && (real[n] == 0 || real[n] == '/');
}

// A readable regular file inside the game folder.
static bool readableInside(const char* gameFolder, const char* path) {
    struct stat st;
    // stat follows links, so a link to a regular file gets this far; insideGameFolder then judges
    // where it really leads.
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || access(path, R_OK) != 0) return false;
    return insideGameFolder(gameFolder, path);
}

// A DOS path under the game folder as DOSBox finds it: each component
// taken as written, else the one entry of its folder that matches it
// ignoring case. False when a component is missing or out does not hold it.
static bool dosPathFind(const char* gameFolder, const char* relPath, char* out, size_t size) {
    // out grows by one component per round. With "/g" and "SETUP\RUN.EXE" on a disk that holds
    // "/g/setup/run.exe", the first round tries "/g/SETUP", fails, finds "setup" and leaves
    // "/g/setup"; the second does the same for the file name. The result has the spelling on disk,
    // which a case-sensitive file system needs.
    if ((size_t)snprintf(out, size, "%s", gameFolder) >= size) return false;
    const char* p = relPath;
    while (*p) {
        size_t n = strcspn(p, "/\\");
        if (n > 0) {
            size_t used = strlen(out);
            // Counts the slash, the component and the terminating zero: used + 1 + n characters
            // must leave at least one byte free.
            if (used + 1 + n >= size) return false;
            out[used] = '/';
            memcpy(out + used + 1, p, n);
            out[used + 1 + n] = 0;
            struct stat st;
            // The spelling as written wins over a match that ignores case, so of two names that
            // differ only in case the exact one is taken. lstat accepts a link of that name
            // without following it; where it leads is for readableInside to check.
            if (lstat(out, &st) != 0) {
                // Cutting out at the slash turns it into the parent folder for opendir. The
                // matching entry has the same length n, so it can be copied over the component
                // past the cut, and putting the slash back joins the two with the old terminator
                // still in the right place.
                out[used] = 0;
                DIR* dir = opendir(out);
                bool found = false;
                while (dir && !found) {
                    struct dirent* entry = readdir(dir);
                    if (!entry) break;
                    found = strlen(entry->d_name) == n && strncasecmp(entry->d_name, p, n) == 0;
                    if (found) memcpy(out + used + 1, entry->d_name, n);
                }
                if (dir) closedir(dir);
                out[used] = '/';
                if (!found) return false;
            }
        }
        // Steps over one separator; a doubled or leading one gives an empty component in the next
        // round, which is skipped.
        p += n;
        if (*p) p++;
    }
    return true;
}

// ---- planning ----

void installActionPlanReset(InstallJob* job) {
    // Clears what planning and stepping leave on the job, but not the action records, which are
    // unreachable once actionCount is 0. The job must have been zeroed or planned before its first
    // reset, because runtimeSteps is freed here.
    job->planError[0] = 0;
    job->firstRunList[0] = 0;
    job->startFile[0] = 0;
    job->cpuCycles[0] = 0;
    job->cpuCyclesProtected[0] = 0;
    job->memsize = 0;
    job->startKnown = 0;
    job->actionCount = 0;
    job->actionPos = 0;
    job->setupRunning = 0;
    job->manifestPending = 0;
    job->soundDone = 0;
    job->soundChanged = 0;
    job->actionLabel[0] = 0;
    free(job->runtimeSteps);
    job->runtimeSteps = nullptr;
}

// Sorted by order, then by path ignoring case; equal keys keep array order.
static bool takenBefore(const FileEntry* a, const FileEntry* b) {
    // Must stay a strict comparison: the insertion sort in installActionPlan moves an entry only
    // past those it is truly before, and that is what keeps equal keys in array order.
    if (a->order != b->order) return a->order < b->order;
    return strcasecmp(a->name, b->name) < 0;
}

static bool actionFrom(const FileEntry* e, InstallActionRecord* a) {
    // Zeroed first so that no setting of an earlier plan survives in the record. After a false
    // result the record may be half filled and must not be used.
    memset(a, 0, sizeof *a);
    // A cut path or argument would name another program or change what it
    // does; only the label may be cut.
    if (!copyText(a->file, sizeof a->file, e->name) || !copyText(a->arguments, sizeof a->arguments, e->arguments) ||
        !copyText(a->workdir, sizeof a->workdir, e->workdir) || !copyText(a->mount, sizeof a->mount, e->mount) ||
        !copyText(a->kind, sizeof a->kind, e->installer)) {
        return false;
    }
    copyText(a->label, sizeof a->label, e->label);
    a->order = e->order;
    a->role = e->role;
    a->firstRun = e->firstRun ? 1 : 0;
    return true;
}

// Picks, sorts, checks and only then copies. Trouble is reported as text in planError and not by a
// result, so the caller has to look there. Without files or a version the plan stays empty and
// carries no error.
void installActionPlan(InstallJob* job, int32_t year, const GameFiles* files, const char* version) {
    installActionPlanReset(job);
    job->year = year;
    if (!files || !files->entries || !version || !version[0]) return;
    const FileEntry* taken[INSTALL_ACTIONS_MAX];
    int count = 0;
    for (uint32_t i = 0; i < files->entryCount; i++) {
        const FileEntry* e = &files->entries[i];
        if (!e->mandatory || strcmp(e->version, version) != 0) continue;
        if (e->role != FILE_ROLE_INSTALLER && e->role != FILE_ROLE_CONFIGURATOR) continue;
        // Tested before the entry is stored, since taken has exactly INSTALL_ACTIONS_MAX places.
        // One entry too many refuses the whole plan instead of dropping an action without notice.
        if (count == INSTALL_ACTIONS_MAX) {
            snprintf(job->planError, sizeof job->planError, "The version has more than %d mandatory actions",
                     INSTALL_ACTIONS_MAX);
            return;
        }
        // Insertion sort: the new entry starts at the end and moves left while it belongs before
        // its neighbour. Orders 3, 1, 2 become 3, then 1 3, then 1 2 3, where the 2 passes the 3
        // and stops at the 1.
        int at = count++;
        while (at > 0 && takenBefore(e, taken[at - 1])) {
            taken[at] = taken[at - 1];
            at--;
        }
        taken[at] = e;
    }
    // Equal orders are neighbours after the sort, so comparing each entry with the one before it
    // finds every duplicate. Order 0 may be shared, and the path then decides the sequence; a
    // shared positive or negative order ends planning with an error.
    for (int i = 1; i < count; i++) {
        int32_t order = taken[i]->order;
        if (order != taken[i - 1]->order || order == 0) continue;
        if (order > 0) snprintf(job->planError, sizeof job->planError, "Two mandatory actions share order %d", order);
        else
            snprintf(job->planError, sizeof job->planError, "The version has more than %d mandatory actions",
                     INSTALL_ACTIONS_MAX);
        return;
    }
    InstallActionRecord* records = installActionRecords(job);
    if (!records && count > 0) {
        snprintf(job->planError, sizeof job->planError, "The mandatory actions could not be planned");
        return;
    }
    for (int i = 0; i < count; i++) {
        if (!actionFrom(taken[i], &records[i])) {
            snprintf(job->planError, sizeof job->planError, "The mandatory action %.80s has a setting too long",
                     taken[i]->name);
            return;
        }
    }
    // Set only after all records are filled, so a failure above leaves actionCount at 0 and no
    // partly copied action can be stepped through.
    job->actionCount = (uint32_t)count;
    const FileEntry* start = nullptr;
    for (uint32_t i = 0; i < files->entryCount; i++) {
        const FileEntry* e = &files->entries[i];
        if (e->role != FILE_ROLE_GAME || strcmp(e->version, version) != 0) continue;
        // The game entry with the lowest order becomes the start file; on equal orders the strict
        // comparison keeps the one that came first in the array.
        if (!start || e->order < start->order) start = e;
    }
    if (!start) return;
    if (!copyText(job->startFile, sizeof job->startFile, start->name)) {
        // A cut path could name another file, so it is emptied again. startKnown stays 0 as well,
        // which keeps msiLeftovers from testing for it.
        job->startFile[0] = 0;
        snprintf(job->planError, sizeof job->planError, "The start file %.80s has a path too long", start->name);
        return;
    }
    copyText(job->cpuCycles, sizeof job->cpuCycles, start->cpuCycles);
    copyText(job->cpuCyclesProtected, sizeof job->cpuCyclesProtected, start->cpuCyclesProtected);
    job->memsize = start->memsize;
    job->startKnown = 1;
    // The copy belongs to the job, so the GameFiles may go away after planning; the next
    // installActionPlanReset frees it. The steps are kept only for a Windows start file.
    if (start->windows && start->runtimeSteps) job->runtimeSteps = strdup(start->runtimeSteps);
}

// ---- stepping ----

void installActionNext(InstallJob* job) {
    // Books the finished or skipped action, moves on and ends the install after the last one. A
    // Windows step advances actionPos itself, because reaching the end of the list there must not
    // call installFinish.
    if (const InstallActionRecord* a = currentAction(job)) {
        if (a->role == FILE_ROLE_CONFIGURATOR && a->firstRun) {
            size_t used = strlen(job->firstRunList);
            // The separator is counted only when the list already has an entry, and the comparison
            // is strict to leave room for the terminating zero. A name that does not fit is left
            // out whole, so the list never ends in half a path.
            size_t need = used + (used ? 1 : 0) + strlen(a->file);
            if (need < sizeof job->firstRunList) {
                if (used) job->firstRunList[used++] = '\n';
                memcpy(job->firstRunList + used, a->file, strlen(a->file) + 1);
            }
        }
        // Tells installActionStepDos to write the file list before it passes the next
        // configurator.
        if (a->role == FILE_ROLE_INSTALLER) job->manifestPending = 1;
    }
    job->actionPos++;
    if (job->actionPos >= job->actionCount) installFinish(job);
}

static void logSkipped(const InstallJob* job, const InstallActionRecord* a) {
    LOGF(LOG_INFO, "install: %s: %s skipped, a setup program is never run during the download", job->title, a->file);
}

void installActionSetupStop(InstallJob* job) {
    if (job->setupRunning && g_playBackend.stop) g_playBackend.stop(g_playBackend.context);
    job->setupRunning = 0;
}

static bool isProgramName(const char* path) {
    return endsWithIgnoringCase(path, ".exe") || endsWithIgnoringCase(path, ".com") ||
           endsWithIgnoringCase(path, ".bat");
}

static bool hasDotDot(const char* path) {
    const char* p = path;
    while (*p) {
        // Compares whole components, so "a/../b" and "..\x" are caught while a name such as "a..b"
        // is not: its component is four characters long.
        size_t n = strcspn(p, "/\\");
        if (n == 2 && p[0] == '.' && p[1] == '.') return true;
        p += n;
        if (*p) p++;
    }
    return false;
}

// Decides whether a DOS command line may be started. The whole line is screened for characters,
// but only the part before the first space is looked up on disk; the arguments are not read as
// paths.
bool installCommandCheck(const char* gameFolder, const char* command) {
    if (!gameFolder || !command) return false;
    for (const unsigned char* p = (const unsigned char*)command; *p; p++) {
        // Quotes, percent signs, pipes and redirections mean something to a DOS command line, and
        // a colon could select another drive. Control characters are refused too, which leaves a
        // single line. Bytes above 127 pass, since names may hold them.
        if (*p < 0x20 || *p == 127 || strchr("\"%&:;<>^`|", *p)) return false;
    }
    size_t n = strcspn(command, " ");
    // 199 characters and the terminating zero fill program exactly. A line that starts with a
    // space has an empty program name and is refused.
    if (n == 0 || n > 199) return false;
    char program[200];
    memcpy(program, command, n);
    program[n] = 0;
    if (program[0] == '/' || program[0] == '\\' || hasDotDot(program) || !isProgramName(program)) return false;
    char path[INSTALL_PATH_SIZE + 208];
    if (!dosPathFind(gameFolder, program, path, sizeof path)) return false;
    return readableInside(gameFolder, path);
}

bool installActionStartResolves(const InstallJob* job) {
    if (!job->startFile[0]) return false;
    // The start file may carry arguments, so only the text up to the first space is looked up:
    // "game.exe -x" is checked as "game.exe". Unlike installCommandCheck, this asks for no
    // particular extension.
    size_t n = strcspn(job->startFile, " ");
    char program[INSTALL_NAME_SIZE];
    snprintf(program, sizeof program, "%.*s", (int)n, job->startFile);
    if (!program[0] || program[0] == '/' || program[0] == '\\' || hasDotDot(program)) return false;
    char path[INSTALL_PATH_SIZE + INSTALL_NAME_SIZE + 8];
    if (!dosPathFind(job->gameFolder, program, path, sizeof path)) return false;
    return readableInside(job->gameFolder, path);
}

// One step of the DOS sequence, called again and again until the install finishes or fails. With a
// setup running it only polls; otherwise it deals with the current action, which is either started
// or skipped.
void installActionStepDos(InstallJob* job) {
    if (job->setupRunning) {
        // Stays -1 when there is no poll hook, so a setup whose result cannot be learned counts as
        // failed. A poll that gives false means it is still running, and the step ends without
        // changing anything.
        int status = -1;
        if (g_playBackend.poll && !g_playBackend.poll(g_playBackend.context, &status)) return;
        // The session is closed before the result is judged, so it is released after a failure as
        // well as after success.
        if (g_playBackend.stop) g_playBackend.stop(g_playBackend.context);
        job->setupRunning = 0;
        if (status != 0) {
            const InstallActionRecord* a = currentAction(job);
            installFail(job, INSTALL_FAIL_SETUP_CLOSED, a ? a->file : "");
            return;
        }
        installActionNext(job);
        return;
    }
    InstallActionRecord* a = currentAction(job);
    if (!a) {
        installFinish(job);
        return;
    }
    if (a->role == FILE_ROLE_CONFIGURATOR) {
        // The list is written once the installers before this configurator are done, and before
        // the action is passed. A failed write ends the install; an empty manifestPath skips the
        // write.
        if (job->manifestPending && job->manifestPath[0] && !manifestWrite(job->gameFolder, job->manifestPath)) {
            installFail(job, INSTALL_FAIL_FILE_LIST, "");
            return;
        }
        job->manifestPending = 0;
    } else if (!a->firstRun) {
        char command[ACTION_COMMAND_MAX + 2];
        int n = snprintf(command, sizeof command, "%s%s%s", a->file, a->arguments[0] ? " " : "", a->arguments);
        // snprintf reports the full length even when the buffer is too small, so a command over
        // the limit is refused and never started cut short. The check runs right before the start,
        // on the very text that is handed over.
        if (n < 1 || (size_t)n > ACTION_COMMAND_MAX || !installCommandCheck(job->gameFolder, command) ||
            !g_playBackend.startDos) {
            installFail(job, INSTALL_FAIL_SETUP_START, a->file);
            return;
        }
        copyText(job->actionLabel, sizeof job->actionLabel, a->label[0] ? a->label : a->file);
        char error[ACTION_ERROR_SIZE] = "";
        if (!g_playBackend.startDos(g_playBackend.context, job->gameId, job->gameFolder, command, job->year,
                                    job->memsize, job->cpuCycles, job->cpuCyclesProtected, a->workdir, a->mount,
                                    job->title, error, sizeof error)) {
            installFail(job, INSTALL_FAIL_SETUP_START, error[0] ? error : a->file);
            return;
        }
        job->setupRunning = 1;
        LOGF(LOG_INFO, "install: %s: action %d/%d %s", job->title, (int)job->actionPos + 1, (int)job->actionCount,
             a->file);
        return;
    }
    // Reached only for an action that is skipped: a configurator, or an installer marked firstRun.
    // The flag makes the sound settings apply once per plan, however many such actions follow.
    if (!job->soundDone) {
        job->soundChanged = soundConfigApply(job->gameFolder) > 0 ? 1 : 0;
        job->soundDone = 1;
    }
    logSkipped(job, a);
    installActionNext(job);
}

// Fills args with the program and its switches and gives their number, or 0 when one does not fit
// or there are more than capacity. An unknown kind gets the setup path alone. Only "inno" and
// "nsis" are told the target folder; the other kinds install where they choose, which is why
// installSetupCollect looks through drive_c afterwards.
int installSetupArguments(const char* kind, const char* setupPath, const char* target,
                          char args[][WINE_START_ARG_SIZE], int capacity) {
    const char* list[8];
    char dir[WINE_START_ARG_SIZE];
    int n = 0;
    if (!strcmp(kind, "msi")) {
        // An .msi is a database and not a program, so msiexec comes first and the setup path
        // follows /i as its argument.
        list[n++] = "msiexec";
        list[n++] = "/qn";
        list[n++] = "/i";
        list[n++] = setupPath;
    } else {
        list[n++] = setupPath;
        if (!strcmp(kind, "inno")) {
            list[n++] = "/VERYSILENT";
            list[n++] = "/SUPPRESSMSGBOXES";
            list[n++] = "/NORESTART";
            list[n++] = "/SP-";
            if ((size_t)snprintf(dir, sizeof dir, "/DIR=%s", target) >= sizeof dir) return 0;
            list[n++] = dir;
        } else if (!strcmp(kind, "nsis")) {
            list[n++] = "/S";
            // NSIS takes everything after /D= as the folder, spaces included, and wants it as the
            // last argument without quotes. Nothing may be added after it.
            if ((size_t)snprintf(dir, sizeof dir, "/D=%s", target) >= sizeof dir) return 0;
            list[n++] = dir;
        } else if (!strcmp(kind, "installshield")) {
            list[n++] = "-s";
        } else if (!strcmp(kind, "wise") || !strcmp(kind, "createinstall")) {
            list[n++] = "/s";
        } else if (!strcmp(kind, "setupfactory")) {
            list[n++] = "/S";
        }
    }
    if (n > capacity) return 0;
    for (int i = 0; i < n; i++)
        if (!copyText(args[i], WINE_START_ARG_SIZE, list[i])) return 0;
    return n;
}

static void wineBuildFolder(const InstallJob* job, bool full, char* out, size_t size) {
    char runtime[INSTALL_PATH_SIZE];
    wineRuntimeFolder(job->runtime, runtime, sizeof runtime);
    snprintf(out, size, "%s/%s", runtime, full ? ACTION_BUILD_FULL : ACTION_BUILD_WOW64);
}

// The working folder of an action: its workdir under the game folder, else
// the folder of the setup file.
static bool actionWorkdir(const InstallJob* job, const InstallActionRecord* a, char* out, size_t size) {
    if (a->workdir[0]) return gamePath(job->gameFolder, a->workdir, out, size);
    if (!gamePath(job->gameFolder, a->file, out, size)) return false;
    // Cuts the file name off: "/g/disk/setup.exe" gives "/g/disk", and a setup directly in the
    // game folder gives the game folder itself.
    char* slash = strrchr(out, '/');
    if (slash) *slash = 0;
    return true;
}

static void snapshotOf(InstallJob* job) {
    // An earlier listing is freed first, since installPathListMake overwrites the record without
    // looking at what it holds.
    installPathListFree(&job->driveSnapshot);
    char drive[INSTALL_PATH_SIZE + 16];
    snprintf(drive, sizeof drive, "%s/drive_c", job->prefixPath);
    installPathListMake(drive, &job->driveSnapshot);
}

// Checks everything that can fail before it touches the job, then lists drive_c and starts the
// setup. Each failure goes through installFail and leaves setupRunning at 0.
static void windowsStart(InstallJob* job, InstallActionRecord* a) {
    char setup[INSTALL_PATH_SIZE + ACTION_FILE_SIZE + 8];
    if (!g_playBackend.startWindows || !gamePath(job->gameFolder, a->file, setup, sizeof setup) ||
        !readableInside(job->gameFolder, setup)) {
        installFail(job, INSTALL_FAIL_SETUP_START, a->file);
        return;
    }
    char windowsPath[WINE_START_ARG_SIZE], target[WINE_START_ARG_SIZE];
    // On the heap and zeroed, so fields not set below are empty. The chain that follows stops at
    // the first part that does not fit, and a failed allocation takes the same way out.
    WineStartRequest* request = (WineStartRequest*)calloc(1, sizeof *request);
    bool fits = request &&
                (size_t)snprintf(windowsPath, sizeof windowsPath, "%s\\%s\\%s", ACTION_WINDOWS_ROOT, job->shortName,
                                 a->file) < sizeof windowsPath &&
                (size_t)snprintf(target, sizeof target, "%s\\%s", ACTION_WINDOWS_ROOT, job->shortName) < sizeof target;
    if (fits) {
        // The file name may use either slash while the setup program expects Windows paths, so the
        // complete path is turned to backslashes.
        slashes(windowsPath, '/', '\\');
        request->argCount = installSetupArguments(a->kind, windowsPath, target, request->args, WINE_START_ARGS_MAX);
        fits = request->argCount > 0 && actionWorkdir(job, a, request->workdir, sizeof request->workdir);
    }
    if (!fits) {
        free(request);
        installFail(job, INSTALL_FAIL_SETUP_START, a->file);
        return;
    }
    // Has to come before the start: whatever is missing from this listing later counts as
    // installed by the setup.
    snapshotOf(job);
    copyText(job->actionLabel, sizeof job->actionLabel, a->label[0] ? a->label : a->file);
    char runtime[INSTALL_PATH_SIZE];
    wineRuntimeFolder(job->runtime, runtime, sizeof runtime);
    wineBuildFolder(job, job->needsWin16 != 0, request->wineBuild, sizeof request->wineBuild);
    snprintf(request->packFolder, sizeof request->packFolder, "%s/%s", runtime, "pack");
    copyText(request->prefix, sizeof request->prefix, job->prefixPath);
    // An empty entry in Wine's override list disables that DLL. Without mshtml Wine does not ask
    // to install its HTML engine, a question that would hold up an unattended setup.
    copyText(request->dllOverrides, sizeof request->dllOverrides, "mshtml=");
    copyText(request->logPath, sizeof request->logPath, job->installLog);
    char error[ACTION_ERROR_SIZE] = "";
    bool started = g_playBackend.startWindows(g_playBackend.context, job->gameId, request, job->title, error,
                                              sizeof error);
    // The request lives only for the call above, so a startWindows hook has to copy what it needs
    // later.
    free(request);
    if (!started) {
        installPathListFree(&job->driveSnapshot);
        installFail(job, INSTALL_FAIL_SETUP_START, error[0] ? error : a->file);
        return;
    }
    job->setupRunning = 1;
    LOGF(LOG_INFO, "install: %s: Windows action %d/%d %s (%s)", job->title, (int)job->actionPos + 1,
         (int)job->actionCount, a->file, a->kind);
}

// True once no action is left, false when the caller should come back. A false result covers
// waiting, a skipped action and a failure alike, so a failure has to be read from the job.
bool installActionStepWindows(InstallJob* job) {
    InstallActionRecord* a = currentAction(job);
    if (!a) return true;
    if (a->role == FILE_ROLE_CONFIGURATOR || a->firstRun) {
        logSkipped(job, a);
        // Moves the position directly; installActionNext would also finish the install after the
        // last action.
        job->actionPos++;
        return false;
    }
    // A self-extracting setup is unpacked by a worker instead of being run. The first call starts
    // it, later calls wait while workerRunning is set, and the call that finds it cleared moves to
    // the next action.
    if (!strcmp(a->kind, "sfx")) {
        if (!job->setupRunning) {
            copyText(job->actionLabel, sizeof job->actionLabel, a->label[0] ? a->label : a->file);
            job->setupRunning = 1;
            if (!installWineWorkerStart(job)) job->setupRunning = 0;
        } else if (!job->workerRunning) {
            job->actionPos++;
            job->setupRunning = 0;
        }
        return false;
    }
    if (job->setupRunning) {
        int status = -1;
        if (g_playBackend.poll && !g_playBackend.poll(g_playBackend.context, &status)) return false;
        if (g_playBackend.stop) g_playBackend.stop(g_playBackend.context);
        job->setupRunning = 0;
        if (status != 0) {
            // A failed setup is not collected, so its listing has no further use.
            installPathListFree(&job->driveSnapshot);
            installFail(job, INSTALL_FAIL_SETUP_CLOSED, a->file);
            return false;
        }
        // Kept set until the collection has run; the pump then moves on.
        job->setupRunning = 1;
        job->winState = 3;
        if (!installWineWorkerStart(job)) job->setupRunning = 0;
        return false;
    }
    windowsStart(job, a);
    return false;
}

// ---- self-extracting setups ----

static const uint8_t* findBytes(const uint8_t* data, size_t size, const uint8_t* needle, size_t n) {
    if (size < n) return nullptr;
    // One past the last place where the needle can start: with 10 bytes of data and a needle of 4
    // it is offset 7, so offsets 0 to 6 are tried. memcmp therefore never reads beyond the data.
    const uint8_t* end = data + size - n + 1;
    for (const uint8_t* p = data; p < end; p++) {
        // memchr jumps to the next possible first byte, so the full comparison runs only there.
        p = (const uint8_t*)memchr(p, needle[0], (size_t)(end - p));
        if (!p) return nullptr;
        if (memcmp(p, needle, n) == 0) return p;
    }
    return nullptr;
}

// The earliest signature in the searched part names the kind, as archive data can itself contain
// the signature of another format. With a cabinet at 40000 and a zip at 90000 the answer is the
// cabinet. The offset is also 0 when nothing was found, so the kind has to be tested first.
SfxKind installSfxKind(const uint8_t* data, size_t size, size_t* offset) {
    if (offset) *offset = 0;
    if (!data || size < 4) return SFX_NONE;
    static const uint8_t zip[4] = {'P', 'K', 3, 4};
    static const uint8_t rar[7] = {'R', 'a', 'r', '!', 26, 7, 0};
    // The four zero bytes are a reserved field of the cabinet header. Including them keeps the
    // plain text "MSCF" inside a program from being taken for an archive.
    static const uint8_t cab[8] = {'M', 'S', 'C', 'F', 0, 0, 0, 0};
    size_t limit = size < ACTION_SFX_SEARCH ? size : ACTION_SFX_SEARCH;
    struct {
        const uint8_t* sig;
        size_t n;
        SfxKind kind;
    } kinds[] = {{zip, sizeof zip, SFX_ZIP}, {rar, sizeof rar, SFX_RAR}, {cab, sizeof cab, SFX_CABINET}};
    SfxKind best = SFX_NONE;
    size_t bestAt = 0;
    for (auto& k : kinds) {
        // A signature must start inside the searched part; it may end past it.
        size_t span = limit + k.n - 1 < size ? limit + k.n - 1 : size;
        const uint8_t* p = findBytes(data, span, k.sig, k.n);
        if (!p) continue;
        size_t at = (size_t)(p - data);
        if (best == SFX_NONE || at < bestAt) {
            best = k.kind;
            bestAt = at;
        }
    }
    if (offset) *offset = bestAt;
    return best;
}

// Carries the target folder into cabinetMember and brings back whether a file was refused, which
// installSfxUnpack needs to choose its message.
struct CabinetWrite {
    const char* folder;
    bool refused;
};

static int cabinetMember(void* user, const char* name, const uint8_t* data, size_t size) {
    CabinetWrite* w = (CabinetWrite*)user;
    char path[ARCHIVE_NAME_MAX];
    if (!copyText(path, sizeof path, name)) {
        w->refused = true;
        return 0;
    }
    // Turned before the checks, so that a leading backslash is caught by the test for '/' and the
    // path is written with real folders.
    slashes(path, '\\', '/');
    bool bad = !path[0] || path[0] == '/' || strchr(path, ':') || hasDotDot(path);
    for (const unsigned char* p = (const unsigned char*)path; *p && !bad; p++) bad = *p < 0x20;
    // A single refused name or failed write stops the whole cabinet: the 0 ends the reading and
    // refused makes the unpacking fail. Files written before it stay on disk.
    if (bad || !archiveFileWrite(w->folder, path, data, size)) {
        w->refused = true;
        return 0;
    }
    return 1;
}

// Unpacks the current action's program into its working folder, without running it. On false,
// error holds a text for the user. The whole file is held in memory until the unpacker is done.
bool installSfxUnpack(InstallJob* job, char* error, size_t errorSize) {
    InstallActionRecord* a = currentAction(job);
    if (!a) {
        snprintf(error, errorSize, "the program holds no zip, RAR or cabinet archive");
        return false;
    }
    char setup[INSTALL_PATH_SIZE + ACTION_FILE_SIZE + 8];
    size_t size = 0;
    uint8_t* data = nullptr;
    if (gamePath(job->gameFolder, a->file, setup, sizeof setup) && readableInside(job->gameFolder, setup))
        data = (uint8_t*)fileReadAll(setup, &size);
    if (!data) {
        snprintf(error, errorSize, "%.150s is missing", a->file);
        return false;
    }
    char folder[INSTALL_PATH_SIZE + ACTION_FILE_SIZE + 8];
    bool ok = false;
    if (a->workdir[0]) {
        char rel[ACTION_WORKDIR_SIZE];
        copyText(rel, sizeof rel, a->workdir);
        slashes(rel, '\\', '/');
        // Made without following links; a working folder that leads out of
        // the game folder is refused.
        archiveDirMake(job->gameFolder, rel);
        ok = gamePath(job->gameFolder, a->workdir, folder, sizeof folder) && insideGameFolder(job->gameFolder, folder);
    } else {
        ok = actionWorkdir(job, a, folder, sizeof folder);
    }
    if (!ok) {
        free(data);
        snprintf(error, errorSize, "%.150s has no working folder", a->file);
        return false;
    }
    // Only the kind is used; each unpacker gets the file from its first byte and finds the archive
    // behind the program part itself.
    SfxKind kind = installSfxKind(data, size, nullptr);
    char reason[CABINET_MESSAGE_SIZE] = "";
    switch (kind) {
    case SFX_CABINET: {
        CabinetWrite w = {folder, false};
        ok = cabinetRead(data, size, cabinetMember, &w, reason, sizeof reason) && !w.refused;
        // Replaces any text from cabinetRead, which knows only that its callback ended the
        // reading.
        if (w.refused) snprintf(reason, sizeof reason, "a cabinet file has an unsafe name or could not be written");
        break;
    }
    case SFX_RAR: ok = rarUnpack(data, size, folder, reason, sizeof reason) == 1; break;
    case SFX_ZIP: ok = zipUnpackAll(data, size, folder, true, nullptr, reason, sizeof reason); break;
    default:
        ok = false;
        snprintf(reason, sizeof reason, "the program holds no zip, RAR or cabinet archive");
        break;
    }
    free(data);
    if (!ok) snprintf(error, errorSize, "%s", reason[0] ? reason : "the archive could not be unpacked");
    return ok;
}

// ---- collecting what a setup installed ----

static int pathCompare(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

static bool listAdd(WinePathList* list, const char* path) {
    if (list->count == list->capacity) {
        // Starts at 64 and doubles, so the 65th path brings room for 128. When realloc fails the
        // old array is still valid and still owned by the list.
        uint32_t capacity = list->capacity ? list->capacity * 2 : 64;
        char** grown = (char**)realloc(list->paths, capacity * sizeof *grown);
        if (!grown) return false;
        list->paths = grown;
        list->capacity = capacity;
    }
    char* copy = strdup(path);
    if (!copy) return false;
    list->paths[list->count++] = copy;
    return true;
}

// Collects regular files below root as paths relative to it. Folders or names that cannot be read
// or do not fit are passed over; false means only that memory ran out, and the list then holds
// what was gathered so far.
static bool listUnder(const char* root, const char* rel, int depth, WinePathList* list) {
    if (depth > ACTION_PATH_DEPTH_MAX) return true;
    char folder[FILE_TREE_PATH_MAX];
    if ((size_t)snprintf(folder, sizeof folder, "%s%s%s", root, rel[0] ? "/" : "", rel) >= sizeof folder) return true;
    DIR* dir = opendir(folder);
    if (!dir) return true;
    bool ok = true;
    while (struct dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        char child[FILE_TREE_PATH_MAX], path[FILE_TREE_PATH_MAX];
        if ((size_t)snprintf(child, sizeof child, "%s%s%s", rel, rel[0] ? "/" : "", entry->d_name) >= sizeof child)
            continue;
        if ((size_t)snprintf(path, sizeof path, "%s/%s", root, child) >= sizeof path) continue;
        struct stat st;
        // lstat keeps links from being followed or listed. A Wine prefix can hold links that lead
        // out of it, and following them would list files that do not belong to drive_c.
        if (lstat(path, &st) != 0) continue;
        // The recursive call stands before "&& ok" so that it runs even after an earlier failure;
        // the other way round, the remaining folders would be skipped.
        if (S_ISDIR(st.st_mode)) ok = listUnder(root, child, depth + 1, list) && ok;
        else if (S_ISREG(st.st_mode)) ok = listAdd(list, child) && ok;
    }
    closedir(dir);
    return ok;
}

// Overwrites the list without freeing it, so a list in use must go through installPathListFree
// first. Sorting is required by the binary search in installPathListHas, also for a list cut
// short.
bool installPathListMake(const char* folder, WinePathList* list) {
    *list = WinePathList{};
    bool ok = listUnder(folder, "", 0, list);
    if (list->count) qsort(list->paths, list->count, sizeof *list->paths, pathCompare);
    return ok;
}

void installPathListFree(WinePathList* list) {
    // The list owns both the strings and the array. It is zeroed afterwards, so freeing it again
    // does nothing.
    for (uint32_t i = 0; i < list->count; i++) free(list->paths[i]);
    free(list->paths);
    *list = WinePathList{};
}

bool installPathListHas(const WinePathList* list, const char* path) {
    if (!list->count) return false;
    return bsearch(&path, list->paths, list->count, sizeof *list->paths, pathCompare) != nullptr;
}

// Moves from into "%s/%s" of the game folder and rel, making the parents
// (0700, no links followed) and removing what is in the way.
static bool moveInto(const char* gameFolder, const char* from, const char* rel) {
    char parent[FILE_TREE_PATH_MAX];
    copyText(parent, sizeof parent, rel);
    // A path without a slash lies directly in the game folder and needs no parent made.
    if (char* slash = strrchr(parent, '/')) {
        *slash = 0;
        if (!archiveDirMake(gameFolder, parent)) return false;
    }
    char to[FILE_TREE_PATH_MAX];
    if ((size_t)snprintf(to, sizeof to, "%s/%s", gameFolder, rel) >= sizeof to) return false;
    struct stat st;
    if (lstat(to, &st) == 0) {
        // A folder has to be removed beforehand because rename cannot put a file in its place.
        // lstat sees a link as a link, so unlink removes the link and not what it points to.
        if (S_ISDIR(st.st_mode)) pathRemoveTree(to);
        else unlink(to);
    }
    // rename does not copy, so it works only while the prefix and the game folder share a file
    // system; otherwise it fails and the file stays where it was.
    return rename(from, to) == 0;
}

// Moves from onto to. Where both are folders the entries are merged, so
// files that the drive_c pass already placed there stay; anything else in
// the way is replaced. True when anything moved.
static bool mergeMove(const char* from, const char* to, int depth) {
    struct stat source, target;
    if (lstat(from, &source) != 0) return false;
    // With nothing in the way the whole folder moves in one rename. Only two existing folders have
    // to be walked entry by entry.
    if (lstat(to, &target) != 0) return rename(from, to) == 0;
    if (!S_ISDIR(source.st_mode) || !S_ISDIR(target.st_mode)) {
        if (S_ISDIR(target.st_mode)) pathRemoveTree(to);
        else unlink(to);
        return rename(from, to) == 0;
    }
    if (depth > ACTION_PATH_DEPTH_MAX) return false;
    bool any = false;
    DIR* dir = opendir(from);
    if (!dir) return false;
    while (struct dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        char a[FILE_TREE_PATH_MAX], b[FILE_TREE_PATH_MAX];
        if ((size_t)snprintf(a, sizeof a, "%s/%s", from, entry->d_name) >= sizeof a) continue;
        if ((size_t)snprintf(b, sizeof b, "%s/%s", to, entry->d_name) >= sizeof b) continue;
        // A failed entry does not stop the others. Folders that were merged stay behind in the
        // source, emptied of what could be moved.
        if (mergeMove(a, b, depth + 1)) any = true;
    }
    closedir(dir);
    return any;
}

// Some setups only unpack an .msi and end without installing it. When the start file is known but
// missing, each .msi that is new since the listing is installed here through msiexec. This needs a
// display, so nothing happens when none can be started.
static void msiLeftovers(InstallJob* job, const char* drive, const SetupDisplay* display) {
    char start[INSTALL_PATH_SIZE + INSTALL_NAME_SIZE + 8];
    if (!job->startKnown || !gamePath(job->gameFolder, job->startFile, start, sizeof start)) return;
    if (access(start, F_OK) == 0 || !display || !display->start) return;
    WinePathList now;
    installPathListMake(drive, &now);
    // Looks for a new .msi first, so that no display is started when there is nothing to install.
    bool any = false;
    for (uint32_t i = 0; i < now.count && !any; i++)
        any = endsWithIgnoringCase(now.paths[i], ".msi") && !installPathListHas(&job->driveSnapshot, now.paths[i]);
    char displayName[64] = "", xauth[FILE_TREE_PATH_MAX] = "";
    if (!any || !display->start(display->context, displayName, sizeof displayName, xauth, sizeof xauth)) {
        installPathListFree(&now);
        return;
    }
    char marker[INSTALL_PATH_SIZE + 32], build[INSTALL_PATH_SIZE + 40], wine[INSTALL_PATH_SIZE + 64],
        server[INSTALL_PATH_SIZE + 64];
    snprintf(marker, sizeof marker, "%s/%s", job->prefixPath, ACTION_WINE16_MARKER);
    wineBuildFolder(job, access(marker, F_OK) == 0, build, sizeof build);
    snprintf(wine, sizeof wine, "%s/bin/wine", build);
    snprintf(server, sizeof server, "%s/bin/wineserver", build);
    for (uint32_t i = 0; i < now.count; i++) {
        const char* path = now.paths[i];
        if (!endsWithIgnoringCase(path, ".msi") || installPathListHas(&job->driveSnapshot, path)) continue;
        char windowsPath[FILE_TREE_PATH_MAX];
        // The listing is relative to drive_c, so "Temp/a.msi" becomes "C:\Temp\a.msi" once the
        // slashes are turned.
        snprintf(windowsPath, sizeof windowsPath, "C:\\%s", path);
        slashes(windowsPath, '/', '\\');
        const char* argv[] = {wine, "msiexec", "/qn", "/i", windowsPath, nullptr};
        WineCommand command = {};
        command.argv = argv;
        command.prefix = job->prefixPath;
        command.display = displayName;
        command.xauthority = xauth[0] ? xauth : nullptr;
        command.logPath = job->installLog[0] ? job->installLog : nullptr;
        command.timeLimit = ACTION_MSI_LIMIT_S;
        // The result is only logged: a failed package does not fail the install, and the next one
        // is still tried.
        int result = wineRunWait(&command);
        LOGF(LOG_INFO, "wine: msiexec %s ended with %d", path, result);
        // Ends the Wine processes left in this prefix before the next package or the collection
        // starts. The command record is reused, so prefix, display and log stay the same and only
        // the arguments and the time limit change.
        const char* killArgv[] = {server, "-k", nullptr};
        command.argv = killArgv;
        command.timeLimit = ACTION_WINESERVER_LIMIT_S;
        wineRunWait(&command);
    }
    if (display->stop) display->stop(display->context);
    installPathListFree(&now);
}

// Moves the setup's results into "_installed" in two passes: first the new files of drive_c one by
// one, then the entries of its VNT folder. A file that cannot be moved is left behind and not
// counted.
void installSetupCollect(InstallJob* job, const SetupDisplay* display) {
    char drive[INSTALL_PATH_SIZE + 16];
    snprintf(drive, sizeof drive, "%s/drive_c", job->prefixPath);
    msiLeftovers(job, drive, display);
    int moved = 0;
    WinePathList now;
    // Listed again here because the msiexec runs of msiLeftovers may have added files.
    installPathListMake(drive, &now);
    for (uint32_t i = 0; i < now.count; i++) {
        const char* path = now.paths[i];
        // Files that were there before the setup belong to the prefix and stay. Shortcuts are left
        // out, as they point to places inside the prefix. With an empty listing every file counts
        // as new.
        if (installPathListHas(&job->driveSnapshot, path) || endsWithIgnoringCase(path, ".lnk")) continue;
        char from[FILE_TREE_PATH_MAX], rel[FILE_TREE_PATH_MAX];
        if ((size_t)snprintf(from, sizeof from, "%s/%s", drive, path) >= sizeof from) continue;
        if ((size_t)snprintf(rel, sizeof rel, "_installed/%s", path) >= sizeof rel) continue;
        if (moveInto(job->gameFolder, from, rel)) moved++;
    }
    installPathListFree(&now);
    char vnt[INSTALL_PATH_SIZE + 32];
    snprintf(vnt, sizeof vnt, "%s/VNT", drive);
    if (DIR* dir = opendir(vnt)) {
        while (struct dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (!strcmp(name, ".") || !strcmp(name, "..") || !strcmp(name, job->shortName)) continue;
            char from[FILE_TREE_PATH_MAX], rel[FILE_TREE_PATH_MAX];
            if ((size_t)snprintf(from, sizeof from, "%s/%s", vnt, name) >= sizeof from) continue;
            if ((size_t)snprintf(rel, sizeof rel, "_installed/VNT/%s", name) >= sizeof rel) continue;
            struct stat st;
            // Links stay in the prefix; only real files and folders are moved.
            if (lstat(from, &st) != 0 || S_ISLNK(st.st_mode)) continue;
            char to[FILE_TREE_PATH_MAX];
            if (!archiveDirMake(job->gameFolder, "_installed/VNT")) continue;
            if ((size_t)snprintf(to, sizeof to, "%s/%s", job->gameFolder, rel) >= sizeof to) continue;
            // Merging matters here. If VNT/Foo/new.dat went over in the first pass, VNT/Foo still
            // holds files that were already in the listing, and moveInto would remove the folder
            // with new.dat to make room for it.
            if (mergeMove(from, to, 0)) moved++;
        }
        closedir(dir);
    }
    if (moved) LOGF(LOG_INFO, "wine: %d installed entries moved into the game folder", moved);
    // The listing describes one setup only; windowsStart takes a fresh one for the next.
    installPathListFree(&job->driveSnapshot);
}
