#include "base/folders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform_posix.h"

static const char* envNonEmpty(const char* name) {
    const char* value = getenv(name);
    return value && value[0] ? value : nullptr;
}

// A shared writable place would let another user plant the log as a link:
// the portable folder must be ours alone.
static bool portableFolderUsable(const char* path) {
    if (access(path, W_OK) != 0) return false;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The single-file release runs from its image's root (APPDIR); where its
// runtime had to unpack the image, that root is a temporary folder that goes
// when the program ends, so it is no place for the log.
static bool insideReleaseImage(const char* path) {
    const char* appDir = envNonEmpty("APPDIR");
    if (!appDir || !envNonEmpty("APPIMAGE")) return false;
    char a[PATH_MAX], b[PATH_MAX];
    if (!realpath(path, a) || !realpath(appDir, b)) return false;
    return strcmp(a, b) == 0;
}

void stateDirFor(const char* exeFolder, char out[FOLDER_PATH_MAX]) {
    char portable[FOLDER_PATH_MAX];
    snprintf(portable, sizeof portable, "%s/..", exeFolder ? exeFolder : ".");
    if (portableFolderUsable(portable) && !insideReleaseImage(portable)) {
        snprintf(out, FOLDER_PATH_MAX, "%s", portable);
    } else if (const char* xdg = envNonEmpty("XDG_STATE_HOME")) {
        snprintf(out, FOLDER_PATH_MAX, "%s/vnt-ruvva", xdg);
    } else {
        const char* home = envNonEmpty("HOME");
        snprintf(out, FOLDER_PATH_MAX, "%s/.local/state/vnt-ruvva", home ? home : ".");
    }
}

void stateDir(char out[FOLDER_PATH_MAX]) {
    char exe[1024];
    exeDir(exe, sizeof exe);
    stateDirFor(exe, out);
}

void dataDir(char out[FOLDER_PATH_MAX]) {
    if (const char* xdg = envNonEmpty("XDG_DATA_HOME")) {
        snprintf(out, FOLDER_PATH_MAX, "%s/vnt-ruvva", xdg);
    } else {
        const char* home = envNonEmpty("HOME");
        snprintf(out, FOLDER_PATH_MAX, "%s/.local/share/vnt-ruvva", home ? home : ".");
    }
}

void cacheDir(char out[FOLDER_PATH_MAX]) {
    char data[FOLDER_PATH_MAX];
    dataDir(data);
    snprintf(out, FOLDER_PATH_MAX, "%s/cache", data);
}
