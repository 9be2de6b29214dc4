// Collaboration payloads on arbitrary bytes. Byte 0 picks the form:
// 0 the rest walked as tagged fields with every getter tried on each value;
// 1 the rest as relay frames; 2 the rest as a peer message that alice sealed
// for bob, so the version, compression and chunk reassembly behind the seal
// are reached; 3 the rest as a sealed message as it came (mostly refused).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/collab_payload.h"
#include "app/collab_peer.h"
#include "core/log.h"

static uint8_t g_aliceSecret[COLLAB_KEY], g_alicePublic[COLLAB_KEY];
static uint8_t g_bobSecret[COLLAB_KEY], g_bobPublic[COLLAB_KEY];
static uint8_t g_key[COLLAB_KEY];
static volatile uint32_t g_sink;

static int memberKey(const char* name, uint8_t publicKey[COLLAB_KEY], void*) {
    if (strcmp(name, "alice") != 0) return 0;
    memcpy(publicKey, g_alicePublic, COLLAB_KEY);
    return 1;
}

// Reads every byte handed over, so a length past the data shows.
static void onData(const char* sender, const uint8_t* payload, int32_t length, void*) {
    uint32_t sum = (uint32_t)strlen(sender);
    for (int32_t i = 0; i < length; i++) sum += payload[i];
    g_sink = g_sink + sum;
}

static void onName(const char* name, void*) { g_sink = g_sink + (uint32_t)strlen(name); }

static int closedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (struct sockaddr*)&a, sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, (struct sockaddr*)&a, &length);
    close(s);
    return ntohs(a.sin_port);
}

static void setUp() {
    logSetLevel(LOG_FATAL);
    if (sodium_init() < 0) abort();
    for (int i = 0; i < 32; i++) {
        g_aliceSecret[i] = (uint8_t)(i * 13 + 5);
        g_bobSecret[i] = (uint8_t)(i * 7 + 1);
    }
    if (!collabPublicKey(g_aliceSecret, g_alicePublic) || !collabPublicKey(g_bobSecret, g_bobPublic)) abort();
    if (!collabPairKey(g_aliceSecret, g_alicePublic, g_bobPublic, g_key)) abort();
    collabPeerInit();
    CollabPeerCallbacks callbacks = {};
    callbacks.data = onData;
    callbacks.memberJoined = onName;
    callbacks.memberLeft = onName;
    callbacks.memberKey = memberKey;
    collabPeerSetCallbacks(&callbacks);
    if (collabPeerSetSecret(g_bobSecret) != 0) abort();
    // The join fails (nothing listens), which leaves the own name set.
    int saved = dup(2);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    collabPeerJoin("127.0.0.1", closedPort(), "room", "bob");
    dup2(saved, 2);
    close(saved);
    close(devnull);
}

static void walk(const uint8_t* p, const uint8_t* end) {
    uint32_t sum = 0;
    while (p < end) {
        uint8_t tag = 0;
        const uint8_t* next = nullptr;
        const uint8_t* value = collabFieldNext(p, end, &tag, &next);
        if (!value) break;
        if (next <= p || next > end) abort();
        uint8_t v8;
        uint16_t v16;
        uint32_t v32;
        float f;
        if (collabGetU8(value, end, &v8) == 0) sum += v8;
        if (collabGetU16(value, end, &v16) == 0) sum += v16;
        if (collabGetU32(value, end, &v32) == 0) sum += v32;
        if (collabGetU32Alt(value, end, &v32) == 0) sum += v32;
        if (collabGetF32(value, end, &f) == 0) sum += (uint32_t)(f == f);
        if (tag == COLLAB_TAG_BYTES16 || tag == COLLAB_TAG_BYTES32) {
            for (const uint8_t* b = value; b < next; b++) sum += *b;
        }
        p = next;
    }
    int kind;
    uint8_t flags;
    uint32_t a, b;
    uint16_t length;
    size_t size = (size_t)(end - p);
    if (collabHeaderRead(p, size, &kind, &flags, &a, &b, &length) == 0) sum += length;
    g_sink = g_sink + sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        setUp();
        ready = true;
    }
    if (size < 1) return 0;
    const uint8_t* rest = data + 1;
    size_t n = size - 1;
    switch (data[0] % 4) {
    case 0: walk(rest, rest + n); break;
    case 1: collabTransDispatch(rest, n); break;
    case 2: {
        if (n > (size_t)COLLAB_MESSAGE_MAX) break;
        uint8_t* sealed = (uint8_t*)malloc(n + COLLAB_SEAL_OVERHEAD);
        if (!sealed) break;
        // Each run's message newer than the last, so it reaches the layers below.
        static uint64_t counter = 0;
        if (collabSeal(g_key, "alice", "bob", ++counter, rest, n, sealed))
            collabTransOnData("alice", sealed, (int32_t)(n + COLLAB_SEAL_OVERHEAD));
        free(sealed);
        break;
    }
    default: collabTransOnData("alice", rest, (int32_t)n); break;
    }
    // Alice leaving frees what her chunks held, so runs do not pile up.
    static const uint8_t left[] = {11, 0, 0, 0, 4, 5, 'a', 'l', 'i', 'c', 'e'};
    collabTransDispatch(left, sizeof left);
    return 0;
}
