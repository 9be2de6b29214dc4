// The install job's side of its Wine folder: which folders a step works on,
// the private display of a setup's collection, and the worker thread.
#include "install/wine_folder.h"

#include <pthread.h>

#include <cstdio>

#include "core/log.h"
#include "install/actions.h"
#include "install/install.h"
#include "wine/assembly.h"
#include "wine/prefix.h"
#include "wine/runtime.h"

namespace {

// The folders a step works on, with the task that points at them.
struct FolderStep {
    // task points into these two buffers, so a FolderStep must not be copied once stepOf has
    // filled it, and it must outlive the call that uses the task.
    char runtime[WINE_PREFIX_PATH_MAX];
    char prefix[WINE_PREFIX_PATH_MAX];
    WineFolderTask task;
};

// The job's Wine folder: the one it was given, else the game's own.
void prefixOf(const InstallJob* job, char* out, size_t size) {
    if (job->prefixPath[0]) snprintf(out, size, "%s", job->prefixPath);
    else prefixDir(job->gameId, out, size);
}

// The task borrows its texts from the job and the step and copies none, so both must stay
// unchanged while the step runs.
void stepOf(InstallJob* job, FolderStep* step) {
    wineRuntimeFolder(job->runtime, step->runtime, sizeof step->runtime);
    prefixOf(job, step->prefix, sizeof step->prefix);
    step->task = {};
    step->task.runtimeFolder = step->runtime;
    step->task.prefix = step->prefix;
    step->task.gameFolder = job->gameFolder;
    step->task.shortName = job->shortName;
    // An empty log path is passed on as null.
    step->task.installLog = job->installLog[0] ? job->installLog : nullptr;
    step->task.steps = job->runtimeSteps;
    step->task.needsWin16 = job->needsWin16 != 0;
}

// context is the two-pointer array built in wineFolderWorker: the job first, then the display. The
// name and authority path are copied out only after the display has started.
bool displayStart(void* context, char* display, size_t displaySize, char* xauthority, size_t xauthSize) {
    InstallJob* job = (InstallJob*)((void**)context)[0];
    WineDisplay* d = (WineDisplay*)((void**)context)[1];
    char runtime[WINE_PREFIX_PATH_MAX];
    wineRuntimeFolder(job->runtime, runtime, sizeof runtime);
    if (!wineXvfbStart(d, runtime)) return false;
    snprintf(display, displaySize, "%s", d->name);
    snprintf(xauthority, xauthSize, "%s", d->xauth);
    return true;
}

void displayStop(void* context) { wineXvfbStop((WineDisplay*)((void**)context)[1]); }

}  // namespace

// Runs the one step that winState names and leaves winState as it is. A state without a case does
// nothing and reports success.
void* wineFolderWorker(void* arg) {
    InstallJob* job = (InstallJob*)arg;
    job->workerError[0] = 0;
    bool ok = true;
    switch (job->winState) {
    case 1: {
        FolderStep step;
        stepOf(job, &step);
        ok = winePrefixMake(&step.task, job->workerError, sizeof job->workerError);
        break;
    }
    case 2: ok = installSfxUnpack(job, job->workerError, sizeof job->workerError); break;
    case 3: {
        // The display, context and ops live on this thread's stack, so they are valid only until
        // installSetupCollect returns.
        WineDisplay display = {};
        void* context[2] = {job, &display};
        SetupDisplay ops = {context, displayStart, displayStop};
        // No result is taken here, so workerOk is 1 after this step however the collection went.
        installSetupCollect(job, &ops);
        break;
    }
    case 4: {
        FolderStep step;
        stepOf(job, &step);
        ok = wineRuntimeStepsRun(&step.task, job->workerError, sizeof job->workerError);
        break;
    }
    default: break;
    }
    if (!ok) LOGF(LOG_WARN, "wine: %s: %s", job->title, job->workerError);
    // Stored before workerDone, so a reader that sees the flag also sees the result.
    job->workerOk = ok ? 1 : 0;
    __atomic_exchange_n(&job->workerDone, 1u, __ATOMIC_SEQ_CST);
    return nullptr;
}

bool installWineWorkerStart(InstallJob* job) {
    // Cleared before the thread exists; a 1 left from the previous step would make this one look
    // finished, and clearing later could wipe out the new worker's own signal.
    __atomic_exchange_n(&job->workerDone, 0u, __ATOMIC_SEQ_CST);
    job->workerOk = 0;
    job->workerError[0] = 0;
    if (pthread_create(&job->thread, nullptr, wineFolderWorker, job) != 0) {
        installFail(job, INSTALL_FAIL_SETUP_START, "a worker could not start");
        return false;
    }
    // Set only once a thread exists, so a failed start does not mark one as running.
    job->workerRunning = 1;
    return true;
}

// Finds the folder through prefixOf as the worker steps do, so the saves land in the Wine folder
// those steps prepared.
bool wineFolderSavesRestore(InstallJob* job, const char* snapshot) {
    char prefix[WINE_PREFIX_PATH_MAX];
    prefixOf(job, prefix, sizeof prefix);
    return winePrefixSavesRestore(prefix, snapshot);
}
