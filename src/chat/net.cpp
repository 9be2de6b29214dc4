// Chat datagrams: sealed text and acknowledgements between two listed
// users. Every datagram is checked against the presence key table and its
// source's budget before any cryptography, and nothing of a datagram is
// applied (no conversation made, no budget of the sender spent, no address
// moved) until its tag is right and its counter is fresh.
#include "chat/net.h"

#include <sodium.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/boottrace.h"
#include "core/log.h"
#include "base/hash.h"
#include "base/seal.h"
#include "net/join_signal.h"
#include "chat/addresses.h"
#include "net/stun.h"

// Shared by every launcher: it binds the key to this protocol.
static const uint8_t kChatLabel[CHAT_LABEL] = {'r', 'u', 'v', 'v', 'a', '-', 'c', 'h', 'a', 't', '-', '1'};

// Leads every datagram made here; chatDatagramRead drops whatever starts otherwise before it reads
// any further field.
static const uint8_t kChatMagic[4] = {'V', 'N', 'C', '1'};

// sodium_init gives 0 the first time and 1 when the library was already set up, so only a negative
// result is a failure. The function static makes the call happen once.
static bool sodiumReady() {
    static const int ready = sodium_init();
    return ready >= 0;
}

// Integers travel lowest byte first whatever the machine's own order: 0x01020304 becomes 04 03 02
// 01. get32 and get64 must mirror this, or ids and counters no longer match between launchers.
static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

// An all-zero key is how chatKeyDerive reports failure, so callers test for it before they seal or
// open anything.
static bool keyIsZero(const uint8_t key[CHAT_KEY]) { return sodium_is_zero(key, CHAT_KEY) != 0; }

// The sealed chat form: the clear header is associated data, so no byte of
// it can be changed on the way.
static void chatSeal(const uint8_t key[CHAT_KEY], const uint8_t nonce[12], const uint8_t* header,
                     const uint8_t* plain, size_t n, uint8_t* out) {
    // Combined mode: the tag follows the ciphertext, so out needs n + SEAL_TAG bytes.
    unsigned long long written = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out, &written, plain, n, header, CHAT_HEADER, nullptr, nonce, key);
}

// n is the length of the text without its tag. The header must be the very bytes that were
// received, since a rebuilt one that differed anywhere would fail the tag.
static bool chatOpen(const uint8_t key[CHAT_KEY], const uint8_t nonce[12], const uint8_t* header,
                     const uint8_t* ciphertext, size_t n, uint8_t* out) {
    unsigned long long written = 0;
    int result = crypto_aead_chacha20poly1305_ietf_decrypt(out, &written, nullptr, ciphertext, n + SEAL_TAG, header,
                                                           CHAT_HEADER, nonce, key);
    return result == 0 && written == n;
}

// Both ends must reach the same key without talking first. The X25519 secret is already equal on
// both sides; it is hashed with the label, the two public keys and the two ids, each pair in an
// order that does not depend on who computes it. Failure leaves out all zero.
void chatKeyDerive(const ChatState* chat, const uint8_t peerPublic[CHAT_KEY], int32_t peerUserId,
                   uint8_t out[CHAT_KEY]) {
    sodiumReady();
    uint8_t shared[CHAT_KEY];
    // libsodium refuses a peer key that would give an all-zero shared secret, which would be the
    // same for anyone.
    if (crypto_scalarmult(shared, chat->ownSecret, peerPublic) != 0 || keyIsZero(shared)) {
        sodium_memzero(shared, sizeof shared);
        memset(out, 0, CHAT_KEY);
        return;
    }
    bool ownFirst = memcmp(chat->ownPublic, peerPublic, CHAT_KEY) <= 0;
    Sha256State hash;
    sha256Init(&hash);
    sha256Update(&hash, kChatLabel, sizeof kChatLabel);
    sha256Update(&hash, shared, sizeof shared);
    sha256Update(&hash, ownFirst ? chat->ownPublic : peerPublic, CHAT_KEY);
    sha256Update(&hash, ownFirst ? peerPublic : chat->ownPublic, CHAT_KEY);
    // The ids too, so that a key is worth nothing under another user's name.
    uint8_t ids[8];
    // Lower id first on both sides: user 7 writing to 3 and user 3 writing to 7 both hash 3, then
    // 7.
    int32_t low = chat->ownUserId < peerUserId ? chat->ownUserId : peerUserId;
    int32_t high = chat->ownUserId < peerUserId ? peerUserId : chat->ownUserId;
    put32(ids, (uint32_t)low);
    put32(ids + 4, (uint32_t)high);
    sha256Update(&hash, ids, sizeof ids);
    sha256Final(&hash, out);
    sodium_memzero(shared, sizeof shared);
    // The hash state has absorbed the shared secret, so it is wiped as well.
    sodium_memzero(&hash, sizeof hash);
}

