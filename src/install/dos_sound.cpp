// DOS sound configuration. Only files whose layout is known are touched,
// and only when their bytes match that layout exactly; everything else in
// the game folder is left as the archive had it. Links are never followed.
#include "install/dos_sound.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"
#include "core/files.h"

// Mouse-driver sound settings: card 3 at 220h, IRQ 7, DMA 1.
static const uint8_t kMseDefault[SOUND_MSE_SIZE] = {3, 0, 0x20, 2, 7, 0, 1, 0, 0, 0};

static bool endsWithMse(const char* name) {
    size_t n = strlen(name);
    return n >= 5 && strcasecmp(name + n - 4, ".MSE") == 0;
}

static void putLe32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool soundFileFix(const char* name, uint8_t* data, size_t* length, bool limited) {
    if (strcasecmp(name, "MSE.CFG") == 0) {
        if (*length != 0) return false;
        memcpy(data, kMseDefault, SOUND_MSE_SIZE);
        *length = SOUND_MSE_SIZE;
        return true;
    }
    if (limited || strcasecmp(name, "SOUND.CFG") != 0) return false;
    if (*length == 8) {
        static const uint8_t head[4] = {4, 0, 0x20, 2};
        if (memcmp(data, head, 4) != 0) return false;
        data[0] = 3;
        data[4] = 7;
        data[5] = 1;
        return true;
    }
    if (*length == 28 && le32(data) == 4) {
        static const uint8_t port[4] = {0x20, 2, 0, 0};
        bool allFf = true;
        for (int i = 4; i < 20; i++) allFf = allFf && data[i] == 0xFF;
        if (!allFf && memcmp(data + 8, port, 4) != 0) return false;
        putLe32(data + 4, 3);
        putLe32(data + 8, 0x220);
        putLe32(data + 12, 7);
        putLe32(data + 16, 1);
        data[0] = allFf ? 3 : 4;
        data[24] = 5;
        return true;
    }
    return false;
}

// Whole-file write without following a link at the last component; true
// when every byte was written and the file closed.
static bool writeBytes(const char* path, const uint8_t* data, size_t length) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    return close(fd) == 0 && done == length;
}

// Up to SOUND_READ_MAX bytes of a regular file; false when it is longer or
// cannot be read.
static bool readSmall(const char* path, uint8_t* out, size_t* length) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    size_t got = 0;
    uint8_t extra;
    bool ok = true;
    while (got < SOUND_READ_MAX) {
        ssize_t n = read(fd, out + got, SOUND_READ_MAX - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += (size_t)n;
    }
    if (ok && got == SOUND_READ_MAX) {
        ssize_t n;
        do n = read(fd, &extra, 1);
        while (n < 0 && errno == EINTR);
        if (n != 0) ok = false;  // longer than the limit, or unreadable
    }
    close(fd);
    *length = got;
    return ok;
}

void soundMseMissing(SoundWalk* walk) {
    if (!walk->mseSeen || walk->cfgSeen) return;
    char path[SOUND_FOLDER_SIZE + SOUND_RELATIVE_SIZE + 16];
    if ((size_t)snprintf(path, sizeof path, "%s/%sMSE.CFG", walk->gameFolder, walk->relative) >= sizeof path) return;
    if (!writeBytes(path, kMseDefault, SOUND_MSE_SIZE)) return;
    walk->changed++;
    LOGF(LOG_INFO, "sound: %sMSE.CFG was missing and was written for a Sound Blaster", walk->relative);
}

void soundVisit(const char* name, int isFolder, void* user) {
    SoundWalk* walk = (SoundWalk*)user;
    char path[SOUND_FOLDER_SIZE + SOUND_RELATIVE_SIZE + 256];
    if ((size_t)snprintf(path, sizeof path, "%s/%s%s", walk->gameFolder, walk->relative, name) >= sizeof path) return;
    // The walk reports a linked folder as a folder; links lead out of the
    // game folder and are left alone.
    struct stat st;
    if (lstat(path, &st) != 0 || S_ISLNK(st.st_mode)) return;
    if (isFolder) {
        if (!S_ISDIR(st.st_mode) || walk->depth > SOUND_DEPTH_MAX) return;
        if (strlen(walk->relative) + strlen(name) >= SOUND_RELATIVE_LIMIT) return;
        SoundWalk sub = *walk;
        sub.depth = walk->depth + 1;
        sub.changed = 0;
        sub.mseSeen = 0;
        sub.cfgSeen = 0;
        snprintf(sub.relative, sizeof sub.relative, "%s%s/", walk->relative, name);
        dirWalk(path, soundVisit, &sub);
        soundMseMissing(&sub);
        walk->changed += sub.changed;
        return;
    }
    if (!S_ISREG(st.st_mode)) return;
    if (endsWithMse(name)) walk->mseSeen = 1;
    bool mseCfg = strcasecmp(name, "MSE.CFG") == 0;
    if (mseCfg) walk->cfgSeen = 1;
    if (!mseCfg && strcasecmp(name, "SOUND.CFG") != 0) return;
    uint8_t data[SOUND_READ_MAX];
    size_t length = 0;
    if (!readSmall(path, data, &length)) return;
    if (!soundFileFix(name, data, &length, walk->limited != 0)) return;
    if (!writeBytes(path, data, length)) return;
    walk->changed++;
    LOGF(LOG_INFO, "sound: %s%s was set to a Sound Blaster", walk->relative, name);
}

int soundConfigApply(const char* gameFolder) {
    if (!gameFolder || !gameFolder[0]) return 0;
    SoundWalk walk;
    memset(&walk, 0, sizeof walk);
    if ((size_t)snprintf(walk.gameFolder, sizeof walk.gameFolder, "%s", gameFolder) >= sizeof walk.gameFolder)
        return 0;
    char marker[SOUND_FOLDER_SIZE + 32];
    snprintf(marker, sizeof marker, "%s/%s", gameFolder, SOUND_MARKER);
    walk.limited = access(marker, R_OK) == 0 ? 1 : 0;
    // A folder that cannot be read gets no marker: nothing was looked at.
    if (!dirWalk(gameFolder, soundVisit, &walk)) return 0;
    soundMseMissing(&walk);
    LOGF(LOG_INFO, "sound: %s: %d config file(s) changed%s", gameFolder, walk.changed,
         walk.limited ? " (missing or empty MSE.CFG check only)" : "");
    if (!walk.limited) {
        const char* text = walk.changed > 0 ? "sb2\n" : "";
        fileWrite(marker, text, strlen(text));
    }
    return walk.changed;
}
