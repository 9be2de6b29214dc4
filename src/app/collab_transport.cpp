/*
 * Opens a TLS stream with libcurl and then exchanges length-prefixed frames on it, with all state
 * in one static object. Outgoing frames are built in its send buffer and pushed out by sendAll.
 * Incoming bytes gather in its receive buffer, where collabTransPoll has the complete frames at
 * the front turned into callbacks and moves the rest down. A callback may close or reopen the
 * connection while this runs, so the loops compare generation before they go on. Callbacks have to
 * be set before connecting, because setting them closes the connection.
 */
#include "app/collab_transport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <poll.h>

#include "app/http_curl.h"
#include "core/boottrace.h"
#include "core/log.h"

struct CollabTransport {
    CURL* easy;   // null when closed
    // Kept for poll() in sendAll, since curl_easy_send does not wait.
    int socket = -1;
    uint32_t generation;  // bumped by every open and close, so dispatch sees a callback's close
    char room[COLLAB_ROOM_MAX];
    char user[COLLAB_NAME_MAX];
    uint8_t receive[COLLAB_RECEIVE_BUFFER];
    // Bytes in use at the start of receive; between polls they begin at a frame boundary.
    size_t fill;
    uint8_t send[COLLAB_FRAME_MAX];
    CollabMembersDoneFn membersDone;
    CollabNameFn memberJoined;
    CollabNameFn memberLeft;
    CollabDataFn data;
    CollabErrorFn error;
};

// Static storage, so easy starts null and the transport is closed until the first connect.
static CollabTransport g_trans;

// Shifts give the same byte order on any machine: 300 becomes 2C 01 00 00.
static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Cuts text that is too long and always terminates: with a capacity of 64, a 70-byte name keeps
// its first 63 bytes. Null gives an empty string.
static void copyText(char* out, size_t capacity, const char* text) {
    size_t n = text ? strnlen(text, capacity - 1) : 0;
    if (n) memcpy(out, text, n);
    out[n] = 0;
}

// Calls no callback, so a deliberate close is silent. Besides freeing the handle it clears the
// names and fill; the generation bump tells a dispatch further up the stack that its buffer is no
// longer current.
static void transShut() {
    if (g_trans.easy) curl_easy_cleanup(g_trans.easy);
    g_trans.easy = nullptr;
    g_trans.socket = -1;
    g_trans.room[0] = 0;
    g_trans.user[0] = 0;
    g_trans.fill = 0;
    g_trans.generation++;
}

static void transReport(const char* text) {
    fprintf(stderr, "collab_transport: %s\n", text);
    if (g_trans.error) g_trans.error(text);
}

// Closes before reporting, so the error callback already sees a closed transport. The text must
// not live in the transport's own buffers, which are reset first.
static void transDrop(const char* text) {
    transShut();
    transReport(text);
}

void collabTransSetCallbacks(CollabMembersDoneFn membersDone, CollabNameFn memberJoined, CollabNameFn memberLeft,
                             CollabDataFn data, CollabErrorFn error) {
    transShut();
    g_trans.membersDone = membersDone;
    g_trans.memberJoined = memberJoined;
    g_trans.memberLeft = memberLeft;
    g_trans.data = data;
    g_trans.error = error;
}

int collabTransIsOpen() { return g_trans.easy ? 1 : 0; }

void collabTransClose() { transShut(); }

static bool curlReady() {
    static const CURLcode ready = curl_global_init(CURL_GLOBAL_ALL);
    return ready == CURLE_OK;
}

// Only what a host name or an IPv4 address is made of, so the host cannot
// add a path, a user or another port to the address it is put in.
static bool hostValid(const char* host) {
    // 253 is the longest host name DNS allows, and it also keeps the address within the url buffer
    // of collabTransConnect.
    if (!host || !host[0] || strlen(host) > 253) return false;
    for (const char* c = host; *c; c++) {
        bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.' ||
                  *c == '-';
        if (!ok) return false;
    }
    return true;
}