// One key serves both directions and both kinds, so the nonce must tell them apart: a repeat under
// the same key with other content would break the cipher. Message 1 from user 3 to user 7 starts
// with 0, 0; the answer's message 1 starts with 1, 0, and an acknowledgement has 1 in the second
// byte. The counter fills bytes 4 to 11.
void chatNonce(int32_t sender, int32_t recipient, int ack, uint64_t counter, uint8_t out[12]) {
    memset(out, 0, 12);
    out[0] = sender >= recipient ? 1 : 0;
    out[1] = ack ? 1 : 0;
    put64(out + 4, counter);
}

// Builds the clear header in out and the sealed text behind it; out must hold CHAT_OVERHEAD + n
// bytes. Gives the datagram's length, or 0 with nothing written when no key could be derived. The
// offsets are those chatDatagramRead reads, so both change together.
size_t chatDatagramMake(const ChatState* chat, int32_t recipientId, const uint8_t recipientPublic[CHAT_KEY],
                        uint8_t kind, uint64_t counter, const uint8_t* plain, size_t n, uint8_t* out) {
    uint8_t key[CHAT_KEY];
    chatKeyDerive(chat, recipientPublic, recipientId, key);
    if (keyIsZero(key)) return 0;
    memcpy(out, kChatMagic, 4);
    out[4] = CHAT_VERSION;
    out[5] = kind;
    out[6] = 0;
    out[7] = 0;
    put32(out + 8, (uint32_t)chat->ownUserId);
    put32(out + 12, (uint32_t)recipientId);
    put64(out + 16, counter);
    out[24] = 0;
    out[25] = 0;
    memcpy(out + 26, chat->ownPublic, CHAT_KEY);
    uint8_t nonce[12];
    chatNonce(chat->ownUserId, recipientId, kind == CHAT_KIND_ACK, counter, nonce);
    // The header has to be complete by now, as the tag covers it; a byte changed after this makes
    // the recipient drop the datagram.
    chatSeal(key, nonce, out, plain, n, out + CHAT_HEADER);
    sodium_memzero(key, sizeof key);
    return CHAT_OVERHEAD + n;
}

// May be called again for the same pending message: it reuses the stored counter, and so the
// nonce, which is why a pending text must not change once it has its counter. A peer heard from
// directly gets one datagram, any other gets one at each usable address of its list.
void chatPacketSend(ChatState* chat, ChatPeer* peer, const ChatPending* pending) {
    if (!peer->keyKnown || chat->socket < 0) return;
    size_t n = strnlen(pending->text, CHAT_TEXT_MAX);
    if (n == 0) return;
    uint8_t datagram[CHAT_MESSAGE_MAX];
    size_t length = chatDatagramMake(chat, peer->userId, peer->publicKey, CHAT_KIND_MESSAGE, pending->counter,
                                     (const uint8_t*)pending->text, n, datagram);
    if (length == 0) return;
    if (peer->direct)
        sendto(chat->socket, datagram, length, MSG_NOSIGNAL, (const sockaddr*)&peer->lastHeardAddress,
               sizeof peer->lastHeardAddress);
    else
        chatSendList(chat, peer->addresses, datagram, length);
}

