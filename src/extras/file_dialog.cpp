// File dialog: the request, the worker, the program's argument vector and
// reading its answer.
#include "extras/file_dialog.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/platform_posix.h"

// Asks the user for a path through an external program while the caller goes on running.
// fileDialogStart copies its arguments into g_request, moves g_state from 0 to 1 and starts a
// detached thread. The thread picks a program, builds its argument vector, runs it, keeps the
// first line it prints, frees the copied request and sets the state to 2. fileDialogPoll then
// hands the line over and returns the state to 0. Each side must finish its work on the request
// before it changes the state.
extern char** environ;

namespace {

// TOOL_UNCHOSEN makes the next worker search for a program. TOOL_NONE records that a search found
// neither, so later dialogs end at once with a null result.
enum Tool : int32_t { TOOL_UNCHOSEN = -1, TOOL_NONE = 0, TOOL_ZENITY = 1, TOOL_KDIALOG = 2 };

// 0 idle, 1 running, 2 done. The request is the caller's while 0, the
// worker's while 1; the result is read by the caller only after 2.
std::atomic<int32_t> g_state;

struct Request {
    int32_t kind;
    char* title;
    char* name;
    FileDialogFilter* filters;  // owned copies
    int32_t filterCount;
    // Heap string from runTool. requestFree leaves it alone, because it must outlive the request
    // until fileDialogPoll takes it.
    char* result;
};
Request g_request;

// Chosen by the worker on the first dialog, kept for the run.
int32_t g_tool = TOOL_UNCHOSEN;

// The program's arguments, copied into one fixed buffer.
struct Args {
    // argv points into this buffer, so a filled Args must not be copied: the copy's pointers would
    // still lead here.
    char bytes[FILE_DIALOG_ARGS_BYTES];
    int32_t used;
    char* argv[FILE_DIALOG_ARGS_MAX + 1];
    int32_t count;
    int32_t truncated;
};

// Also works on a half-filled request: free accepts null, and filterCount covers just the entries
// fileDialogStart has reached. The resets make a second call harmless.
void requestFree() {
    free(g_request.title);
    free(g_request.name);
    for (int32_t i = 0; i < g_request.filterCount; i++) {
        free((void*)g_request.filters[i].name);
        free((void*)g_request.filters[i].pattern);
    }
    free(g_request.filters);
    g_request.title = g_request.name = nullptr;
    g_request.filters = nullptr;
    g_request.filterCount = 0;
}

// One argument from printf-style parts; a full buffer drops the dialog.
__attribute__((format(printf, 2, 3))) void argAdd(Args* a, const char* format, ...) {
    if (a->truncated) return;
    va_list ap;
    va_start(ap, format);
    int room = FILE_DIALOG_ARGS_BYTES - a->used;
    int n = vsnprintf(a->bytes + a->used, (size_t)room, format, ap);
    va_end(ap);
    // The text needs n bytes plus a terminator. With 4090 bytes used, room is 6: five characters
    // fit, six give n >= room and drop the dialog.
    if (n < 0 || n >= room || a->count >= FILE_DIALOG_ARGS_MAX) {
        a->truncated = 1;
        LOGF(LOG_WARN, "file dialog: command line truncated");
        return;
    }
    // The first argument "zenity" sits at byte 0 and moves used to 7, where the next one begins.
    // The null behind the last pointer is what posix_spawn stops at.
    a->argv[a->count++] = a->bytes + a->used;
    a->argv[a->count] = nullptr;
    a->used += n + 1;
}

const char* orDefault(const char* text, const char* fallback) { return text ? text : fallback; }

void zenityFilters(Args* a, const Request* q) {
    for (int32_t i = 0; i < q->filterCount; i++) {
        char filter[FILE_DIALOG_FILTER_BYTES];
        snprintf(filter, sizeof filter, "%s|%s", q->filters[i].name, q->filters[i].pattern);
        argAdd(a, "--file-filter=%s", filter);
    }
    argAdd(a, "--file-filter=All|*");
}

// kdialog's one filter argument: "name (pattern);;...;;All (*)".
void kdialogFilters(Args* a, const Request* q) {
    char text[FILE_DIALOG_ARGS_BYTES];
    int used = 0;
    bool fits = true;
    // Runs one round past the last filter to add the catch-all entry. One filter Images with *.png
    // gives "Images (*.png);;All (*)".
    for (int32_t i = 0; fits && i <= q->filterCount; i++) {
        const char* sep = i > 0 ? ";;" : "";
        int n = i < q->filterCount ? snprintf(text + used, sizeof text - (size_t)used, "%s%s (%s)", sep,
                                              q->filters[i].name, q->filters[i].pattern)
                                   : snprintf(text + used, sizeof text - (size_t)used, "%sAll (*)", sep);
        if (n < 0 || n >= (int)sizeof text - used) fits = false;
        else used += n;
    }
    if (!fits) {
        a->truncated = 1;
        LOGF(LOG_WARN, "file dialog: command line truncated");
        return;
    }
    argAdd(a, "%s", text);
}

void buildOpen(Args* a, int32_t tool, const Request* q) {
    const char* title = orDefault(q->title, "Open");
    if (tool == TOOL_ZENITY) {
        argAdd(a, "zenity");
        argAdd(a, "--file-selection");
        argAdd(a, "--title=%s", title);
        zenityFilters(a, q);
    } else {
        argAdd(a, "kdialog");
        argAdd(a, "--getopenfilename");
        // kdialog takes the start folder and then the filter by position, so the folder must be
        // given for the filter to land second.
        argAdd(a, ".");
        kdialogFilters(a, q);
        argAdd(a, "--title");
        argAdd(a, "%s", title);
    }
}

void buildSave(Args* a, int32_t tool, const Request* q) {
    const char* title = orDefault(q->title, "Save As");
    if (tool == TOOL_ZENITY) {
        argAdd(a, "zenity");
        argAdd(a, "--file-selection");
        argAdd(a, "--save");
        argAdd(a, "--confirm-overwrite");
        if (q->name) argAdd(a, "--filename=%s", q->name);
        argAdd(a, "--title=%s", title);
        zenityFilters(a, q);
    } else {
        argAdd(a, "kdialog");
        argAdd(a, "--getsavefilename");
        argAdd(a, ".");
        kdialogFilters(a, q);
        argAdd(a, "--title");
        argAdd(a, "%s", title);
        if (q->name) argAdd(a, "%s", q->name);
    }
}

void buildFolder(Args* a, int32_t tool, const Request* q) {
    const char* title = orDefault(q->title, "Select Folder");
    if (tool == TOOL_ZENITY) {
        argAdd(a, "zenity");
        argAdd(a, "--file-selection");
        argAdd(a, "--directory");
        argAdd(a, "--title=%s", title);
    } else {
        argAdd(a, "kdialog");
        argAdd(a, "--getexistingdirectory");
        argAdd(a, "--title");
        argAdd(a, "%s", title);
    }
}

// The desktop sets the preference and the other program is the fallback: KDE with only zenity
// installed gives zenity, another desktop with only kdialog gives kdialog. With the variable
// unset, zenity goes first.
int32_t chooseTool() {
    bool zenity = pathHasProgram("zenity"), kdialog = pathHasProgram("kdialog");
    const char* desktop = getenv("XDG_CURRENT_DESKTOP");
    if (desktop) {
        bool kde = strstr(desktop, "KDE") || strstr(desktop, "Plasma");
        if (kde && kdialog) return TOOL_KDIALOG;
        if (!kde && zenity) return TOOL_ZENITY;
        if (zenity) return TOOL_ZENITY;
        if (kdialog) return TOOL_KDIALOG;
        return TOOL_NONE;
    }
    return zenity ? TOOL_ZENITY : (kdialog ? TOOL_KDIALOG : TOOL_NONE);
}

// Runs the program with its output on a pipe and its error output
// discarded; the first line of the output, or null.
char* runTool(Args* a) {
    // Started by the path the choice saw, not by a second PATH search.
    char program[FILE_DIALOG_PATH_ENTRY_MAX];
    if (!programSearch(a->argv[0], program, sizeof program)) {
        LOGF(LOG_WARN, "file dialog: %s is no longer on the PATH", a->argv[0]);
        return nullptr;
    }
    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the started program; the duplicate on
    // descriptor 1 doesn't carry the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        LOGF(LOG_WARN, "file dialog: pipe: %s", strerror(errno));
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    bool ok = posix_spawn_file_actions_init(&actions) == 0;
    pid_t child = -1;
    if (ok) {
        ok = posix_spawn_file_actions_adddup2(&actions, fds[1], 1) == 0 &&
             posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
        // posix_spawn returns its error code instead of setting errno, hence strerror(rc) below.
        // The -1 stands for file actions that couldn't be set up.
        int rc = ok ? posix_spawn(&child, program, &actions, nullptr, a->argv, environ) : -1;
        if (ok && rc != 0) {
            LOGF(LOG_WARN, "file dialog: cannot start %s: %s", a->argv[0], strerror(rc));
            ok = false;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    // The parent must drop its own write end, or read would wait for more output even after the
    // child has exited.
    close(fds[1]);
    char line[FILE_DIALOG_LINE_MAX + 1];
    int used = 0;
    bool ended = false;
    while (ok && !ended && used < FILE_DIALOG_LINE_MAX) {
        ssize_t n = read(fds[0], line + used, (size_t)(FILE_DIALOG_LINE_MAX - used));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && !ended; i++)
            if (line[used + i] == '\n') {
                used += (int)i + 1;
                ended = true;
            }
        if (!ended) used += (int)n;
    }
    // Closed before the wait: a child still writing then gets a broken pipe instead of blocking on
    // a full one, which would keep waitpid from returning.
    close(fds[0]);
    // Reaps the child so that it doesn't stay a zombie. The exit status isn't read; a cancel shows
    // as empty output.
    if (child > 0)
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    if (!ok || used == 0) return nullptr;
    while (used > 0 && (line[used - 1] == '\n' || line[used - 1] == '\r')) used--;
    line[used] = 0;
    return strdup(line);
}

void* dialogThread(void*) {
    if (g_tool == TOOL_UNCHOSEN) g_tool = chooseTool();
    Request* q = &g_request;
    char* result = nullptr;
    bool needsFilter = q->kind == FILE_DIALOG_OPEN || q->kind == FILE_DIALOG_SAVE;
    // An open or save request without filters runs no program. It still passes through state 2, so
    // the caller's poll gets a null path.
    if (g_tool != TOOL_NONE && !(needsFilter && q->filterCount < 1)) {
        // Static to keep the large buffer off the thread's stack; one worker at a time makes that
        // possible. It's cleared because the last dialog's arguments remain in it.
        static Args args;
        memset(&args, 0, sizeof args);
        if (q->kind == FILE_DIALOG_SAVE) buildSave(&args, g_tool, q);
        else if (q->kind == FILE_DIALOG_OPEN) buildOpen(&args, g_tool, q);
        else buildFolder(&args, g_tool, q);
        if (!args.truncated && args.count > 0) result = runTool(&args);
    }
    q->result = result;
    requestFree();
    // Must be the last step: once the state is 2 the caller may poll and start another dialog,
    // which fills g_request again.
    g_state.exchange(2);
    return nullptr;
}

char* copyOrNull(const char* text, bool* failed) {
    if (!text) return nullptr;
    char* c = strdup(text);
    if (!c) *failed = true;
    return c;
}

}  // namespace

int32_t pathHasProgram(const char* name) {
    char found[FILE_DIALOG_PATH_ENTRY_MAX];
    return programSearch(name, found, sizeof found);
}

void fileDialogForgetTool() {
    // While a dialog runs the worker reads g_tool without a lock, so the choice is reset only when
    // idle.
    if (g_state.load() == 0) g_tool = TOOL_UNCHOSEN;
}

int32_t fileDialogStart(int32_t kind, const char* title, const char* suggestedName, const FileDialogFilter* filters,
                        int32_t filterCount) {
    if (g_state.load() != 0) return 0;
    if (!filters || filterCount < 0) filterCount = 0;
    Request* q = &g_request;
    q->kind = kind;
    q->result = nullptr;
    bool failed = false;
    q->title = copyOrNull(title, &failed);
    q->name = copyOrNull(suggestedName, &failed);
    if (filterCount > 0 && !failed) {
        q->filters = (FileDialogFilter*)calloc((size_t)filterCount, sizeof *q->filters);
        if (!q->filters) failed = true;
        for (int32_t i = 0; q->filters && i < filterCount; i++) {
            // Counted before the copies are made, so that requestFree also releases an entry whose
            // second strdup failed. calloc left the missing pointer null.
            q->filterCount = i + 1;
            q->filters[i].name = strdup(filters[i].name ? filters[i].name : "");
            q->filters[i].pattern = strdup(filters[i].pattern ? filters[i].pattern : "*");
            if (!q->filters[i].name || !q->filters[i].pattern) {
                failed = true;
                break;
            }
        }
    }
    if (failed) {
        LOGF(LOG_ERROR, "fileDialogStart: out of memory");
        requestFree();
        return 0;
    }
    int32_t expected = 0;
    // The thread is created after this step, so the worker finds a complete request and a state of
    // 1.
    if (!g_state.compare_exchange_strong(expected, 1)) {
        requestFree();
        return 0;
    }
    pthread_attr_t attr;
    pthread_t thread;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        rc = pthread_create(&thread, &attr, dialogThread, nullptr);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        LOGF(LOG_ERROR, "fileDialogStart: thread refused");
        requestFree();
        g_state.exchange(0);
        return 0;
    }
    return 1;
}

int32_t fileDialogBusy() { return g_state.load() != 0 ? 1 : 0; }

int32_t fileDialogPoll(char** path) {
    if (g_state.load() != 2) return 0;
    char* result = g_request.result;
    g_request.result = nullptr;
    if (path) *path = result;
    else free(result);
    // Comes after the result has been taken, since an idle state lets fileDialogStart overwrite
    // the request.
    g_state.exchange(0);
    return 1;
}