// SEND_NOTHING means curl took no byte of the frame, so the stream still stands at a frame
// boundary. After SEND_TORN the next frame would be read as the rest of this one, so the
// connection has to go.
enum SendResult { SEND_OK, SEND_NOTHING, SEND_TORN };

// The whole frame or nothing of it: a frame the socket took only in part is
// finished within the time limit, since the relay must never see a torn one.
static SendResult sendAll(const uint8_t* bytes, size_t length) {
    size_t done = 0;
    // One deadline for the whole frame, not for each wait, so a socket that takes a few bytes at a
    // time cannot extend it.
    uint64_t deadline = clockNowNs() + (uint64_t)COLLAB_SEND_TIMEOUT_MS * 1000000u;
    while (done < length) {
        size_t sent = 0;
        CURLcode result = curl_easy_send(g_trans.easy, bytes + done, length - done, &sent);
        if (result == CURLE_OK) {
            done += sent;
            continue;
        }
        if (result != CURLE_AGAIN) return done ? SEND_TORN : SEND_NOTHING;
        uint64_t now = clockNowNs();
        if (now >= deadline) return done ? SEND_TORN : SEND_NOTHING;
        struct pollfd wait = {g_trans.socket, POLLOUT, 0};
        // Rounded up, so that a remainder under a millisecond waits 1 ms instead of spinning with
        // a zero timeout.
        int ms = (int)((deadline - now) / 1000000u) + 1;
        poll(&wait, 1, ms);
    }
    return SEND_OK;
}

// Writes one length byte and the name without a terminator, and returns the bytes used. The name
// must not exceed 255 bytes or the length byte would wrap; the room and user buffers and the
// target check in collabTransSend ensure that.
static size_t putName(uint8_t* p, const char* name) {
    size_t n = name ? strlen(name) : 0;
    p[0] = (uint8_t)n;
    if (n) memcpy(p + 1, name, n);
    return n + 1;
}

int collabTransConnect(const char* host, int port, const char* room, const char* user) {
    transShut();
    // Copied only after transShut, which clears both names.
    copyText(g_trans.room, sizeof g_trans.room, room);
    copyText(g_trans.user, sizeof g_trans.user, user);
    if (!curlReady()) {
        transDrop("socket() failed");
        return -1;
    }
    if (!hostValid(host) || port <= 0 || port > 65535) {
        transDrop("host lookup failed");
        return -1;
    }
    CURL* easy = curl_easy_init();
    if (!easy) {
        transDrop("socket() failed");
        return -1;
    }
    // The longest address is 8 + 253 + 1 + 5 + 1 = 268 characters, so it is never cut.
    char url[300];
    snprintf(url, sizeof url, "https://%s:%d/", host, port);
    curl_easy_setopt(easy, CURLOPT_URL, url);
    // curl stops after the TCP and TLS handshakes without sending an HTTP request; curl_easy_send
    // and curl_easy_recv then carry raw bytes.
    curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_IPRESOLVE, (long)CURL_IPRESOLVE_V4);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, (long)COLLAB_CONNECT_TIMEOUT_MS);
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const char* ca = getenv(HTTP_CA_FILE_VARIABLE);
    if (ca && ca[0]) curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
    CURLcode result = curl_easy_perform(easy);
    curl_socket_t sock = CURL_SOCKET_BAD;
    if (result == CURLE_OK) result = curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &sock);
    if (result != CURLE_OK || sock == CURL_SOCKET_BAD) {
        // The handle is not in g_trans yet, so transDrop would not free it.
        curl_easy_cleanup(easy);
        const char* text = "connect() failed";
        if (result == CURLE_COULDNT_RESOLVE_HOST) text = "host lookup failed";
        else if (result == CURLE_PEER_FAILED_VERIFICATION) text = "certificate check failed";
        else if (result == CURLE_SSL_CONNECT_ERROR || result == CURLE_SSL_CERTPROBLEM ||
                 result == CURLE_SSL_CACERT_BADFILE)
            text = "TLS handshake failed";
        LOGF(LOG_WARN, "collab: connecting to %s:%d failed: %s", host, port, curl_easy_strerror(result));
        transDrop(text);
        return -1;
    }
    g_trans.easy = easy;
    g_trans.socket = (int)sock;
    g_trans.generation++;

    uint8_t* frame = g_trans.send;
    // The names go behind the 5 header bytes, which are filled in once the size is known. Room
    // "ab" and user "cd" give a body of 6 and a total of 11.
    size_t body = putName(frame + 5, g_trans.room);
    body += putName(frame + 5 + body, g_trans.user);
    put32(frame, (uint32_t)(body + 5));
    frame[4] = COLLAB_FRAME_JOIN;
    if (sendAll(frame, body + 5) != SEND_OK) {
        transDrop("send failed");
        return -1;
    }
    return 0;
}

