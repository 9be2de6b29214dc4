// Session datagrams. A sealed packet's nonce is its own counter, so the
// counter is taken under the peer lock: two threads never send the same one.
#include "net/session_packets.h"

#include <sodium.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>

#include "base/hash.h"
#include "base/seal.h"
#include "base/text.h"

// Fixed labels of the protocol, the same in every build.
static const uint8_t kInvitationLabel[6] = {'R', 'V', 'I', 'N', 'V', '1'};
static const uint8_t kKnockLabel[6] = {'R', 'V', 'K', 'N', 'O', 'K'};
static const uint8_t kHostToGuest[2] = {'H', 'G'};
static const uint8_t kGuestToHost[2] = {'G', 'H'};

// The static is set on the first call and C++ guards that step across threads, so sodium_init runs
// once here. It gives 0 for a first success and 1 when the library was already set up, hence the
// test for not negative.
static bool sodiumReady() {
    static const int ready = sodium_init();
    return ready >= 0;
}

// Shifts fix the order as little-endian on every machine: 0x0102 goes out as 02 01 and six zero
// bytes. get64 is the inverse.
static void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

// Four zero bytes, then the counter exactly as it stands on the wire, 12 bytes together. Sender
// and receiver both build the nonce from the datagram's own bytes, so they agree without sending
// it separately.
static void counterNonce(const uint8_t counterBytes[8], uint8_t nonce[SEAL_NONCE]) {
    memset(nonce, 0, 4);
    memcpy(nonce + 4, counterBytes, 8);
}

// Copies what it needs under the lock, then seals and sends from the copies, so other threads
// don't wait for sendto. A counter taken for a send that fails is not given back; the receiver's
// window accepts such gaps.
bool netPacketSend(NetPeer* peer, const uint8_t* payload, size_t length) {
    if (length > NET_PAYLOAD_MAX) return false;
    sockaddr_in to;
    uint8_t key[NET_KEY];
    uint64_t counter;
    {
        // Key and counter must come from the same hold. netPeerKeysSet swaps the keys and restarts
        // the counter under this lock, and an old key paired with a restarted counter would repeat
        // a nonce.
        std::lock_guard<std::mutex> hold(peer->lock);
        if (!peer->active) return false;
        to = peer->address;
        // Incremented before use, so the first packet under new keys carries 1; netPacketOpen
        // refuses 0.
        counter = ++peer->sendCounter;
        memcpy(key, peer->sendKey, sizeof key);
    }
    uint8_t datagram[NET_DATAGRAM_MAX];
    // Byte 0 is the kind, bytes 1 to 8 the counter, and the sealed payload with its 16 tag bytes
    // starts at 9: 1 + 8 + 16 = 25 bytes of overhead, so 1375 bytes of payload fill the 1400
    // exactly.
    datagram[0] = NET_DATAGRAM_SEALED;
    put64(datagram + 1, counter);
    uint8_t nonce[SEAL_NONCE];
    counterNonce(datagram + 1, nonce);
    aeadSeal(key, nonce, payload, length, datagram + 9);
    sodium_memzero(key, sizeof key);
    size_t total = length + NET_SEALED_OVERHEAD;
    ssize_t sent = sendto(peer->socket, datagram, total, MSG_NOSIGNAL, (const sockaddr*)&to, sizeof to);
    return sent == (ssize_t)total;
}

// The cheap tests of length, kind and counter come before the decryption, and the window moves
// only after the seal has opened, so a damaged datagram can't push out good ones. The window is
// read and written without the lock, which holds only while one thread calls this for a peer.
bool netPacketOpen(NetPeer* peer, const uint8_t* datagram, size_t length, uint8_t* payload, size_t* payloadLength) {
    if (!datagram || length < NET_SEALED_OVERHEAD || length > NET_DATAGRAM_MAX) return false;
    if (datagram[0] != NET_DATAGRAM_SEALED) return false;
    uint64_t c = get64(datagram + 1);
    if (c == 0) return false;
    uint64_t h = peer->highestReceived;
    // With h = 100, counter 37 is 63 behind and is judged by bit 63, while 36 is refused outright.
    // Testing the distance first also keeps the shift below 64, beyond which it is undefined.
    if (c <= h && (h - c > 63 || (peer->replayBitmap >> (h - c)) & 1)) return false;
    uint8_t key[NET_KEY];
    {
        std::lock_guard<std::mutex> hold(peer->lock);
        memcpy(key, peer->receiveKey, sizeof key);
    }
    uint8_t nonce[SEAL_NONCE];
    counterNonce(datagram + 1, nonce);
    size_t n = length - NET_SEALED_OVERHEAD;
    int opened = aeadOpen(key, nonce, datagram + 9, n, payload);
    sodium_memzero(key, sizeof key);
    if (!opened) return false;
    // With h = 100, bitmap 1 and c = 103 the jump is 3 and the bitmap becomes 9: bit 0 for 103,
    // bit 3 for 100. After a jump over 63 no earlier counter fits in the window, so only the new
    // bit remains.
    if (c > h) {
        uint64_t jump = c - h;
        peer->replayBitmap = jump > 63 ? 1 : (peer->replayBitmap << jump) | 1;
        peer->highestReceived = c;
    } else {
        // A late packet that is still new: its bit is set so a second copy is refused, and
        // highestReceived stays.
        peer->replayBitmap |= 1ull << (h - c);
    }
    *payloadLength = n;
    return true;
}

