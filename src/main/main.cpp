// The one entry point of every build: the command line picks the update
// helper, the version answer or the launcher.
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/platform_posix.h"
#include "main/folders.h"
#include "main/launcher.h"
#include "ui/context.h"
#include "update/update.h"
#include "main/build_version.h"

int main(int argc, char** argv) {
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