int collabTransSend(const uint8_t* payload, int32_t length, const char* target) {
    if (!g_trans.easy) return -1;
    // A negative length has to be refused here, as the cast to size_t below would make it huge.
    if (length < 0 || (length > 0 && !payload)) return -1;
    size_t userLength = strlen(g_trans.user);
    size_t targetLength = target ? strlen(target) : 0;
    if (targetLength > 255) {
        LOGF(LOG_ERROR, "collabTransSend: target name too long (%zu bytes)", targetLength);
        return -1;
    }
    // The 6 covers two name length bytes and the 4-byte payload length: user "ann", target "bo"
    // and 10 payload bytes give a body of 21 and a frame of 26.
    size_t body = userLength + targetLength + (size_t)length + 6;
    // The whole frame must stay within what a receiver accepts.
    if (body > (size_t)COLLAB_BODY_MAX) {
        LOGF(LOG_ERROR, "collabTransSend: payload too large (%zu > %d)", body, COLLAB_BODY_MAX);
        return -1;
    }
    uint8_t* frame = g_trans.send;
    put32(frame, (uint32_t)(body + 5));
    frame[4] = COLLAB_FRAME_DATA;
    uint8_t* p = frame + 5;
    p += putName(p, g_trans.user);
    p += putName(p, target);
    put32(p, (uint32_t)length);
    p += 4;
    if (length) memcpy(p, payload, (size_t)length);
    SendResult sent = sendAll(frame, body + 5);
    // Reported, but the connection stays open, unlike after a torn frame.
    if (sent == SEND_NOTHING) {
        transReport("send failed");
        return -1;
    }
    if (sent == SEND_TORN) {
        transDrop("connection lost");
        return -1;
    }
    return 0;
}

// A NUL-terminated copy of an n-prefixed name at p, which has left bytes;
// false when the name runs past them.
static bool takeName(const uint8_t* p, size_t left, char out[256], size_t* taken) {
    // Checked first, so that left - 1 cannot wrap.
    if (left < 1) return false;
    size_t n = p[0];
    if (n > left - 1) return false;
    memcpy(out, p + 1, n);
    out[n] = 0;
    *taken = n + 1;
    return true;
}

