// Session datagram readers on arbitrary bytes: the sealed packet, knock,
// invitation and hello. Byte 0 picks the reader; with bit 7 set, the rest
// first becomes a genuine sealed packet (counter, bit to change, payload),
// knock (bit to change, ticket text) or hello (bit to change, name), so
// opening and the replay window run past the tag.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/session_packets.h"
#include "base/seal.h"

static NetPeer g_peer;
static uint8_t g_guestSecret[32], g_guestPublic[32], g_hostSecret[32], g_hostPublic[32];
static bool g_ready;

static void setUp() {
    if (sodium_init() < 0) abort();
    for (int i = 0; i < 32; i++) {
        g_guestSecret[i] = (uint8_t)(i * 3 + 11);
        g_hostSecret[i] = (uint8_t)(i * 5 + 17);
        g_peer.receiveKey[i] = (uint8_t)(i + 1);
    }
    crypto_scalarmult_base(g_guestPublic, g_guestSecret);
    crypto_scalarmult_base(g_hostPublic, g_hostSecret);
    g_peer.socket = -1;
    g_ready = true;
}

static const char kTicket[] = "00112233445566778899aabbccddeeff";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_ready) setUp();
    if (size < 1) return 0;
    int reader = data[0] & 3;
    bool build = data[0] & 0x80;
    uint8_t* datagram = (uint8_t*)malloc(NET_DATAGRAM_MAX + 16);
    if (!datagram) return 0;
    size_t length = size - 1 > NET_DATAGRAM_MAX + 16 ? NET_DATAGRAM_MAX + 16 : size - 1;
    memcpy(datagram, data + 1, length);
    if (build && reader == 0 && size >= 11) {
        uint64_t counter = 0;
        for (int i = 7; i >= 0; i--) counter = counter << 8 | data[1 + i];
        uint16_t flip = (uint16_t)(data[9] | data[10] << 8);
        size_t n = size - 11 > NET_PAYLOAD_MAX ? NET_PAYLOAD_MAX : size - 11;
        datagram[0] = 0;
        for (int i = 0; i < 8; i++) datagram[1 + i] = (uint8_t)(counter >> (8 * i));
        uint8_t nonce[12] = {};
        memcpy(nonce + 4, datagram + 1, 8);
        aeadSeal(g_peer.receiveKey, nonce, data + 11, n, datagram + 9);
        length = n + NET_SEALED_OVERHEAD;
        if (flip / 8 < length) datagram[flip / 8] ^= (uint8_t)(1u << (flip % 8));
    }
    bool knockIntact = false;
    if (build && reader == 1 && size >= 3 + NET_TICKET_TEXT) {
        // A genuine knock for this host: the bit to change, then the ticket
        // text (any bytes, so texts that are no ticket are sealed too).
        uint16_t flip = (uint16_t)(data[1] | data[2] << 8);
        if (!netKnockBuild(datagram, g_guestSecret, g_guestPublic, g_hostPublic, (const char*)data + 3)) abort();
        length = NET_KNOCK_SIZE;
        if (flip / 8 < length) datagram[flip / 8] ^= (uint8_t)(1u << (flip % 8));
        else {
            knockIntact = true;
            for (size_t i = 0; i < NET_TICKET_TEXT && knockIntact; i++) {
                char c = (char)data[3 + i];
                knockIntact = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            }
        }
    }
    if (build && reader == 3 && size >= 3) {
        // A genuine hello: counter from byte 1, the name from the rest.
        uint16_t flip = (uint16_t)(data[1] | data[2] << 8);
        size_t m = size - 3 > NET_HELLO_NAME_MAX ? NET_HELLO_NAME_MAX : size - 3;
        uint8_t body[1 + NET_HELLO_NAME_MAX];
        body[0] = 1;
        memcpy(body + 1, data + 3, m);
        datagram[0] = 1;
        memcpy(datagram + 1, g_guestPublic, 32);
        memset(datagram + 33, 0, 8);
        datagram[33] = data[1] | 1;
        uint8_t nonce[12] = {};
        memcpy(nonce + 4, datagram + 33, 8);
        aeadSeal(g_peer.receiveKey, nonce, body, 1 + m, datagram + 41);
        length = NET_HELLO_MIN + m;
        if (flip / 8 < length) datagram[flip / 8] ^= (uint8_t)(1u << (flip % 8));
    }
    uint8_t* exact = (uint8_t*)malloc(length ? length : 1);
    if (!exact) {
        free(datagram);
        return 0;
    }
    memcpy(exact, datagram, length);
    free(datagram);

    if (reader == 0) {
        uint8_t payload[NET_PAYLOAD_MAX];
        size_t n = 0;
        uint64_t highest = g_peer.highestReceived;
        if (netPacketOpen(&g_peer, exact, length, payload, &n)) {
            if (n != length - NET_SEALED_OVERHEAD || n > NET_PAYLOAD_MAX) abort();
            // Accepted once: the same datagram is a replay now.
            if (netPacketOpen(&g_peer, exact, length, payload, &n)) abort();
        } else if (g_peer.highestReceived != highest) {
            abort();
        }
    } else if (reader == 1) {
        uint8_t key[32];
        char ticket[NET_TICKET_TEXT + 1];
        bool opened = netKnockOpen(exact, length, g_hostSecret, key, ticket);
        if (opened && (strlen(ticket) != NET_TICKET_TEXT || memcmp(key, exact + 1, 32) != 0)) abort();
        // An untouched knock of a real ticket opens, and only for its host.
        if (knockIntact && (!opened || memcmp(ticket, data + 3, NET_TICKET_TEXT) != 0)) abort();
        if (knockIntact && netKnockOpen(exact, length, g_guestSecret, key, ticket)) abort();
    } else if (reader == 2) {
        uint8_t id[16];
        char addresses[NET_INVITE_ADDRESSES][NET_INVITE_FIELD];
        int n = netInvitationOpen(exact, length, g_guestSecret, g_guestPublic, g_hostPublic, kTicket, id, addresses);
        if (n > NET_INVITE_ADDRESSES) abort();
        for (int i = 0; i < n; i++)
            if (strnlen(addresses[i], NET_INVITE_FIELD) >= NET_INVITE_FIELD) abort();
    } else {
        uint8_t key[32];
        uint64_t counter;
        char name[NET_HELLO_NAME_MAX + 1];
        if (netHelloPeek(exact, length, key) && netHelloOpen(exact, length, g_peer.receiveKey, &counter, name) &&
            strlen(name) > NET_HELLO_NAME_MAX)
            abort();
    }
    free(exact);
    return 0;
}
