// The X authority file of a private display.
#include "xserver/xauth.h"

#include <X11/Xlib.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "core/log.h"

// Draws a random cookie, stores it as one binary authority entry and hands the same bytes to Xlib.
// xauthWrite builds a per-process path and leaves the rest to xauthFileWrite, which fills the
// caller's cookie array. That array then goes to xauthUse, which must run before the display is
// opened, because Xlib sends the authorization while connecting.
static const char* const kXauthName = "MIT-MAGIC-COOKIE-1";

// getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from what
// it has.
static bool randomFill(uint8_t* out, size_t size) {
    size_t have = 0;
    while (have < size) {
        ssize_t n = getrandom(out + have, size - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        have += (size_t)n;
    }
    return true;
}

// High byte first whatever the host's order: 18 is stored as 00 12.
static void putBig16(uint8_t* p, unsigned value) {
    p[0] = (uint8_t)(value >> 8);
    p[1] = (uint8_t)value;
}

bool xauthFileWrite(const char* path, uint8_t cookie[XAUTH_COOKIE_BYTES]) {
    // The mode given to open applies only to a file it creates, so an old file's wider permissions
    // must not survive.
    unlink(path);
    if (!randomFill(cookie, XAUTH_COOKIE_BYTES)) {
        LOGF(LOG_WARN, "play: no secure random numbers for the display cookie: %s", strerror(errno));
        return false;
    }
    uint8_t entry[XAUTH_ENTRY_BYTES];
    putBig16(entry + 0, 0xFFFF);  // any host
    putBig16(entry + 2, 0);
    putBig16(entry + 4, 0);       // any display
    // The name's length without its terminating null, which puts the cookie's length at 8 + 18 =
    // 26 and the entry's end at 28 + 16 = 44.
    putBig16(entry + 6, 18);
    memcpy(entry + 8, kXauthName, 18);
    putBig16(entry + 26, XAUTH_COOKIE_BYTES);
    memcpy(entry + 28, cookie, XAUTH_COOKIE_BYTES);

    // O_NOFOLLOW makes the open fail if a symbolic link has appeared at path since the unlink.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        LOGF(LOG_WARN, "play: cannot create %s: %s", path, strerror(errno));
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < sizeof entry) {
        ssize_t w = write(fd, entry + done, sizeof entry - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        done += (size_t)w;
    }
    // close can be the first call to report a failed write.
    if (close(fd) != 0) ok = false;
    if (!ok) {
        LOGF(LOG_WARN, "play: writing %s failed: %s", path, strerror(errno));
        unlink(path);
        return false;
    }
    return true;
}

bool xauthWrite(const char* dir, char path[XAUTH_PATH_BYTES], uint8_t cookie[XAUTH_COOKIE_BYTES]) {
    int n = snprintf(path, XAUTH_PATH_BYTES, "%s/vnt-ruvva-%d.xauth", dir, (int)getpid());
    // snprintf returns the untruncated length, so 299 still fits with its null and 300 does not.
    if (n < 0 || (size_t)n >= XAUTH_PATH_BYTES) {
        // A cut name would be some other file.
        LOGF(LOG_WARN, "play: the display cookie path is too long");
        path[0] = 0;
        return false;
    }
    if (!xauthFileWrite(path, cookie)) {
        path[0] = 0;
        return false;
    }
    return true;
}

void xauthUse(const uint8_t cookie[XAUTH_COOKIE_BYTES]) {
    // Xlib keeps its own copy of both.
    static char name[] = "MIT-MAGIC-COOKIE-1";
    char data[XAUTH_COOKIE_BYTES];
    memcpy(data, cookie, XAUTH_COOKIE_BYTES);
    XSetAuthorization(name, (int)strlen(name), data, XAUTH_COOKIE_BYTES);
}