static void dispatchFrame(uint8_t type, const uint8_t* body, size_t length) {
    if (length < 1) return;
    char name[256];
    size_t taken = 0;
    switch (type) {
    case COLLAB_FRAME_MEMBERS: {
        // A memberJoined callback may leave the room; the rest of the list then belongs to a
        // connection that is gone, and membersDone must not be called for it.
        uint32_t generation = g_trans.generation;
        int count = body[0];
        size_t at = 1;
        // The count is only an upper limit: a list that ends early or holds a cut name stops the
        // loop, and membersDone still follows.
        for (int i = 0; i < count && at < length; i++) {
            if (!takeName(body + at, length - at, name, &taken)) break;
            at += taken;
            if (g_trans.memberJoined) g_trans.memberJoined(name);
            if (g_trans.generation != generation) return;
        }
        if (g_trans.membersDone) g_trans.membersDone();
        break;
    }
    case COLLAB_FRAME_JOINED:
    case COLLAB_FRAME_LEFT:
        if (!takeName(body, length, name, &taken)) return;
        if (type == COLLAB_FRAME_JOINED && g_trans.memberJoined) g_trans.memberJoined(name);
        if (type == COLLAB_FRAME_LEFT && g_trans.memberLeft) g_trans.memberLeft(name);
        break;
    case COLLAB_FRAME_DATA: {
        char target[256];
        size_t at = 0;
        if (!takeName(body, length, name, &taken)) return;
        at += taken;
        // The target is parsed only to step over it; the callback does not receive it.
        if (!takeName(body + at, length - at, target, &taken)) return;
        at += taken;
        if (length - at < 4) return;
        uint32_t declared = get32(body + at);
        at += 4;
        size_t present = length - at;
        // The smaller of the two lengths, so a declared 100 with 40 bytes present delivers 40. An
        // empty payload is not delivered.
        size_t n = declared < present ? declared : present;
        // The payload points into the dispatched buffer, which collabTransPoll reuses, so a
        // callback must copy what it wants to keep.
        if (n && g_trans.data) g_trans.data(name, body + at, (int32_t)n);
        break;
    }
    default: break;
    }
}

// With a 26-byte frame and 10 bytes of a longer one it dispatches the first and returns 26. Frames
// ahead of a bad length have already been dispatched when it returns -1.
int collabTransDispatch(const uint8_t* bytes, size_t length) {
    uint32_t generation = g_trans.generation;
    size_t at = 0;
    while (length - at >= 4) {
        uint32_t total = get32(bytes + at);
        // The lower limit keeps total - 5 from wrapping and ensures that the loop advances.
        if (total < (uint32_t)COLLAB_FRAME_MIN || total > (uint32_t)COLLAB_FRAME_MAX) return -1;
        if (length - at < total) break;
        dispatchFrame(bytes[at + 4], bytes + at + 5, total - 5);
        at += total;
        if (g_trans.generation != generation) break;
    }
    return (int)at;
}

void collabTransPoll() {
    for (int reads = 0; reads < COLLAB_POLL_READS && g_trans.easy; reads++) {
        // What dispatch leaves is less than one frame, at most 131,071 bytes, so at least 257 of
        // the buffer's 131,328 stay free.
        if (sizeof g_trans.receive - g_trans.fill < (size_t)COLLAB_RECEIVE_SLACK) {
            transDrop("receive buffer full, dropping connection");
            return;
        }
        size_t got = 0;
        CURLcode result =
            curl_easy_recv(g_trans.easy, g_trans.receive + g_trans.fill, sizeof g_trans.receive - g_trans.fill, &got);
        // Nothing more has arrived; an incomplete frame stays in the buffer for the next poll.
        if (result == CURLE_AGAIN) return;
        if (result != CURLE_OK) {
            transDrop("connection lost");
            return;
        }
        if (got == 0) {
            transDrop("connection closed by peer");
            return;
        }
        g_trans.fill += got;
        uint32_t generation = g_trans.generation;
        int used = collabTransDispatch(g_trans.receive, g_trans.fill);
        // Must come before used is applied: closing set fill to 0, and fill - used would wrap.
        if (g_trans.generation != generation) return;  // a callback closed or reopened it
        if (used < 0) {
            // Skipping ahead would read payload bytes as frames.
            transDrop("bad frame length, dropping connection");
            return;
        }
        if ((size_t)used == g_trans.fill) {
            g_trans.fill = 0;
        } else if (used > 0) {
            // The remainder moves to the front so the next dispatch starts at a frame's length
            // field; the two ranges may overlap.
            memmove(g_trans.receive, g_trans.receive + used, g_trans.fill - (size_t)used);
            g_trans.fill -= (size_t)used;
        }
    }
}
