/*
 * Settles the addresses and the release key when they are asked for: a getter reads its
 * environment variable on the call and falls back to a macro the build may have defined. Nothing
 * is cached, so a changed variable shows on the next call. Single values come back as pointers,
 * page addresses are written to the caller's buffer, and the sign-up and privacy pages are built
 * on the service origin when they have no address of their own.
 */
#include "base/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef RUVVA_DEFAULT_SERVICE_ORIGIN
#define RUVVA_DEFAULT_SERVICE_ORIGIN "https://vnt.example"
#endif
#ifndef RUVVA_DEFAULT_FILES_ORIGIN
#define RUVVA_DEFAULT_FILES_ORIGIN "https://files.vnt.example"
#endif
#ifndef RUVVA_DEFAULT_MIRROR_ORIGIN
#define RUVVA_DEFAULT_MIRROR_ORIGIN "https://mirror.vnt.example"
#endif
#ifndef RUVVA_DEFAULT_SIGNUP_URL
// Empty means no fixed page: configSignupAddress then derives one from the service origin.
#define RUVVA_DEFAULT_SIGNUP_URL ""
#endif
#ifndef RUVVA_DEFAULT_PRIVACY_URL
#define RUVVA_DEFAULT_PRIVACY_URL ""
#endif
#ifndef RUVVA_DEFAULT_STUN_SERVERS
// Entries are copied as they stand, so a blank after the comma would become part of the host name.
#define RUVVA_DEFAULT_STUN_SERVERS "stun1.vnt.example:3478,stun2.vnt.example:19302"
#endif

#ifndef RUVVA_DEFAULT_VIDEO_THUMB_ORIGIN
#define RUVVA_DEFAULT_VIDEO_THUMB_ORIGIN "https://thumbs.video.example"
#endif
#ifndef RUVVA_DEFAULT_VIDEO_WATCH_ORIGIN
#define RUVVA_DEFAULT_VIDEO_WATCH_ORIGIN "https://www.video.example"
#endif
#ifndef RUVVA_DEFAULT_VIDEO_EMBED_ORIGIN
#define RUVVA_DEFAULT_VIDEO_EMBED_ORIGIN "https://embed.video.example"
#endif
#ifndef RUVVA_DEFAULT_COMMUNITY_URL
#define RUVVA_DEFAULT_COMMUNITY_URL "https://community.vnt.example/"
#endif
#ifndef RUVVA_DEFAULT_RELEASE_KEY
#define RUVVA_DEFAULT_RELEASE_KEY ""
#endif

// An empty variable counts as unset, so it cannot blank out a default. The result points into the
// environment or at a literal: callers must not free it, and a later change of the environment may
// invalidate it.
static const char* fromEnvironment(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return value && value[0] ? value : fallback;
}

const char* configServiceOrigin() { return fromEnvironment("RUVVA_SERVICE_ORIGIN", RUVVA_DEFAULT_SERVICE_ORIGIN); }

const char* configFilesOrigin() { return fromEnvironment("RUVVA_FILES_ORIGIN", RUVVA_DEFAULT_FILES_ORIGIN); }

const char* configMirrorOrigin() { return fromEnvironment("RUVVA_MIRROR_ORIGIN", RUVVA_DEFAULT_MIRROR_ORIGIN); }

const char* configStunServer(int index) {
    // One buffer per thread: the next call on the same thread overwrites the text, so copy it to
    // keep two servers.
    static thread_local char server[256];
    server[0] = 0;
    if (index < 0 || index >= CONFIG_STUN_SERVERS) return server;
    // Set but empty is a list of no servers (a demo or a closed network),
    // not the build's default.
    const char* set = getenv("RUVVA_STUN_SERVERS");
    const char* list = set ? set : RUVVA_DEFAULT_STUN_SERVERS;
    // Steps over one comma per index. With "a:1,b:2" and index 1, list ends at "b:2"; with "a:1"
    // alone it becomes null and the result is empty.
    for (int i = 0; i < index && list; i++) {
        list = strchr(list, ',');
        if (list) list++;
    }
    if (!list) return server;
    const char* end = strchr(list, ',');
    size_t length = end ? (size_t)(end - list) : strlen(list);
    // An overlong entry is cut to 255 bytes, leaving room for the NUL.
    if (length >= sizeof server) length = sizeof server - 1;
    memcpy(server, list, length);
    server[length] = 0;
    return server;
}

void configSignupAddress(char* out, size_t size) {
    if (!out || size == 0) return;
    const char* address = fromEnvironment("RUVVA_SIGNUP_URL", RUVVA_DEFAULT_SIGNUP_URL);
    // Overriding only the service origin moves this page along with it.
    if (address[0]) snprintf(out, size, "%s", address);
    else snprintf(out, size, "%s/rekisteroidy/", configServiceOrigin());
}

void configPrivacyAddress(char* out, size_t size) {
    if (!out || size == 0) return;
    const char* address = fromEnvironment("RUVVA_PRIVACY_URL", RUVVA_DEFAULT_PRIVACY_URL);
    if (address[0]) snprintf(out, size, "%s", address);
    else snprintf(out, size, "%s/tietosuojaseloste/", configServiceOrigin());
}

const char* configReleaseKey() { return fromEnvironment("RUVVA_RELEASE_KEY", RUVVA_DEFAULT_RELEASE_KEY); }

const char* configVideoThumbOrigin() {
    return fromEnvironment("RUVVA_VIDEO_THUMB_ORIGIN", RUVVA_DEFAULT_VIDEO_THUMB_ORIGIN);
}

const char* configVideoWatchOrigin() {
    return fromEnvironment("RUVVA_VIDEO_WATCH_ORIGIN", RUVVA_DEFAULT_VIDEO_WATCH_ORIGIN);
}

const char* configVideoEmbedOrigin() {
    return fromEnvironment("RUVVA_VIDEO_EMBED_ORIGIN", RUVVA_DEFAULT_VIDEO_EMBED_ORIGIN);
}

void configCommunityAddress(char* out, size_t size) {
    if (!out || size == 0) return;
    snprintf(out, size, "%s", fromEnvironment("RUVVA_COMMUNITY_URL", RUVVA_DEFAULT_COMMUNITY_URL));
}
