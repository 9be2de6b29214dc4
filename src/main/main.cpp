// The one entry point of every build: the command line picks the update
// helper, the version answer or the launcher.
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/platform_posix.h"
#include "base/folders.h"
#include "main/launcher.h"
#include "ui/context.h"
#include "update/update.h"
#include "base/build_version.h"

// Fixed thresholds (the allocator's moving ones follow the biggest block
// freed, up to 32 MB): a big block is mapped on its own and goes back when
// freed, and the free space at the top of each heap goes back too, rather
// than all of it staying resident after start-up has built and dropped it.
constexpr int MALLOC_MAP_BYTES = 128 * 1024;

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, MALLOC_MAP_BYTES);
    mallopt(M_TRIM_THRESHOLD, MALLOC_MAP_BYTES);
    if (argc > 1) {
        if (strcmp(argv[1], "--apply-update") == 0) return updateHelperMain(argc, argv);
        if (strcmp(argv[1], "--version") == 0) {
            printf("VNT Ruvva %s\n", kBuildVersionFull);
            return 0;
        }
        if (strcmp(argv[1], "--colliders") == 0) contextDebugHitRects(1);
    }

    char exe[1024];
    exeDir(exe, sizeof exe);
    char state[FOLDER_PATH_MAX];
    stateDirFor(exe, state);
    dirMakeAll(state);
    // The log file is created 0600 on its own descriptor, never through a link.
    logOpen(state, LOG_INFO);
    LOGF(LOG_INFO, "vnt-ruvva %s", kBuildVersionFull);

    if (launcherStart(exe) != 0) {
        logClose();
        return 1;
    }
    launcherStopSignalsCatch();
    launcherLoop();
    launcherShutdown();
    logClose();
    return 0;
}