// The acknowledged counter travels as the sealed text, while the datagram's own counter comes from
// ackCounter. Acknowledging message 8 twice with ackCounter at 4 sends counters 5 and 6, so the
// second passes the sender's replay window although the first arrived.
void chatAckSend(ChatState* chat, ChatPeer* peer, uint64_t counter, const sockaddr_in* address) {
    if (!peer->keyKnown || chat->socket < 0) return;
    uint8_t plain[8];
    put64(plain, counter);
    uint8_t datagram[CHAT_ACK_SIZE];
    if (chatDatagramMake(chat, peer->userId, peer->publicKey, CHAT_KIND_ACK, peer->ackCounter + 1, plain,
                         sizeof plain, datagram) == 0)
        return;
    // Advanced before the send and whatever sendto returns, so a counter used for sealing is not
    // used again.
    peer->ackCounter += 1;
    sendto(chat->socket, datagram, sizeof datagram, MSG_NOSIGNAL, (const sockaddr*)address, sizeof *address);
}

// The pointer leads into chat->keys itself, so it is good only while the table stays unchanged;
// null means the user is not listed.
const ChatKeyEntry* chatKeyFind(const ChatState* chat, int32_t userId) {
    for (int32_t i = 0; i < chat->keyCount && i < CHAT_KEYS_MAX; i++)
        if (chat->keys[i].userId == userId) return &chat->keys[i];
    return nullptr;
}

// Null text gives an empty string and long text is cut to size - 1 bytes; size must be at least 1.
static void copyText(char* out, size_t size, const char* text) {
    size_t length = text ? strnlen(text, size - 1) : 0;
    if (length) memcpy(out, text, length);
    out[length] = 0;
}

// Works in place, since the write position never passes the read position: "a", newline, "b"
// becomes "ab".
void chatTextClean(char* text) {
    if (!text) return;
    char* out = text;
    for (const char* p = text; *p; p++) {
        // Without the cast, a signed char would make bytes from 0x80 up negative, hence below
        // 0x20, and UTF-8 letters would be stripped.
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == 0x7f) continue;
        *out++ = *p;
    }
    *out = 0;
}


// Finds the user's conversation or makes one. Null or empty name and avatar leave a known peer's
// values alone, so a caller without them may pass nothing. With no slot left it gives null and
// sets CHAT_STATUS_FULL.
ChatPeer* chatPeerGet(ChatState* chat, int32_t userId, const char* name, const char* avatar) {
    for (int32_t i = 0; i < chat->peerCount; i++) {
        ChatPeer* peer = &chat->peers[i];
        if (peer->userId != userId) continue;
        if (name && name[0]) copyText(peer->name, sizeof peer->name, name);
        chatTextClean(peer->name);
        if (avatar && avatar[0]) copyText(peer->avatar, sizeof peer->avatar, avatar);
        return peer;
    }
    if (chat->peerCount >= CHAT_PEERS_MAX) {
        chat->status = CHAT_STATUS_FULL;
        return nullptr;
    }
    ChatPeer* peer = &chat->peers[chat->peerCount++];
    memset(peer, 0, sizeof *peer);
    peer->userId = userId;
    if (chat->status == CHAT_STATUS_FULL) chat->status = CHAT_STATUS_NONE;
    copyText(peer->name, sizeof peer->name, name);
    chatTextClean(peer->name);
    copyText(peer->avatar, sizeof peer->avatar, avatar);
    // A user missing from the key table still gets a conversation, but keyKnown stays 0 and the
    // send functions do nothing for it.
    const ChatKeyEntry* entry = chatKeyFind(chat, userId);
    if (entry) {
        memcpy(peer->publicKey, entry->publicKey, CHAT_KEY);
        peer->keyKnown = 1;
        peer->online = 1;
        copyText(peer->addresses, sizeof peer->addresses, entry->addresses);
        if (!peer->avatar[0]) copyText(peer->avatar, sizeof peer->avatar, entry->avatar);
    }
    return peer;
}

// Unlike chatPeerGet this never makes a conversation, so an acknowledgement from somebody never
// written to cannot open one.
static ChatPeer* chatPeerFind(ChatState* chat, int32_t userId) {
    for (int32_t i = 0; i < chat->peerCount && i < CHAT_PEERS_MAX; i++)
        if (chat->peers[i].userId == userId) return &chat->peers[i];
    return nullptr;
}

static bool sameEndpoint(const sockaddr_in* a, const sockaddr_in* b) {
    return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
}

// From here on chatPacketSend uses this single address instead of the published list, so it is
// called only for datagrams that passed the tag and the replay check.
static void peerHeardFrom(ChatPeer* peer, const sockaddr_in* source, uint64_t now) {
    peer->lastHeardAddress = *source;
    peer->direct = 1;
    peer->lastHeardNs = now;
    peer->online = 1;
}

