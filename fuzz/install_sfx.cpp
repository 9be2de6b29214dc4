// A self-extracting setup from a game archive: whatever its bytes, the
// unpack writes only inside the game folder.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "core/log.h"
#include "fuzz_scratch.h"
#include "catalog/game_files.h"
#include "install/install.h"
#include "install/actions.h"

// The input becomes SETUP.EXE in the scratch folder, a single installer entry is planned for it,
// and the unpack runs on that plan. The job is allocated once and reused, with its folder and plan
// set again before each unpack.
static InstallJob* g_job;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_job) {
        logSetLevel(LOG_ERROR);
        fuzzScratchInit("install-sfx");
        g_job = (InstallJob*)calloc(1, sizeof(InstallJob));
    }
    installSfxKind(data, size, nullptr);
    // Clearing at the end of a run removes this folder too, so each run makes it anew.
    mkdir(g_fuzzScratch.dest, 0700);
    char path[400];
    snprintf(path, sizeof path, "%s/SETUP.EXE", g_fuzzScratch.dest);
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    snprintf(g_job->gameFolder, sizeof g_job->gameFolder, "%s", g_fuzzScratch.dest);
    FileEntry e{};
    // Value initialisation alone would leave these pointers null; the planner gets empty strings
    // instead.
    e.version = e.name = e.label = e.arguments = e.workdir = e.format = e.encoding = e.language = e.mount = e.note =
        e.url = e.sha256 = e.requiresVersion = e.reason = e.cpuCycles = e.cpuCyclesProtected = e.installer =
            e.runtimeSteps = e.wineDesktop = e.wineDll = "";
    e.version = "1";
    e.name = "SETUP.EXE";
    e.installer = "sfx";
    e.role = FILE_ROLE_INSTALLER;
    e.mandatory = 1;
    GameFiles files{};
    files.entries = &e;
    files.entryCount = 1;
    installActionPlan(g_job, 1990, &files, "1");
    char error[240];
    // A failed unpack is a fine outcome, so the result is dropped; only stray files beside dest
    // abort.
    installSfxUnpack(g_job, error, sizeof error);
    fuzzScratchCheckAndClear();
    return 0;
}