// Two stages: one hash mixes the agreement, the text and both transcripts into k, then k and a
// direction label give one key per direction. Both ends must pass the same text and the
// transcripts in the same order; only the last step looks at host.
bool netSessionKeys(uint8_t keys[2 * NET_KEY], const uint8_t ownSecret[NET_KEY], const uint8_t peerPublic[NET_KEY],
                    const uint8_t firstTranscript[NET_KEY], const uint8_t secondTranscript[NET_KEY],
                    const char* sessionText, int host) {
    sodiumReady();
    uint8_t shared[NET_KEY];
    if (crypto_scalarmult(shared, ownSecret, peerPublic) != 0 || sodium_is_zero(shared, sizeof shared)) {
        sodium_memzero(shared, sizeof shared);
        return false;
    }
    char text[NET_SESSION_TEXT];
    // Null counts as empty, and at most 99 characters are used. Upper-casing makes the keys
    // independent of letter case, so "ab" and "AB" agree. The cast is needed because toupper is
    // undefined for negative char values.
    size_t textLength = sessionText ? strnlen(sessionText, NET_SESSION_TEXT - 1) : 0;
    for (size_t i = 0; i < textLength; i++) text[i] = (char)toupper((unsigned char)sessionText[i]);

    uint8_t k[SHA256_DIGEST];
    Sha256State hash;
    sha256Init(&hash);
    sha256Update(&hash, shared, sizeof shared);
    sha256Update(&hash, text, textLength);
    sha256Update(&hash, firstTranscript, NET_KEY);
    sha256Update(&hash, secondTranscript, NET_KEY);
    sha256Final(&hash, k);

    // Both ends count from 1, so a single shared key would put the same nonce on two different
    // packets, one each way. A key per direction prevents that.
    uint8_t hostToGuest[NET_KEY], guestToHost[NET_KEY];
    sha256Init(&hash);
    sha256Update(&hash, k, sizeof k);
    sha256Update(&hash, kHostToGuest, sizeof kHostToGuest);
    sha256Final(&hash, hostToGuest);
    sha256Init(&hash);
    sha256Update(&hash, k, sizeof k);
    sha256Update(&hash, kGuestToHost, sizeof kGuestToHost);
    sha256Final(&hash, guestToHost);

    // One end's send key must be the other's receive key: the host stores hostToGuest first, the
    // guest guestToHost.
    memcpy(keys, host ? hostToGuest : guestToHost, NET_KEY);
    memcpy(keys + NET_KEY, host ? guestToHost : hostToGuest, NET_KEY);
    sodium_memzero(shared, sizeof shared);
    sodium_memzero(k, sizeof k);
    sodium_memzero(&hash, sizeof hash);
    sodium_memzero(hostToGuest, sizeof hostToGuest);
    sodium_memzero(guestToHost, sizeof guestToHost);
    return true;
}

// Keys, counter and window change together. Under new keys an old highestReceived would refuse the
// peer's restart from 1, and setting the same keys again would repeat nonces. address and active
// are left as they are.
void netPeerKeysSet(NetPeer* peer, const uint8_t keys[2 * NET_KEY]) {
    std::lock_guard<std::mutex> hold(peer->lock);
    memcpy(peer->sendKey, keys, NET_KEY);
    memcpy(peer->receiveKey, keys + NET_KEY, NET_KEY);
    peer->sendCounter = 0;
    peer->highestReceived = 0;
    peer->replayBitmap = 0;
}

// A sender that copied its key before this lock still finishes that one packet; a later one finds
// active at 0 and stops.
void netPeerWipe(NetPeer* peer) {
    std::lock_guard<std::mutex> hold(peer->lock);
    sodium_memzero(peer->sendKey, sizeof peer->sendKey);
    sodium_memzero(peer->receiveKey, sizeof peer->receiveKey);
    peer->active = 0;
}