// The replay window after accepting counter c; false when c was seen or is
// too old to tell.
static bool replayAdvance(uint64_t highest, uint64_t bitmap, uint64_t c, uint64_t* newHighest, uint64_t* newBitmap) {
    if (c > highest) {
        // Bit d of the bitmap stands for counter highest - d. With 10 the highest and only bit 0
        // set, counter 12 shifts by 2 and gives binary 101. A jump of 64 or more starts afresh, as
        // shifting a 64-bit value that far is undefined.
        uint64_t jump = c - highest;
        *newBitmap = jump > 63 ? 1 : (bitmap << jump) | 1;
        *newHighest = c;
        return true;
    }
    // An older counter is accepted once, up to 63 behind: after 12 with binary 101, counter 11 has
    // d = 1 and gives 111, and a second 11 is refused.
    uint64_t d = highest - c;
    if (d > 63 || (bitmap >> d) & 1) return false;
    *newBitmap = bitmap | (1ull << d);
    *newHighest = highest;
    return true;
}

// Spends one datagram of the source host's budget; false when it is spent.
// Nothing here is known to come from anyone yet, so this is all a flood of
// forgeries can use up.
static bool chatSourceCharge(ChatState* chat, const sockaddr_in* source, uint64_t now) {
    // The port is left out, so all sockets of one host share a budget.
    uint32_t host = source->sin_addr.s_addr;
    ChatSource* slot = nullptr;
    ChatSource* oldest = &chat->sources[0];
    for (int i = 0; i < CHAT_SOURCES_MAX && !slot; i++) {
        ChatSource* s = &chat->sources[i];
        if (s->startNs && s->host == host) slot = s;
        else if (s->startNs < oldest->startNs) oldest = s;
    }
    // The first datagram of a window sets count to 1, so exactly CHAT_SOURCE_BUDGET pass before
    // the rest are refused. When the window is over, the same slot starts again below.
    if (slot && now - slot->startNs < CHAT_SOURCE_WINDOW_NS) {
        if (slot->count >= CHAT_SOURCE_BUDGET) return false;
        slot->count++;
        return true;
    }
    // An unused slot has startNs 0 and therefore counts as the oldest, so a running window is
    // replaced only when none is unused.
    if (!slot) slot = oldest;
    slot->host = host;
    slot->startNs = now;
    slot->count = 1;
    return true;
}

// A verified acknowledgement: applied once, and only to a conversation that
// has sent something. 1 when a line became delivered or a send status went
// away: the views must be drawn again to show it, since nothing else may
// ask for a frame while the sender waits.
static int chatAckIntake(ChatState* chat, int32_t sender, uint64_t counter, uint64_t acked,
                         const sockaddr_in* source, uint64_t now) {
    ChatPeer* peer = chatPeerFind(chat, sender);
    if (!peer) return 0;
    uint64_t highest = 0, bitmap = 0;
    // Acknowledgements have a replay window of their own, because their counters run separately
    // from those of messages.
    if (!replayAdvance(peer->ackHighestReceived, peer->ackReplayBitmap, counter, &highest, &bitmap)) return 0;
    peer->ackHighestReceived = highest;
    peer->ackReplayBitmap = bitmap;
    // A counter above lastSent was never sent: with lastSent 5, an acknowledgement of 9 changes no
    // line.
    if (acked == 0 || acked > peer->lastSent) return 0;
    peerHeardFrom(peer, source, now);
    int changed = peer->sendStatus != CHAT_STATUS_NONE;
    peer->sendStatus = CHAT_STATUS_NONE;
    for (int32_t i = 0; i < peer->lineCount; i++) {
        ChatLine* line = &peer->lines[i];
        if (line->own && line->state == CHAT_LINE_SENDING && line->counter <= acked) {
            line->state = CHAT_LINE_DELIVERED;
            changed = 1;
        }
    }
    if (acked > peer->highestAcked) peer->highestAcked = acked;
    // Closes the gaps in place and keeps the order; kept never runs ahead of i, so no entry is
    // overwritten before it is looked at.
    int32_t kept = 0;
    for (int32_t i = 0; i < peer->pendingCount; i++)
        if (peer->pending[i].counter > acked) peer->pending[kept++] = peer->pending[i];
    peer->pendingCount = kept;
    return changed;
}

