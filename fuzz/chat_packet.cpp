// Chat datagram intake on arbitrary bytes, as user 12 with user 7 listed.
// Byte 0 picks the form: 0 the rest as a raw datagram; 1 a genuine message
// (counter, then text) with one byte changed where the input says; 2 a
// genuine acknowledgement the same way. Genuine datagrams reach past the
// tag, so the replay windows, the budgets and the history are fuzzed too.
// The socket is closed, so nothing is sent.
#include <arpa/inet.h>
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chat/net.h"
#include "core/boottrace.h"
#include "core/log.h"

static ChatState* g_own;     // user 12
static ChatState* g_sender;  // user 7, only for its keys
static uint64_t g_clock = 1;

static uint64_t fuzzClock() { return g_clock += 100000000ull; }

static void setUp() {
    logSetLevel(LOG_ERROR);
    g_own = (ChatState*)calloc(1, sizeof(ChatState));
    g_sender = (ChatState*)calloc(1, sizeof(ChatState));
    if (!g_own || !g_sender || sodium_init() < 0) abort();
    for (int i = 0; i < 32; i++) {
        g_own->ownSecret[i] = (uint8_t)(i * 7 + 1);
        g_sender->ownSecret[i] = (uint8_t)(i * 13 + 5);
    }
    crypto_scalarmult_base(g_own->ownPublic, g_own->ownSecret);
    crypto_scalarmult_base(g_sender->ownPublic, g_sender->ownSecret);
    g_own->socket = g_sender->socket = -1;
    g_own->ownUserId = 12;
    g_sender->ownUserId = 7;
    ChatKeyEntry* entry = &g_own->keys[0];
    entry->userId = 7;
    memcpy(entry->publicKey, g_sender->ownPublic, 32);
    strcpy(entry->name, "Aki");
    strcpy(entry->addresses, "127.0.0.1:9");
    g_own->keyCount = 1;
}

static uint64_t read64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

// A datagram from 7 to 12 as a genuine sender seals it.
static size_t genuine(uint8_t kind, uint64_t counter, const uint8_t* plain, size_t n, uint8_t* out) {
    return chatDatagramMake(g_sender, 12, g_own->ownPublic, kind, counter, plain, n, out);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_own) {
        setUp();
        clockSetOverride(fuzzClock);
    }
    if (size < 1) return 0;
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    from.sin_port = htons(47830);
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    uint8_t* datagram = (uint8_t*)malloc(CHAT_DATAGRAM_MAX + 64);
    if (!datagram) return 0;
    size_t length = 0;
    int form = data[0] % 3;
    if (form == 0) {
        length = size - 1 < CHAT_DATAGRAM_MAX + 64 ? size - 1 : CHAT_DATAGRAM_MAX + 64;
        memcpy(datagram, data + 1, length);
    } else if (size >= 11) {
        uint64_t counter = read64(data + 1);
        uint16_t flip = (uint16_t)(data[9] | data[10] << 8);
        const uint8_t* rest = data + 11;
        size_t restLength = size - 11;
        if (form == 1) {
            size_t n = restLength > CHAT_TEXT_MAX ? CHAT_TEXT_MAX : restLength;
            length = genuine(CHAT_KIND_MESSAGE, counter, rest, n, datagram);
        } else {
            uint8_t plain[8] = {};
            memcpy(plain, rest, restLength < 8 ? restLength : 8);
            length = genuine(CHAT_KIND_ACK, counter, plain, 8, datagram);
        }
        // Values past the datagram leave it intact.
        if (flip / 8 < length) datagram[flip / 8] ^= (uint8_t)(1u << (flip % 8));
    }
    uint8_t* exact = (uint8_t*)malloc(length ? length : 1);
    if (exact) {
        memcpy(exact, datagram, length);
        chatDatagramRead(g_own, exact, length, &from);
        chatDatagramRead(g_own, exact, length, &from);  // and its replay
        free(exact);
    }
    free(datagram);

    for (int i = 0; i < g_own->peerCount; i++) {
        ChatPeer* peer = &g_own->peers[i];
        if (peer->lineCount > CHAT_LINES_MAX || peer->userId != 7) abort();
        for (int j = 0; j < peer->lineCount; j++)
            if (strnlen(peer->lines[j].text, sizeof peer->lines[j].text) > CHAT_TEXT_MAX) abort();
    }
    // Keep the history short so that runs stay independent and quick.
    if (g_own->peerCount && g_own->peers[0].lineCount > 64) {
        chatPeerFree(&g_own->peers[0]);
        g_own->peerCount = 0;
    }
    return 0;
}