bool netKeyPairMake(uint8_t secret[NET_KEY], uint8_t publicKey[NET_KEY]) {
    sodiumReady();
    size_t filled = 0;
    for (int tries = 0; filled < NET_KEY && tries < 16; tries++) {
        // getrandom may return fewer bytes than asked, so the loop gathers the rest. An error or 0
        // ends it, and a partly filled secret is wiped below.
        ssize_t got = getrandom(secret + filled, NET_KEY - filled, 0);
        if (got <= 0) break;
        filled += (size_t)got;
    }
    if (filled < NET_KEY) {
        sodium_memzero(secret, NET_KEY);
        return false;
    }
    return crypto_scalarmult_base(publicKey, secret) == 0;
}

// SHA-256 of the X25519 agreement, a label and an optional extra text: the
// keys of invitations and knocks. False when the agreement is all zero.
static bool agreedKey(uint8_t key[NET_KEY], const uint8_t ownSecret[NET_KEY], const uint8_t otherPublic[NET_KEY],
                      const uint8_t label[6], const char* extra, size_t extraLength) {
    sodiumReady();
    uint8_t shared[NET_KEY];
    if (crypto_scalarmult(shared, ownSecret, otherPublic) != 0 || sodium_is_zero(shared, sizeof shared)) {
        sodium_memzero(shared, sizeof shared);
        return false;
    }
    Sha256State hash;
    sha256Init(&hash);
    sha256Update(&hash, shared, sizeof shared);
    // The label keeps the uses apart: the same two key pairs give one key for knocks and others
    // for invitations.
    sha256Update(&hash, label, 6);
    if (extraLength) sha256Update(&hash, extra, extraLength);
    sha256Final(&hash, key);
    sodium_memzero(shared, sizeof shared);
    sodium_memzero(&hash, sizeof hash);
    return true;
}

bool netInvitationKey(uint8_t key[NET_KEY], const uint8_t ownSecret[NET_KEY], const uint8_t otherPublic[NET_KEY],
                      const char ticket[NET_TICKET_TEXT]) {
    // The ticket goes in as 32 characters without a NUL, so both ends need it letter for letter.
    return agreedKey(key, ownSecret, otherPublic, kInvitationLabel, ticket, NET_TICKET_TEXT);
}

// The key that seals a knock's ticket.
static bool knockKey(uint8_t key[NET_KEY], const uint8_t ownSecret[NET_KEY], const uint8_t otherPublic[NET_KEY]) {
    // No ticket goes into this key, because the host learns the ticket only by opening the knock.
    return agreedKey(key, ownSecret, otherPublic, kKnockLabel, nullptr, 0);
}

// The guest key travels in the clear since the host needs it to work out the key. Size: 1 + 32 +
// 12 + 32 + 16 = 93 bytes.
bool netKnockBuild(uint8_t out[NET_KNOCK_SIZE], const uint8_t guestSecret[NET_KEY], const uint8_t guestPublic[NET_KEY],
                   const uint8_t hostPublic[NET_KEY], const char ticket[NET_TICKET_TEXT]) {
    uint8_t key[NET_KEY];
    if (!knockKey(key, guestSecret, hostPublic)) return false;
    out[0] = NET_DATAGRAM_KNOCK;
    memcpy(out + 1, guestPublic, NET_KEY);
    uint8_t* nonce = out + 1 + NET_KEY;
    // The key is the same for each knock between these two key pairs and there is no counter, so
    // the nonce has to be fresh every time.
    randombytes_buf(nonce, NET_KNOCK_NONCE);
    aeadSeal(key, nonce, (const uint8_t*)ticket, NET_TICKET_TEXT, nonce + NET_KNOCK_NONCE);
    sodium_memzero(key, sizeof key);
    return true;
}