// A verified message: the conversation is made and the sender's budget
// spent only now, and only for a counter not seen before: a replay, from
// wherever it comes, neither spends the sender's rate nor is answered
// anywhere but where the sender was last heard fresh from.
static int chatMessageIntake(ChatState* chat, const ChatKeyEntry* entry, uint64_t counter, const char* text,
                             const sockaddr_in* source, uint64_t now) {
    ChatPeer* peer = chatPeerGet(chat, entry->userId, entry->name, entry->avatar);
    if (!peer) return 0;
    memcpy(peer->publicKey, entry->publicKey, CHAT_KEY);
    peer->keyKnown = 1;
    uint64_t highest = 0, bitmap = 0;
    // The new window is only computed here. It is stored further down, once the line is kept, so
    // the early returns in between leave the counter unseen.
    if (!replayAdvance(peer->highestReceived, peer->replayBitmap, counter, &highest, &bitmap)) {
        // Seen before: our acknowledgement was probably lost on its way to
        // the sender, who resends from the address it sent from.
        if (peer->direct && sameEndpoint(&peer->lastHeardAddress, source)) chatAckSend(chat, peer, counter, source);
        return 0;
    }
    // The message that brings rateCount to CHAT_RATE_MAX is still stored and the next is refused.
    // A refused one is neither marked as seen nor acknowledged, so a resend in a later window can
    // still get in.
    if (peer->rateStartNs && now - peer->rateStartNs <= CHAT_RATE_WINDOW_NS) {
        int32_t before = peer->rateCount++;
        if (before > CHAT_RATE_MAX - 1) return 0;
    } else {
        peer->rateStartNs = now;
        peer->rateCount = 1;
    }
    ChatLine* line = chatLineAdd(peer, 0, text, counter, CHAT_LINE_RECEIVED);
    if (!line) return 0;  // not marked as seen either, so the sender's retry is stored
    // Taken as fresh only now: only that may move the direct address.
    peerHeardFrom(peer, source, now);
    peer->highestReceived = highest;
    peer->replayBitmap = bitmap;
    chatAckSend(chat, peer, counter, source);
    peer->unread += 1;
    peer->tabOpen = 1;
    peer->sendStatus = CHAT_STATUS_NONE;
    chat->status = CHAT_STATUS_NONE;
    return 1;
}

// Takes one received datagram through checks of rising cost: sizes, header fields, key table,
// source budget, then key derivation and tag. Only an opened datagram reaches chatAckIntake or
// chatMessageIntake. The result is 1 when something visible changed, 0 for everything dropped or
// without effect.
int chatDatagramRead(ChatState* chat, const uint8_t* data, size_t length, const sockaddr_in* source) {
    // The lower bound keeps the header reads inside data and length - CHAT_OVERHEAD from wrapping
    // around.
    if (!data || !source || length < CHAT_OVERHEAD || length > CHAT_DATAGRAM_MAX) return 0;
    if (memcmp(data, kChatMagic, 4) != 0 || data[4] != CHAT_VERSION) return 0;
    uint8_t kind = data[5];
    if (kind == CHAT_KIND_ACK) {
        if (length != CHAT_ACK_SIZE) return 0;
    } else if (kind == CHAT_KIND_MESSAGE) {
        if (length < CHAT_MESSAGE_MIN || length > CHAT_MESSAGE_MAX) return 0;
    } else {
        return 0;
    }
    int32_t sender = (int32_t)get32(data + 8);
    int32_t recipient = (int32_t)get32(data + 12);
    if (sender == 0 || sender == recipient || recipient != chat->ownUserId || chat->ownUserId == 0) return 0;
    uint64_t counter = get64(data + 16);
    // Counters start at 1, because a fresh replay window has 0 as its highest.
    if (counter == 0) return 0;
    const ChatKeyEntry* entry = chatKeyFind(chat, sender);
    // The table decides which key a user has; the copy in the datagram only has to agree with it.
    if (!entry || memcmp(data + 26, entry->publicKey, CHAT_KEY) != 0) return 0;
    uint64_t now = clockNowNs();
    if (!chatSourceCharge(chat, source, now)) return 0;

    uint8_t key[CHAT_KEY];
    chatKeyDerive(chat, entry->publicKey, sender, key);
    if (keyIsZero(key)) return 0;
    size_t n = length - CHAT_OVERHEAD;
    uint8_t nonce[12];
    chatNonce(sender, recipient, kind == CHAT_KIND_ACK, counter, nonce);
    // One byte more than the longest text, for the terminator set before the text is used as a
    // string.
    uint8_t plain[CHAT_TEXT_MAX + 1];
    bool opened = chatOpen(key, nonce, data, data + CHAT_HEADER, n, plain);
    sodium_memzero(key, sizeof key);
    if (!opened) return 0;
    int changed = 0;
    if (kind == CHAT_KIND_ACK) {
        changed = chatAckIntake(chat, sender, counter, get64(plain), source, now);
    } else {
        plain[n] = 0;
        changed = chatMessageIntake(chat, entry, counter, (const char*)plain, source, now);
    }
    sodium_memzero(plain, sizeof plain);
    return changed;
}

