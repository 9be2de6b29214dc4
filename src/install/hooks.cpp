// Neutral answers of the modules the install pump calls that are not in the
// launcher yet; each is replaced by its module.
#include "install/hooks.h"

#include <cstdio>

#include "images/images.h"
#include "install/install.h"
#include "wine/prefix.h"
#include "wine/runtime.h"

// Forwards to images; stays until main calls imagesPump itself.
bool imageCachePump(UiContext* ctx) { return imagesPump(ctx); }

// The wine* answers below forward to wine/ and stay until main hands the
// install pump its runtime record. Without one (the install pump on its own)
// the Windows support counts as ready in <data>/runtime.
void winePump(WineRuntime* runtime) {
    if (runtime) wineRuntimeStep(runtime);
}

bool wineRuntimeBusy(const WineRuntime* runtime) { return runtime && wineRuntimeInProgress(runtime); }

int wineRuntimeWant(WineRuntime* runtime, bool full) {
    return runtime ? wineRuntimeAsk(runtime, full) : WINE_RUNTIME_READY;
}

void wineRuntimeFolder(const WineRuntime* runtime, char* out, uint64_t size) {
    if (runtime) wineRuntimeFolderOf(runtime, out, size);
    else snprintf(out, size, "%s/runtime", g_installQueue.dataDir);
}


// Without a runtime record the Wine folder steps count as done.
void* winePrefixWorker(void* arg) {
    InstallJob* job = (InstallJob*)arg;
    if (job->runtime) return wineFolderWorker(job);
    job->workerOk = 1;
    __atomic_exchange_n(&job->workerDone, 1u, __ATOMIC_SEQ_CST);
    return nullptr;
}

void winePrefixPath(const InstallJob* job, char* out, uint64_t size) {
    snprintf(out, size, "%s/prefixes/%d", g_installQueue.dataDir, job->gameId);
}

bool wineSavesRestoreUsers(InstallJob* job, const char* snapshot) { return wineFolderSavesRestore(job, snapshot); }