// Reads exactly 32 characters and needs no NUL; a NUL among them fails the test.
static bool ticketValid(const char* ticket) {
    for (size_t i = 0; i < NET_TICKET_TEXT; i++) {
        char c = ticket[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool netKnockOpen(const uint8_t* data, size_t length, const uint8_t hostSecret[NET_KEY], uint8_t guestPublic[NET_KEY],
                  char ticket[NET_TICKET_TEXT + 1]) {
    if (!data || length != NET_KNOCK_SIZE || data[0] != NET_DATAGRAM_KNOCK) return false;
    uint8_t key[NET_KEY];
    if (!knockKey(key, hostSecret, data + 1)) return false;
    const uint8_t* nonce = data + 1 + NET_KEY;
    // The text is opened into a local buffer, so guestPublic and ticket stay untouched unless
    // every check passes.
    char text[NET_TICKET_TEXT];
    int opened = aeadOpen(key, nonce, nonce + NET_KNOCK_NONCE, NET_TICKET_TEXT, (uint8_t*)text);
    sodium_memzero(key, sizeof key);
    if (!opened || !ticketValid(text)) {
        sodium_memzero(text, sizeof text);
        return false;
    }
    memcpy(guestPublic, data + 1, NET_KEY);
    memcpy(ticket, text, NET_TICKET_TEXT);
    ticket[NET_TICKET_TEXT] = 0;
    sodium_memzero(text, sizeof text);
    return true;
}

size_t netInvitationBuild(uint8_t* out, const uint8_t hostSecret[NET_KEY], const uint8_t guestPublic[NET_KEY],
                          const char ticket[NET_TICKET_TEXT], const uint8_t sessionId[NET_SESSION_ID],
                          const char* localList) {
    uint8_t key[NET_KEY];
    if (!netInvitationKey(key, hostSecret, guestPublic, ticket)) return 0;
    // Zero filling pads each address field with NULs, which netInvitationOpen insists on. The body
    // is 16 bytes of session id, a count byte, then 22 bytes per address.
    uint8_t body[17 + NET_INVITE_FIELD * NET_INVITE_ADDRESSES] = {};
    memcpy(body, sessionId, NET_SESSION_ID);
    int n = 0;
    const char* at = localList ? localList : "";
    // Empty entries are passed over, so "a,,b" gives two fields. An entry of 21 characters still
    // leaves room for its NUL. Entries after the fourth accepted one are ignored.
    while (*at && n < NET_INVITE_ADDRESSES) {
        const char* end = strchr(at, ',');
        size_t entry = end ? (size_t)(end - at) : strlen(at);
        if (entry >= 1 && entry < NET_INVITE_FIELD) memcpy(body + 17 + NET_INVITE_FIELD * (size_t)n++, at, entry);
        if (!end) break;
        at = end + 1;
    }
    body[16] = (uint8_t)n;
    size_t bodyLength = 17 + NET_INVITE_FIELD * (size_t)n;
    out[0] = NET_DATAGRAM_INVITATION;
    memcpy(out + 1, guestPublic, NET_KEY);
    randombytes_buf(out + 33, NET_INVITE_NONCE);
    aeadSeal(key, out + 33, body, bodyLength, out + 45);
    sodium_memzero(key, sizeof key);
    // 78 is 1 + 32 + 12 + 17 + 16, the size without addresses; two addresses make 122.
    return NET_INVITE_MIN + NET_INVITE_FIELD * (size_t)n;
}

int netInvitationOpen(const uint8_t* data, size_t length, const uint8_t guestSecret[NET_KEY],
                      const uint8_t guestPublic[NET_KEY], const uint8_t hostPublic[NET_KEY],
                      const char ticket[NET_TICKET_TEXT], uint8_t sessionId[NET_SESSION_ID],
                      char addresses[NET_INVITE_ADDRESSES][NET_INVITE_FIELD]) {
    if (!data || length < NET_INVITE_MIN || length > NET_INVITE_MAX) return -1;
    // Only 78, 100, 122, 144 and 166 bytes can pass, one length for each count from 0 to 4.
    if ((length - NET_INVITE_MIN) % NET_INVITE_FIELD != 0 || data[0] != NET_DATAGRAM_INVITATION) return -1;
    if (memcmp(data + 1, guestPublic, NET_KEY) != 0) return -1;
    uint8_t key[NET_KEY];
    if (!netInvitationKey(key, guestSecret, hostPublic, ticket)) return -1;
    // Takes off kind, guest key, nonce and tag: 1 + 32 + 12 + 16. The longest datagram leaves 105
    // bytes, just the size of body.
    size_t bodyLength = length - 61;
    uint8_t body[17 + NET_INVITE_FIELD * NET_INVITE_ADDRESSES];
    int opened = aeadOpen(key, data + 33, data + 45, bodyLength, body);
    sodium_memzero(key, sizeof key);
    if (!opened) return -1;
    int n = body[16];
    // The sealed count has to match the length, so the loops below stay inside the opened bytes.
    if (n > NET_INVITE_ADDRESSES || 17 + NET_INVITE_FIELD * (size_t)n != bodyLength) return -1;
    for (int i = 0; i < n; i++) {
        const uint8_t* field = body + 17 + NET_INVITE_FIELD * (size_t)i;
        size_t textLength = strnlen((const char*)field, NET_INVITE_FIELD);
        // strnlen gives 22 when a field has no NUL, and such a field could not be used as a
        // string. All fields are checked before any output is written.
        if (textLength < 1 || textLength >= NET_INVITE_FIELD) return -1;
        for (size_t j = textLength; j < NET_INVITE_FIELD; j++)
            if (field[j]) return -1;
    }
    memcpy(sessionId, body, NET_SESSION_ID);
    for (int i = 0; i < n; i++) memcpy(addresses[i], body + 17 + NET_INVITE_FIELD * (size_t)i, NET_INVITE_FIELD);
    return n;
}

// Shares sendKey and sendCounter with netPacketSend, so a hello and a sealed packet never use the
// same nonce. The name goes without its NUL; the length tells where it ends.
size_t netHelloBuild(NetPeer* host, const uint8_t guestPublic[NET_KEY], const char* name, uint8_t* out) {
    if (!name || !name[0]) name = uiText(55);
    size_t m = strnlen(name, NET_HELLO_NAME_MAX);
    sockaddr_in to;
    uint8_t key[NET_KEY];
    uint64_t counter;
    {
        std::lock_guard<std::mutex> hold(host->lock);
        if (!host->active) return 0;
        to = host->address;
        counter = ++host->sendCounter;
        memcpy(key, host->sendKey, sizeof key);
    }
    uint8_t body[1 + NET_HELLO_NAME_MAX];
    body[0] = NET_PACKET_HELLO;
    memcpy(body + 1, name, m);
    out[0] = NET_DATAGRAM_HELLO;
    memcpy(out + 1, guestPublic, NET_KEY);
    put64(out + 33, counter);
    uint8_t nonce[SEAL_NONCE];
    counterNonce(out + 33, nonce);
    aeadSeal(key, nonce, body, 1 + m, out + 41);
    sodium_memzero(key, sizeof key);
    size_t total = NET_HELLO_MIN + m;
    ssize_t sent = sendto(host->socket, out, total, MSG_NOSIGNAL, (const sockaddr*)&to, sizeof to);
    return sent == (ssize_t)total ? total : 0;
}

// Nothing is opened here, so guestPublic is only what the datagram claims. It lets the caller find
// the key that netHelloOpen needs.
bool netHelloPeek(const uint8_t* data, size_t length, uint8_t guestPublic[NET_KEY]) {
    if (!data || length < NET_HELLO_MIN || length > NET_HELLO_MIN + NET_HELLO_NAME_MAX) return false;
    if (data[0] != NET_DATAGRAM_HELLO) return false;
    memcpy(guestPublic, data + 1, NET_KEY);
    return true;
}

bool netHelloOpen(const uint8_t* data, size_t length, const uint8_t receiveKey[NET_KEY], uint64_t* counter,
                  char name[NET_HELLO_NAME_MAX + 1]) {
    uint8_t guest[NET_KEY];
    if (!netHelloPeek(data, length, guest)) return false;
    uint64_t c = get64(data + 33);
    if (c == 0) return false;
    uint8_t nonce[SEAL_NONCE];
    counterNonce(data + 33, nonce);
    // Takes off kind, guest key, counter and tag: 1 + 32 + 8 + 16. The shortest hello leaves one
    // byte, the packet kind with an empty name; the longest leaves 64, which fills body.
    size_t bodyLength = length - 57;
    uint8_t body[1 + NET_HELLO_NAME_MAX];
    if (!aeadOpen(receiveKey, nonce, data + 41, bodyLength, body)) return false;
    if (body[0] != NET_PACKET_HELLO) return false;
    size_t m = bodyLength - 1;
    memcpy(name, body + 1, m);
    name[m] = 0;
    *counter = c;
    return true;
}

void netPunchBuild(uint8_t out[NET_PUNCH_SIZE]) {
    out[0] = NET_DATAGRAM_PUNCH;
    out[1] = 'R';
    out[2] = 'V';
    out[3] = 'L';
}

void netSessionText(const uint8_t sessionId[NET_SESSION_ID], const uint8_t hostPublic[NET_KEY],
                    char out[NET_SESSION_TEXT]) {
    static const char digits[] = "0123456789abcdef";
    size_t at = 0;
    // High digit first, so 0xA5 becomes "a5". The two loops write 32 and 64 characters and the NUL
    // lands at index 96.
    for (size_t i = 0; i < NET_SESSION_ID; i++) {
        out[at++] = digits[sessionId[i] >> 4];
        out[at++] = digits[sessionId[i] & 15];
    }
    for (size_t i = 0; i < NET_KEY; i++) {
        out[at++] = digits[hostPublic[i] >> 4];
        out[at++] = digits[hostPublic[i] & 15];
    }
    out[at] = 0;
}