static int g_failGrowths;  // test seam: this many growths fail next

void chatTestFailGrowths(int count) { g_failGrowths = count; }

// Appends a line and gives a pointer that holds only until the next call, which may shift or move
// the array. Null means no memory, with the stored lines intact unless the oldest had to make
// room.
ChatLine* chatLineAdd(ChatPeer* peer, int own, const char* text, uint64_t counter, int state) {
    // At the limit the oldest line goes. Capacity is capped at the same limit, so the freed place
    // is reused without growing.
    if (peer->lineCount >= CHAT_LINES_MAX) {
        memmove(peer->lines, peer->lines + 1, sizeof(ChatLine) * (size_t)(peer->lineCount - 1));
        peer->lineCount--;
    }
    if (peer->lineCount == peer->lineCapacity) {
        int32_t capacity = peer->lineCount ? peer->lineCount * 2 : CHAT_LINES_FIRST;
        if (capacity > CHAT_LINES_MAX) capacity = CHAT_LINES_MAX;
        // Kept apart from peer->lines because a failed realloc leaves the old block in place,
        // still owned by the peer.
        ChatLine* grown = nullptr;
        if (g_failGrowths > 0) g_failGrowths--;
        else grown = (ChatLine*)realloc(peer->lines, sizeof(ChatLine) * (size_t)capacity);
        if (!grown) {
            LOGF(LOG_WARN, "chat: a message could not be kept in memory");
            return nullptr;
        }
        peer->lines = grown;
        peer->lineCapacity = capacity;
    }
    ChatLine* line = &peer->lines[peer->lineCount++];
    memset(line, 0, sizeof *line);
    line->own = own;
    line->state = state;
    line->counter = counter;
    line->time = clockNowNs();
    time_t wall = time(nullptr);
    line->wallTime = (int64_t)wall;
    tm local;
    // A number that differs between local dates and rises with them: 1 February 2024 has tm_yday
    // 31 and gives 2024031. It stays 0 when the local time cannot be had.
    if (localtime_r(&wall, &local)) line->day = (local.tm_year + 1900) * 1000 + local.tm_yday;
    copyText(line->text, sizeof line->text, text);
    return line;
}

// Wipes the full capacity, not just the used count, since shifting and compacting leave old texts
// behind the last entry. The cleared pointers and counts allow a second call and let chatLineAdd
// start anew.
void chatPeerFree(ChatPeer* peer) {
    if (peer->lines) sodium_memzero(peer->lines, sizeof(ChatLine) * (size_t)peer->lineCapacity);
    if (peer->pending) sodium_memzero(peer->pending, sizeof(ChatPending) * (size_t)peer->pendingCapacity);
    free(peer->lines);
    free(peer->pending);
    peer->lines = nullptr;
    peer->pending = nullptr;
    peer->lineCount = peer->lineCapacity = 0;
    peer->pendingCount = peer->pendingCapacity = 0;
}

// Clears the own key pair only; each conversation's texts are wiped by chatPeerFree.
void chatStateWipe(ChatState* chat) {
    sodium_memzero(chat->ownSecret, sizeof chat->ownSecret);
    sodium_memzero(chat->ownPublic, sizeof chat->ownPublic);
}
