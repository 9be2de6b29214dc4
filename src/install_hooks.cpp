// Neutral answers of the modules the install pump calls that are not in the
// launcher yet; each is replaced by its module.
#include "install_hooks.h"

#include <cstdio>

#include "images.h"
#include "install.h"

void servicePump() {}

GameCatalog* installCatalog() { return nullptr; }

// busy may be null. Both answers are false: nothing changed and nothing is under way.
bool gamePageFilesPump(bool* busy) {
    if (busy) *busy = false;
    return false;
}

// Unlike its neighbours this one does real work, by passing the call on to imagesPump.
bool imageCachePump(UiContext* ctx) { return imagesPump(ctx); }

void winePump(WineRuntime*) {}

bool wineRuntimeBusy(const WineRuntime*) { return false; }

// Answers ready at once, so a caller has no runtime to wait for.
int wineRuntimeWant(WineRuntime*, bool) { return WINE_RUNTIME_READY; }

void wineRuntimeFolder(const WineRuntime*, char* out, uint64_t size) {
    snprintf(out, size, "%s/runtime", g_installQueue.dataDir);
}

void wineStartWaitStep() {}

// Does no work but keeps the worker's handshake: workerOk first, workerDone last.
void* winePrefixWorker(void* arg) {
    InstallJob* job = (InstallJob*)arg;
    job->workerOk = 1;
    __atomic_exchange_n(&job->workerDone, 1u, __ATOMIC_SEQ_CST);
    return nullptr;
}

void winePrefixPath(const InstallJob* job, char* out, uint64_t size) {
    snprintf(out, size, "%s/prefixes/%d", g_installQueue.dataDir, job->gameId);
}

bool wineSavesRestoreUsers(InstallJob*, const char*) { return false; }

void installActionReset(InstallJob* job) {
    job->actionCount = 0;
    job->actionPos = 0;
    job->planError[0] = 0;
    job->actionLabel[0] = 0;
}

// Ignores its other arguments and leaves an empty plan, with no actions and no error.
void installActionPlan(InstallJob* job, const char*, int32_t) { installActionReset(job); }

bool installWindowsActionStep(InstallJob*) { return true; }

// With no actions to carry out, the first step already finishes the job.
void installDosActionStep(InstallJob* job) { installFinish(job); }

void installSetupStop(InstallJob* job) { job->setupRunning = 0; }

bool installStartResolves(const InstallJob*) { return true; }
