// The session host's loop.
#include "net/host.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "net/lifecycle.h"
#include "net/pacing.h"
#include "net/streams.h"
#include "play/capture.h"
#include "play/input.h"
#include "play/session.h"

namespace {

// What key work found in a knock datagram, by a keyed digest of all its
// bytes: a guest sends one datagram again and again, and a flood that
// repeats datagrams costs one agreement for each distinct one. Entries come
// only after key work, so no faster than the buckets pay for.
constexpr int KNOCK_MEMO_SETS = 64;
constexpr int KNOCK_MEMO_WAYS = 4;
constexpr int32_t KNOCK_SEALED_SHUT = 1;  // did not open for this host
constexpr int32_t KNOCK_OPENED = 2;       // opened to the ticket
struct KnockMemo {
    uint64_t digest;
    int32_t state;  // 0: empty
    char ticket[NET_TICKET_TEXT + 1];
};
// A small set-associative cache: the digest picks one of 64 sets, and a full set replaces its four
// ways in turn, with next holding the way to go next. The cost of a lookup stays fixed however
// many datagrams come in.
struct KnockMemoTable {
    KnockMemo sets[KNOCK_MEMO_SETS][KNOCK_MEMO_WAYS];
    uint8_t next[KNOCK_MEMO_SETS];
    uint8_t key[crypto_shorthash_KEYBYTES];  // drawn per hosting: digests nobody can aim at
};

// What the serving loop keeps between rounds. It is allocated zeroed, and zero is a meaningful
// start here: no key injected, empty memo ways, no button held.
struct HostLocals {
    KnockMemoTable memo;
    Display* display;
    NetPictureEncoder* picture;
    NetSoundEncoder sound;
    // Which usages are held down in the game's display through this loop. keysApply compares the
    // wanted state with it and sends just the differences.
    uint8_t injected[256];
    MouseAccumulator mouse;
    // The motion totals of the last mouse packet taken, from which the next packet's step is
    // computed.
    uint16_t mouseX, mouseY;
    NetRateControl rate;
    uint64_t soundReadPos;
    uint64_t nextPing, nextPunch, nextStun, nextStats, lastPicture;
    uint64_t statsStart;
    uint64_t soundFramesSent;
};

// Reads the lowest byte first in the packet, so the loop starts at the highest byte and shifts it
// up; the exact reverse of put64.
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void addressText(const sockaddr_in& a, char* out, size_t size) {
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    snprintf(out, size, "%s", ip);
}

// Has the shape of a NetSender callback, with the session as its user pointer. The result counts
// the slots for which the send succeeded, so 0 can mean no guests or no successful send.
int sendToGuests(void* user, const uint8_t* payload, size_t length) {
    NetSession* session = (NetSession*)user;
    int reached = 0;
    for (int i = 0; i < NET_GUEST_SLOTS; i++)
        if (session->slots[i].inUse && netPacketSend(&session->slots[i].peer, payload, length)) reached++;
    return reached;
}

// The payload is the kind byte alone. Repeating it covers lost datagrams, as no answer is awaited
// here; each copy is a separate sealed send.
void sendKind(NetPeer* peer, uint8_t kind, int times) {
    for (int i = 0; i < times; i++) netPacketSend(peer, &kind, 1);
}

// An entry that holds a refusal or lost joins is what keeps a misbehaving
// address out; a flood of new addresses must not push it out of the table.
bool admissionHeld(const NetAdmission* a, uint64_t now) {
    // A loss counts until its window, started by the first loss, has run out. After that the entry
    // can be replaced like one that holds nothing.
    return a->refusedUntilNs > now || (a->lostJoins > 0 && now - a->firstLostNs <= NET_LOST_WINDOW_NS);
}

// The entry of an address, a new one in a free place or in place of the
// least recently seen entry that holds nothing; null when every entry holds
// something (force: then the least recently seen of all).
NetAdmission* admissionFind(NetSession* session, const sockaddr_in* from, uint64_t now, bool force) {
    NetAdmission* free = nullptr;
    NetAdmission* oldest = nullptr;
    NetAdmission* oldestAny = nullptr;
    for (int i = 0; i < NET_ADMISSIONS; i++) {
        NetAdmission* a = &session->admissions[i];
        // Addresses are compared without the port, so one machine gets one entry and cannot gain
        // fresh tokens by changing its source port.
        if (a->inUse && a->address.sin_addr.s_addr == from->sin_addr.s_addr) return a;
        if (!a->inUse && !free) free = a;
        if (!a->inUse) continue;
        if (!oldestAny || a->lastSeenNs < oldestAny->lastSeenNs) oldestAny = a;
        if (!admissionHeld(a, now) && (!oldest || a->lastSeenNs < oldest->lastSeenNs)) oldest = a;
    }
    // Without force a table full of held entries gives null, and the caller turns the newcomer
    // away. With force a held entry may be replaced, because a new loss has to be recorded
    // somewhere.
    NetAdmission* a = free ? free : oldest ? oldest : force ? oldestAny : nullptr;
    if (!a) return nullptr;
    *a = {};
    // The new entry starts with NET_ADMIT_START tokens and a refill time of now, so it earns
    // nothing for the time before it was seen.
    a->address.sin_family = AF_INET;
    a->address.sin_addr = from->sin_addr;
    a->tokens = NET_ADMIT_START;
    a->lastRefillNs = a->lastSeenNs = now;
    a->inUse = 1;
    return a;
}

// Brings the game's keys in line with what the guests hold together. A key held by two guests
// stays down until both let go, since the merged bits are compared and not the single key events.
void keysApply(NetSession* session, HostLocals* h) {
    if (!playDisplayAlive(h->display)) return;
    uint8_t merged[32];
    netGuestKeysFilter(session, (uint32_t)session->play->modifierBits.load(), merged);
    for (int u = 1; u < 256; u++) {
        uint8_t want = (merged[u / 8] >> (u % 8)) & 1;
        if (want == h->injected[u]) continue;
        int code = keyHidToEvdev(u);
        // A usage without a key code is skipped and its injected entry left as it was, so nothing
        // is recorded as pressed that was not sent.
        if (code <= 0) continue;
        // X key codes are the evdev codes plus 8: evdev 30 is sent as 38.
        XTestFakeKeyEvent(h->display, (unsigned)(code + 8), want ? True : False, CurrentTime);
        h->injected[u] = want;
    }
    XFlush(h->display);
}

// The order matters: mouse ownership is checked before the slot is removed, and the keys are
// applied after it, so the merge runs without the leaving guest and lets go what it alone held.
// The rate cap comes last because it depends on the new guest count.
void guestGone(NetSession* session, HostLocals* h, int slot) {
    if (session->mouseOwner == slot) {
        // The owner's held buttons go with it.
        mouseInject(session->play, h->display, &h->mouse, MouseInput{0, 0, 0, 0});
        if (playDisplayAlive(h->display)) XFlush(h->display);
    }
    netGuestRemove(session, slot);
    netRateGuestLeave(&h->rate, slot);
    keysApply(session, h);
    netRateCap(&h->rate, session->guestCount.load());
}

// Tells whether the key has already been given a slot during this hosting. The list is a ring of
// NET_ADMITTED_MAX keys, so an old key can drop out of it.
bool keyAdmitted(NetSession* session, const uint8_t key[NET_KEY]) {
    for (int i = 0; i < session->admittedCount; i++)
        if (sodium_memcmp(session->admitted[i], key, NET_KEY) == 0) return true;
    return false;
}

// Whole tokens grown since the last refill, up to burst. The refill time
// moves on only by what those tokens took, so a sender faster than one
// token's time still earns the rate; a full bucket keeps no time in store.
void bucketRefill(uint32_t* tokens, uint64_t* lastNs, uint64_t now, uint64_t perSecond, uint32_t burst) {
    // A time that has not moved on gives nothing; it also keeps the unsigned subtraction below
    // from wrapping to a huge wait.
    if (now <= *lastNs) return;
    // At 10 tokens a second, 250 ms earn 2 whole tokens. The refill time then moves on by 200 ms,
    // and the other 50 ms count towards the next token.
    uint64_t grown = (now - *lastNs) * perSecond / 1000000000ull;
    *lastNs += grown * 1000000000ull / perSecond;
    *tokens = (uint32_t)std::min<uint64_t>(*tokens + grown, burst);
    if (*tokens >= burst) *lastNs = now;
}

uint32_t keyWorkLevel(NetKeyWorkBucket* b, uint64_t now) {
    // A refill time of 0 marks a bucket not used yet. It starts full here, so zeroed entries need
    // no other set-up.
    if (b->lastRefillNs == 0) {
        b->tokens = NET_KEY_WORK_BURST;
        b->lastRefillNs = now;
    }
    bucketRefill(&b->tokens, &b->lastRefillNs, now, NET_KEY_WORK_PER_S, NET_KEY_WORK_BURST);
    return b->tokens;
}

// The expiry moment itself is already too late: the entry lives while now is below expiresNs.
bool joinLive(const NetJoinEntry& e, uint64_t now) { return e.inUse && now < e.expiresNs; }

// A request's own sources: its candidates' addresses, and where the
// invitation of the key bound to it went.
bool ownSource(const NetSession* session, const NetJoinEntry& e, const sockaddr_in* from) {
    for (int i = 0; i < e.candidateCount && i < NET_PUNCH_MAX; i++)
        if (e.candidateHosts[i] == from->sin_addr.s_addr) return true;
    // Until a key is bound to the request, the invitation log has no address to offer, and the
    // listed candidates decide alone.
    if (!e.keyTaken) return false;
    for (int i = 0; i < session->inviteLogCount; i++)
        if (memcmp(session->inviteLogKeys[i], e.guestKey, NET_KEY) == 0)
            return session->inviteLogHosts[i] == from->sin_addr.s_addr;
    return false;
}

// The bytes are packed in a fixed order just to make one number. It serves as a key within this
// table and is not sent, so the order need not match anything else.
uint64_t memoDigest(const KnockMemoTable* memo, const uint8_t* data, size_t length) {
    uint8_t out[crypto_shorthash_BYTES];
    crypto_shorthash(out, data, length, memo->key);
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof out; i++) v = v << 8 | out[i];
    return v;
}

const KnockMemo* memoFind(const KnockMemoTable* memo, uint64_t digest) {
    // A way with state 0 is empty and its digest means nothing, hence the test of state first. The
    // pointer returned points into the table and holds until the next memoStore.
    for (const KnockMemo& m : memo->sets[digest % KNOCK_MEMO_SETS])
        if (m.state && m.digest == digest) return &m;
    return nullptr;
}

// A null ticket records a datagram that did not open. Digest 130 goes to set 2, as 130 modulo 64
// is 2.
void memoStore(KnockMemoTable* memo, uint64_t digest, const char* ticket) {
    int set = (int)(digest % KNOCK_MEMO_SETS);
    KnockMemo* m = nullptr;
    // The first empty way is taken; replacement in turn begins once the set is full. With next at
    // 3, way 3 is overwritten and next goes back to 0.
    for (KnockMemo& way : memo->sets[set])
        if (!way.state && !m) m = &way;
    if (!m) {
        m = &memo->sets[set][memo->next[set]];
        memo->next[set] = (uint8_t)((memo->next[set] + 1) % KNOCK_MEMO_WAYS);
    }
    m->digest = digest;
    m->state = ticket ? KNOCK_OPENED : KNOCK_SEALED_SHUT;
    // The field is one byte longer than the ticket text, so clearing it first leaves a terminating
    // zero after the copy.
    memset(m->ticket, 0, sizeof m->ticket);
    if (ticket) memcpy(m->ticket, ticket, NET_TICKET_TEXT);
}

// Works from cheap to costly: size and kind, the memo, the budget, and only then the key
// agreement. A ticket that opens must match a live join request, which binds the key to it; the
// invitation then goes to the address the knock came from, and the key enters the log that
// helloHandle asks.
void knockHandle(NetSession* session, HostLocals* h, const uint8_t* data, size_t length, const sockaddr_in* from,
                 uint64_t now) {
    if (length != NET_KNOCK_SIZE || data[0] != NET_DATAGRAM_KNOCK) return;
    uint64_t digest = memoDigest(&h->memo, data, length);
    const KnockMemo* known = memoFind(&h->memo, digest);
    // This datagram was tried before and did not open. The same bytes would fail again, so it ends
    // here without costing a token.
    if (known && known->state == KNOCK_SEALED_SHUT) return;
    // A datagram already opened needs no agreement to be read, and its
    // request pays for the answer: it never waits behind sealed ones.
    const char* knownTicket = known ? known->ticket : nullptr;
    {
        std::lock_guard<std::mutex> hold(session->lock);
        // The guest's public key stands in clear right after the kind byte, so the payer can be
        // chosen before anything is opened. Choosing the bucket and taking from it happen under
        // one lock, because both read the join table.
        NetKeyWorkBucket* bucket = netKnockBudget(session, data + 1, knownTicket, from, now);
        if (!bucket || !netKeyWorkTake(session, bucket, now)) return;
    }
    uint8_t guestKey[NET_KEY];
    char ticket[NET_TICKET_TEXT + 1];
    // The key agreement was done when these bytes first came; key and ticket are taken from the
    // datagram and the memo instead.
    if (known) {
        memcpy(guestKey, data + 1, NET_KEY);
        memcpy(ticket, known->ticket, sizeof ticket);
    } else {
        bool opened = netKnockOpen(data, length, session->secretKey, guestKey, ticket);
        // Both outcomes are stored, so a repeated datagram is recognised whether it opened or not.
        memoStore(&h->memo, digest, opened ? ticket : nullptr);
        if (!opened) return;
    }
    char name[NET_JOIN_NAME] = "";
    int32_t userId = 0;
    bool found = false;
    char local[NET_SESSION_ADDRESSES];
    {
        std::lock_guard<std::mutex> hold(session->lock);
        // The request is looked up again even for a known ticket: it may have expired or been
        // withdrawn by a kick since the memo was written.
        for (int i = 0; i < NET_JOIN_TABLE && !found; i++) {
            NetJoinEntry& e = session->joins[i];
            if (!e.inUse || now >= e.expiresNs || sodium_memcmp(e.ticket, ticket, NET_TICKET_TEXT) != 0) continue;
            // A ticket belongs to the first key that knocked with it; the
            // same key again (its invitation was lost) is answered again.
            if (e.keyTaken && sodium_memcmp(e.guestKey, guestKey, NET_KEY) != 0) break;
            e.keyTaken = 1;
            memcpy(e.guestKey, guestKey, NET_KEY);
            // Name and user are copied out under the lock, because the entry may be changed once
            // it is let go.
            memcpy(name, e.name, sizeof name);
            name[sizeof name - 1] = 0;
            userId = e.userId;
            found = true;
        }
        memcpy(local, session->localList, sizeof local);
    }
    if (!found) return;
    uint8_t out[NET_INVITE_MAX];
    size_t n = netInvitationBuild(out, session->secretKey, guestKey, ticket, session->sessionId, local);
    if (n == 0) return;
    sendto(session->socket, out, n, MSG_NOSIGNAL, (const sockaddr*)from, sizeof *from);
    {
        std::lock_guard<std::mutex> hold(session->lock);
        // A knock with the ticket the punch was for shows that the guest's datagrams get through,
        // so further punches have no use. Knocks with other tickets leave it running.
        if (session->punch.running && strcmp(session->punch.ticket, ticket) == 0) {
            session->punch.running = 0;
            session->punch.count = 0;
            LOGF(LOG_INFO, "net: the punch ended at the guest's knock");
        }
    }
    // A key knocking again was sent its invitation above but keeps its first log entry, so one
    // guest's repeats do not push other keys out of the ring or fill the log file.
    for (int i = 0; i < session->inviteLogCount; i++)
        if (memcmp(session->inviteLogKeys[i], guestKey, NET_KEY) == 0) return;
    int at = session->inviteLogNext;
    memcpy(session->inviteLogKeys[at], guestKey, NET_KEY);
    session->inviteLogUsers[at] = userId;
    session->inviteLogHosts[at] = from->sin_addr.s_addr;
    // The log is a ring: when it is full the oldest entry is overwritten, and that key must knock
    // again before its hello is heard.
    session->inviteLogNext = (at + 1) % NET_INVITE_LOG;
    if (session->inviteLogCount < NET_INVITE_LOG) session->inviteLogCount++;
    netNameClean(name);
    char ip[32];
    addressText(*from, ip, sizeof ip);
    LOGF(LOG_INFO, "net: an invitation was sent to %s (%d) at %s:%d", name, userId, ip, ntohs(from->sin_port));
}

// Turns a hello into a guest slot. The list checks come before the key agreement, which is paid
// from a bucket, and the name is used once the packet has opened under the derived keys. A full
// session answers with a refusal; otherwise the slot is filled, the guest welcomed and the
// picture, rate and sound made ready.
void helloHandle(NetSession* session, HostLocals* h, const uint8_t* data, size_t length, const sockaddr_in* from,
                 uint64_t now) {
    char ip[32];
    addressText(*from, ip, sizeof ip);
    // The count stops at NET_HELLOS_LOGGED, so a stream of hellos cannot fill the log file.
    if (session->hellosLogged < NET_HELLOS_LOGGED) {
        session->hellosLogged++;
        LOGF(LOG_INFO, "net: hello packet of %zu bytes from %s", length, ip);
    }
    uint8_t guestKey[NET_KEY];
    if (!netHelloPeek(data, length, guestKey) || keyAdmitted(session, guestKey)) return;
    // Only a key that knocked with a ticket of a live invitation may say
    // hello: knowing the session id is not enough, or a kick would not hold.
    bool invited = false;
    for (int i = 0; i < session->inviteLogCount && !invited; i++)
        invited = memcmp(session->inviteLogKeys[i], guestKey, NET_KEY) == 0;
    if (!invited) return;
    // A key already in a slot is there; the admitted list may have let it go.
    for (const NetGuestSlot& slot : session->slots)
        if (slot.inUse && memcmp(slot.guestKey, guestKey, NET_KEY) == 0) return;
    {
        // The request the key knocked for pays, from its own sources' share
        // or, when the hello comes from elsewhere, from the other one.
        std::lock_guard<std::mutex> hold(session->lock);
        // The expected bucket pays when no entry in the join table is bound to this key any
        // longer, though the invitation log still knows it.
        NetKeyWorkBucket* bucket = &session->keyWorkExpected;
        for (NetJoinEntry& e : session->joins)
            if (e.inUse && e.keyTaken && memcmp(e.guestKey, guestKey, NET_KEY) == 0) {
                bucket = ownSource(session, e, from) ? &e.work : &e.elsewhere;
                break;
            }
        if (!netKeyWorkTake(session, bucket, now)) return;
    }
    uint8_t keys[2 * NET_KEY];
    if (!netSessionKeys(keys, session->secretKey, guestKey, session->publicKey, guestKey, session->sessionText, 1))
        return;
    uint64_t counter = 0;
    char name[NET_HELLO_NAME_MAX + 1];
    // The second half of the derived keys opens what the guest sent. Failure means the sender does
    // not hold the secret to the key it named, and the derived keys are wiped before leaving.
    if (!netHelloOpen(data, length, keys + NET_KEY, &counter, name)) {
        sodium_memzero(keys, sizeof keys);
        return;
    }
    netNameClean(name);
    if (session->guestCount.load() >= session->maxGuests) {
        // A peer on the stack that lives for one sealed answer. It takes no slot, and its keys are
        // wiped as soon as the refusal is out.
        NetPeer refused{session->socket, *from, 1, {}, {}, 0, 0, 0, {}};
        netPeerKeysSet(&refused, keys);
        // The same key may be refused again or get a slot later: its
        // counters go on from where every earlier use of it ended.
        {
            std::lock_guard<std::mutex> hold(session->lock);
            // Reading the floor, sending and writing the floor back are one step under the lock,
            // so no other holder of it can start from the same counter.
            refused.sendCounter = session->sealFloor;
            sendKind(&refused, NET_PACKET_FULL, 1);
            session->sealFloor = refused.sendCounter;
        }
        netPeerWipe(&refused);
        sodium_memzero(keys, sizeof keys);
        session->refusedFull.fetch_add(1);
        LOGF(LOG_INFO, "net: a guest was refused because the session is full");
        return;
    }
    int32_t userId = 0;
    for (int i = 0; i < session->inviteLogCount; i++)
        if (memcmp(session->inviteLogKeys[i], guestKey, NET_KEY) == 0) userId = session->inviteLogUsers[i];
    int slot = -1;
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(session->lock);
        for (int i = 0; i < NET_GUEST_SLOTS && slot < 0; i++)
            if (!session->slots[i].inUse) slot = i;
        if (slot < 0) {
            sodium_memzero(keys, sizeof keys);
            return;
        }
        // The slot is filled while the lock is held, so others who take it do not see half a
        // guest. Keys and sequence numbers go back to zero: a previous guest's high numbers would
        // make the new guest's first packets look old.
        NetGuestSlot* s = &session->slots[slot];
        s->inUse = 1;
        memcpy(s->guestKey, guestKey, NET_KEY);
        memset(s->keys, 0, sizeof s->keys);
        s->keySequence = s->mouseSequence = 0;
        // The silence clock starts at the join, so a guest that sends nothing after its hello is
        // still removed in time.
        s->lastHeardNs = s->joinedNs = now;
        s->userId = userId;
        snprintf(s->name, sizeof s->name, "%s", name[0] ? name : "Guest");
        snprintf(s->address, sizeof s->address, "%s", ip);
        s->peer.socket = session->socket;
        netPeerKeysSet(&s->peer, keys);
        {
            std::lock_guard<std::mutex> peerHold(s->peer.lock);
            s->peer.address = *from;
            s->peer.active = 1;
            s->peer.sendCounter = session->sealFloor;
        }
        memcpy(session->admitted[session->admittedNext], guestKey, NET_KEY);
        session->admittedNext = (session->admittedNext + 1) % NET_ADMITTED_MAX;
        if (session->admittedCount < NET_ADMITTED_MAX) session->admittedCount++;
        // The count before the addition tells whether this is the first guest, which decides below
        // where the sound begins.
        first = session->guestCount.fetch_add(1) == 0;
        session->state.store(NET_STATE_HOSTING_GUESTS);
        LOGF(LOG_INFO, "net: %s (%s, user %d) joined", s->name, ip, userId);
    }
    sodium_memzero(keys, sizeof keys);
    // Two copies, so that one lost datagram does not leave the guest waiting.
    sendKind(&session->slots[slot].peer, NET_PACKET_WELCOME, 2);
    netPictureFull(h->picture);
    // A picture is marked as due, so the loop offers one in this round if the rate allows, without
    // waiting for the game to draw again.
    h->rate.picturePending = 1;
    netRateGuestJoin(&h->rate, slot);
    netRateCap(&h->rate, session->guestCount.load());
    if (first) {
        std::lock_guard<std::mutex> hold(session->play->ringMutex);
        // The first guest hears the sound from now on and not what piled up in the ring before.
        // Later guests join the running stream, whose position must not jump for those already
        // listening.
        h->soundReadPos = session->play->shareWritten;
    }
}

// Finds the guest by address first, which costs one opening at most. Payloads are acted on after
// the packet has opened under a guest's keys, and that also renews the guest's silence clock.
void sealedHandle(NetSession* session, HostLocals* h, const uint8_t* data, size_t length, const sockaddr_in* from,
                  uint64_t now) {
    uint8_t payload[NET_PAYLOAD_MAX];
    size_t got = 0;
    int slot = -1;
    for (int i = 0; i < NET_GUEST_SLOTS && slot < 0; i++) {
        NetGuestSlot* s = &session->slots[i];
        if (!s->inUse) continue;
        sockaddr_in at;
        {
            std::lock_guard<std::mutex> hold(s->peer.lock);
            at = s->peer.address;
        }
        if (sameAddress(at, *from)) {
            // A packet from a known address that does not open is dropped at once, without trying
            // the other guests' keys.
            if (!netPacketOpen(&s->peer, data, length, payload, &got)) return;
            slot = i;
        }
    }
    if (slot < 0) {
        // A guest behind a new mapping: its keys still open the packet.
        for (int i = 0; i < NET_GUEST_SLOTS && slot < 0; i++) {
            NetGuestSlot* s = &session->slots[i];
            if (!s->inUse || !netPacketOpen(&s->peer, data, length, payload, &got)) continue;
            slot = i;
            {
                std::lock_guard<std::mutex> hold(s->peer.lock);
                // The address moves after the packet has opened, so replies follow the holder of
                // the keys and not just a claimed source.
                s->peer.address = *from;
                s->peer.active = 1;
            }
            std::lock_guard<std::mutex> hold(session->lock);
            addressText(*from, s->address, sizeof s->address);
        }
        if (slot < 0) return;
    }
    NetGuestSlot* s = &session->slots[slot];
    s->lastHeardNs = now;
    // An opened packet with an empty payload still counts as a sign of life, but has no kind to
    // act on.
    if (got < 1) return;
    switch (payload[0]) {
    case NET_PACKET_BYE:
        guestGone(session, h, slot);
        break;
    case NET_PACKET_KEYS:
        if (got >= NET_KEYS_SIZE) {
            uint32_t sequence = get32(payload + 1);
            // The signed difference keeps the order across the wrap: 2 after 0xFFFFFFFF gives 3
            // and is taken. Copies give 0 and late packets a negative number, and both are
            // dropped, so an older state cannot undo a newer one.
            if ((int32_t)(sequence - s->keySequence) <= 0) break;
            s->keySequence = sequence;
            memcpy(s->keys, payload + 5, 32);
            keysApply(session, h);
        }
        break;
    case NET_PACKET_MOUSE:
        if (got >= NET_MOUSE_SIZE) {
            // The first guest whose mouse packet comes while nobody owns the mouse gets it; the
            // others' mouse packets are ignored, as mixing two sets of totals would throw the
            // pointer about.
            if (session->mouseOwner < 0) session->mouseOwner = slot;
            if (session->mouseOwner != slot) break;
            uint32_t sequence = get32(payload + 1);
            if ((int32_t)(sequence - s->mouseSequence) <= 0) break;
            s->mouseSequence = sequence;
            uint16_t x = get16(payload + 5), y = get16(payload + 7);
            // The step is the difference of two wrapping totals read as signed: from 65530 to 4 is
            // 10, from 4 to 65530 is -10. Steps in lost packets are included in the next
            // difference.
            int dx = (int16_t)(uint16_t)(x - h->mouseX), dy = (int16_t)(uint16_t)(y - h->mouseY);
            h->mouseX = x;
            h->mouseY = y;
            int wheel = (int8_t)payload[10];
            // The mask keeps three button bits and drops the rest of the byte.
            mouseInject(session->play, h->display, &h->mouse, MouseInput{dx, dy, payload[9] & 7u, wheel});
            if (playDisplayAlive(h->display)) XFlush(h->display);
        }
        break;
    case NET_PACKET_PONG:
        // The three 64-bit values begin at bytes 1, 9 and 17, after the kind; the size check
        // covers them all before they are read.
        if (got >= NET_PONG_SIZE) netRatePong(&h->rate, now, get64(payload + 1), slot, get64(payload + 9), get64(payload + 17));
        break;
    default:
        break;
    }
}

// Empties the socket without blocking and hands each datagram to its handler. STUN answers are
// tried first, as they carry no kind byte of this protocol. Hellos and knocks pass the per-address
// admission; sealed packets go straight to the guests' keys.
void datagramsRead(NetSession* session, HostLocals* h, uint64_t now) {
    netRateCap(&h->rate, session->guestCount.load());
    uint8_t buffer[NET_RECEIVE_BUFFER];
    // The bound keeps a steady flood from holding the loop here; what is left is read in the next
    // round, after pings, sound and picture had their turn.
    for (int budget = 0; budget < 4096; budget++) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(session->socket, buffer, sizeof buffer, MSG_DONTWAIT, (sockaddr*)&from, &fromLength);
        if (n < 0) break;
        // An empty datagram has no kind byte to look at, so it is passed over without ending the
        // read.
        if (n == 0 || from.sin_family != AF_INET) continue;
        size_t length = (size_t)n;
        if (netStunRead(&session->stun, buffer, length, &from)) {
            netSessionAddressesTake(session);
            continue;
        }
        uint8_t kind = buffer[0];
        if (kind == NET_DATAGRAM_HELLO || kind == NET_DATAGRAM_KNOCK) {
            if (!netAdmitAllow(session, &from, now)) continue;
            if (kind == NET_DATAGRAM_KNOCK) knockHandle(session, h, buffer, length, &from, now);
            else helloHandle(session, h, buffer, length, &from, now);
            continue;
        }
        if (kind == NET_DATAGRAM_SEALED) sealedHandle(session, h, buffer, length, &from, now);
    }
}

void kickTake(NetSession* session, HostLocals* h) {
    uint8_t key[NET_KEY];
    {
        std::lock_guard<std::mutex> hold(session->lock);
        // The request is taken and cleared under one hold of the lock, so it is carried out once.
        // If no slot has the key by now, the kick ends without effect.
        if (!session->kickRequested) return;
        session->kickRequested = 0;
        memcpy(key, session->kickKey, NET_KEY);
    }
    for (int i = 0; i < NET_GUEST_SLOTS; i++) {
        NetGuestSlot* s = &session->slots[i];
        if (!s->inUse || memcmp(s->guestKey, key, NET_KEY) != 0) continue;
        char name[NET_NAME];
        // Name and user are copied before guestGone, since the slot is given up there and both are
        // needed afterwards.
        memcpy(name, s->name, sizeof name);
        int32_t userId = s->userId;
        // The notice must go before guestGone, while the slot still has its peer. Three copies
        // make it likely that one arrives.
        sendKind(&s->peer, NET_PACKET_KICKED, 3);
        guestGone(session, h, i);
        // The kicked guest's invitations are spent: its ticket gets no new
        // invitation and no key of it says hello again.
        {
            std::lock_guard<std::mutex> hold(session->lock);
            for (NetJoinEntry& e : session->joins)
                if (e.inUse && e.userId == userId) e.inUse = 0;
            // Later join requests of the user get no invitation either, for
            // the rest of this hosting.
            if (userId > 0 && session->kickedCount < NET_KICKED_MAX) session->kickedUsers[session->kickedCount++] = userId;
        }
        for (int k = 0; k < session->inviteLogCount; k++)
            if (session->inviteLogUsers[k] == userId) memset(session->inviteLogKeys[k], 0, NET_KEY);
        LOGF(LOG_INFO, "net: %s was kicked", name);
        return;
    }
}

void silenceCheck(NetSession* session, HostLocals* h, uint64_t now) {
    for (int i = 0; i < NET_GUEST_SLOTS; i++) {
        NetGuestSlot* s = &session->slots[i];
        // Time is counted from the last packet that opened, so datagrams that merely carry the
        // guest's address do not keep it in.
        if (!s->inUse || now - s->lastHeardNs <= NET_SILENCE_NS) continue;
        LOGF(LOG_INFO, "net: %s went silent", s->name);
        sockaddr_in at;
        uint32_t known;
        {
            std::lock_guard<std::mutex> hold(s->peer.lock);
            // Address and active flag are copied before guestGone gives up the slot. The loss is
            // charged to this address, and enough of them within the window get it refused.
            at = s->peer.address;
            known = s->peer.active;
        }
        if (known) netAdmitFail(session, &at, now);
        guestGone(session, h, i);
    }
}

// Sends a datagram to the awaited guest's addresses so that the host's own NAT lets the knock in.
// Outgoing traffic is what opens such a mapping, hence the repeats until a knock comes or the
// deadline passes.
void punchSend(NetSession* session, uint64_t now) {
    sockaddr_in targets[NET_PUNCH_MAX];
    int count = 0;
    {
        std::lock_guard<std::mutex> hold(session->lock);
        if (!session->punch.running) return;
        if (now >= session->punch.deadlineNs) {
            session->punch.running = 0;
            session->punch.count = 0;
            LOGF(LOG_INFO, "net: the punch ended with no knock");
            return;
        }
        count = session->punch.count;
        // The targets are copied so that sending happens without the lock, and a change to the
        // punch meanwhile cannot disturb the loop below.
        memcpy(targets, session->punch.addresses, sizeof(sockaddr_in) * (size_t)count);
    }
    uint8_t punch[NET_PUNCH_SIZE];
    netPunchBuild(punch);
    for (int i = 0; i < count; i++)
        sendto(session->socket, punch, sizeof punch, MSG_NOSIGNAL, (const sockaddr*)&targets[i], sizeof targets[i]);
}

void statsLog(NetSession* session, HostLocals* h, uint64_t now) {
    NetPictureEncoder* p = h->picture;
    // Whole seconds since the last statistics line. Less than one second gives 0, and the sound
    // rate below then shows the plain count instead of dividing by zero.
    uint64_t seconds = (now - h->statsStart) / 1000000000ull;
    LOGF(LOG_INFO,
         "net: %d guests, %d frames sent, %d replaced while waiting, %zu kbit/s used of %d allowed, rtt %llu ms (base "
         "%llu ms), sound %llu frames/s, slowest frame %llu ms, longest sound gap %llu ms%s",
         session->guestCount.load(), (int)p->periodPictures, (int)p->periodReplaced, (size_t)(p->periodBytes * 8 / 10000),
         (int)(h->rate.rate * 8 / 1000), (unsigned long long)(h->rate.lastRttNs / 1000000ull),
         (unsigned long long)(h->rate.baseRttNs / 1000000ull),
         (unsigned long long)(seconds ? h->soundFramesSent / seconds : h->soundFramesSent),
         (unsigned long long)(p->slowestNs / 1000000ull), (unsigned long long)(p->longestSoundGapNs / 1000000ull),
         h->rate.losing ? ", losing packets" : "");
    // The counters start again, so each line tells of the time since the one before and a single
    // slow frame does not show for ever.
    p->periodPictures = p->periodReplaced = p->periodBytes = p->slowestNs = p->longestSoundGapNs = 0;
    h->soundFramesSent = 0;
    h->statsStart = now;
}

// Reads the 8-byte value that made the descriptor readable; left unread, it would make the next
// poll return at once. A negative descriptor or a short read counts as no event.
bool eventTake(int fd) {
    if (fd < 0) return false;
    uint64_t value = 0;
    return read(fd, &value, sizeof value) == (ssize_t)sizeof value;
}

}  // namespace

// Decides whether a hello or knock from this address is looked at. An address under refusal is
// turned away before it costs a token; otherwise each datagram takes one, and an empty bucket
// drops it.
bool netAdmitAllow(NetSession* session, const sockaddr_in* from, uint64_t now) {
    NetAdmission* a = admissionFind(session, from, now, false);
    // Null means the table is full of entries that hold a refusal or losses, and then an unknown
    // address is not let in.
    if (!a) return false;
    a->lastSeenNs = now;
    if (now < a->refusedUntilNs) {
        // One log line for each refusal: the flag is cleared when a new refusal starts in
        // netAdmitFail.
        if (!a->refusalLogged) {
            char ip[32];
            addressText(*from, ip, sizeof ip);
            LOGF(LOG_WARN, "net: %s is refused for %d more s after %d lost joins", ip,
                 (int)((a->refusedUntilNs - now) / 1000000000ull), NET_LOST_JOINS_REFUSE);
            a->refusalLogged = 1;
        }
        return false;
    }
    bucketRefill(&a->tokens, &a->lastRefillNs, now, NET_ADMIT_PER_S, NET_ADMIT_BURST);
    if (a->tokens == 0) return false;
    a->tokens--;
    return true;
}

// Pays for one key agreement from the given bucket, or says no when it is empty. Both callers here
// hold the session lock, as the buckets lie in the session and its join entries.
bool netKeyWorkTake(NetSession* session, NetKeyWorkBucket* bucket, uint64_t now) {
    if (keyWorkLevel(bucket, now) == 0) return false;
    bucket->tokens--;
    session->keyWork.fetch_add(1);
    return true;
}

// Chooses who pays for a knock, so that a flood drains its own share and not that of an expected
// guest. The caller holds the session lock, and the pointer is good while it does. Null means no
// request could take this key, so the knock is dropped before any key work.
NetKeyWorkBucket* netKnockBudget(NetSession* session, const uint8_t key[NET_KEY], const char* ticket,
                                 const sockaddr_in* from, uint64_t now) {
    // With the ticket known from the memo, the request is certain: it alone pays, or nobody does
    // if it is gone or belongs to another key.
    if (ticket) {
        for (NetJoinEntry& e : session->joins) {
            if (!joinLive(e, now) || sodium_memcmp(e.ticket, ticket, NET_TICKET_TEXT) != 0) continue;
            if (e.keyTaken && sodium_memcmp(e.guestKey, key, NET_KEY) != 0) return nullptr;
            return ownSource(session, e, from) ? &e.work : &e.elsewhere;
        }
        return nullptr;
    }
    NetKeyWorkBucket* own = nullptr;
    uint32_t ownLevel = 0;
    NetJoinEntry* bound = nullptr;
    NetJoinEntry* listing = nullptr;
    bool waiting = false;
    for (NetJoinEntry& e : session->joins) {
        if (!joinLive(e, now)) continue;
        // A request can take this key if no key is bound to it yet or if this very key is.
        bool takes = !e.keyTaken || memcmp(e.guestKey, key, NET_KEY) == 0;
        bool mine = ownSource(session, e, from);
        // Of the requests whose sources these are, the one with most left.
        if (takes && mine && (!own || keyWorkLevel(&e.work, now) > ownLevel)) {
            // With 3 tokens left in one request and 5 in another the second pays; on equal levels
            // the first found stays.
            own = &e.work;
            ownLevel = keyWorkLevel(&e.work, now);
        }
        if (takes && e.keyTaken && !bound) bound = &e;
        if (!e.keyTaken) waiting = true;
        if (mine && !listing) listing = &e;
    }
    if (own) return own;
    // The key is bound to a request but comes from a source it does not list, so that request's
    // separate share for foreign sources pays and its main one stays untouched.
    if (bound) return &bound->elsewhere;
    // Every live request already has its key, and this is none of them, so opening the knock could
    // lead to no invitation.
    if (!waiting) return nullptr;
    // A source some request lists is that request's to pay for, even with
    // a key it cannot take; only sources nobody lists share the last bucket.
    return listing ? &listing->elsewhere : &session->keyWorkOther;
}

void netAdmitFail(NetSession* session, const sockaddr_in* from, uint64_t now) {
    // Forced, so a table full of held entries still yields one and the pointer is not null here.
    NetAdmission* a = admissionFind(session, from, now, true);
    // The window is anchored at the first loss and does not slide. A loss after its end starts a
    // new count at 1 instead of adding to the old one.
    if (a->lostJoins == 0 || now - a->firstLostNs > NET_LOST_WINDOW_NS) {
        a->lostJoins = 1;
        a->firstLostNs = now;
        return;
    }
    if (a->lostJoins < 255) a->lostJoins++;
    if (a->lostJoins >= NET_LOST_JOINS_REFUSE) {
        a->refusedUntilNs = now + NET_REFUSE_NS;
        // The count starts afresh, so after the refusal has run out it takes a full set of new
        // losses to bring the next one.
        a->lostJoins = 0;
        a->refusalLogged = 0;
        char ip[32];
        addressText(*from, ip, sizeof ip);
        LOGF(LOG_WARN, "net: %s lost %d joins to silence; refused for %d s", ip, NET_LOST_JOINS_REFUSE,
             (int)(NET_REFUSE_NS / 1000000000ull));
    }
}

// Runs the host on one thread until the session or the game stops. Each round waits for the
// socket, a picture or sound, then handles the network, guests, sound and picture in that order.
// Afterwards whatever the guests held is let go and the working memory given back, also when the
// set-up failed.
void netHostServe(NetSession* session) {
    PlaySession* play = session->play;
    HostLocals* h = (HostLocals*)calloc(1, sizeof *h);
    NetPictureEncoder* picture = (NetPictureEncoder*)calloc(1, sizeof *picture);
    char name[32];
    snprintf(name, sizeof name, ":%d", play->display);
    // Handed to the display by pointer, so it must outlive the connection; the display is closed
    // before this function returns.
    std::atomic<int> displayLost{0};
    Display* display = playDisplayOpen(name, &displayLost);
    bool ready = h && picture && display && netPictureEncoderInit(picture);
    if (!ready) LOGF(LOG_ERROR, "net: the host cannot serve (no display connection or no memory)");
    if (ready) {
        // The digest key must be drawn before the first datagram is read, as digests made under
        // different keys do not match.
        randombytes_buf(h->memo.key, sizeof h->memo.key);
        h->display = display;
        h->picture = picture;
        uint64_t now = clockNowNs();
        netRateInit(&h->rate, session->streamRate, session->guestCount.load(), now);
        session->rateNow.store((uint64_t)h->rate.rate);
        netStunWait(&session->stun);
        netStunSend(&session->stun);
        {
            std::lock_guard<std::mutex> hold(play->ringMutex);
            // Sound written before the hosting began is skipped.
            h->soundReadPos = play->shareWritten;
        }
        h->nextPing = h->nextPunch = now;
        // The first STUN request has just gone out, so the next is due a full interval later.
        h->nextStun = h->nextStats = now + NET_STUN_EVERY_NS;
        h->statsStart = h->lastPicture = now;
        NetSender sender{sendToGuests, session};
        while (!session->stop.load() && !play->stopFlag.load()) {
            // The exchange takes and clears the request in one step, so one made right after it is
            // kept for the next round.
            if (session->refreshRequested.exchange(0)) {
                netPictureFull(picture);
                h->rate.picturePending = 1;
            }
            bool idle = false;
            // Motion the accumulator has not spent yet. It is handed to the timeout choice, so the
            // wait can take account of it.
            bool mousePending = h->mouse.pendingDx != 0 || h->mouse.pendingDy != 0;
            int timeout = netRatePollTimeout(&h->rate, clockNowNs(), session->guestCount.load(), mousePending, &idle);
            pollfd fds[3] = {{session->socket, POLLIN, 0}, {play->pictureEvent.readFd, POLLIN, 0},
                             {play->soundEvent.readFd, POLLIN, 0}};
            poll(fds, 3, timeout);
            now = clockNowNs();
            if (mousePending) {
                // A step of zero lets the accumulator work off what is left. The last buttons are
                // passed along, because a 0 here would let go a button the guest still holds. It
                // runs before the datagrams are read, so older motion goes first.
                mouseInject(play, display, &h->mouse, MouseInput{0, 0, h->mouse.lastButtons, 0});
                if (playDisplayAlive(display)) XFlush(display);
            }
            datagramsRead(session, h, now);
            session->rateNow.store((uint64_t)h->rate.rate);
            kickTake(session, h);
            silenceCheck(session, h, now);
            // Done after reading, kicks and silence, each of which can take the last guest away in
            // this round.
            if (session->guestCount.load() == 0) session->state.store(NET_STATE_HOSTING);
            if (now >= h->nextPing) {
                h->nextPing = now + NET_PING_EVERY_NS;
                uint8_t ping[NET_PING_SIZE];
                ping[0] = NET_PACKET_PING;
                // The ping carries the host's own clock, so a pong that brings the value back
                // gives the round trip without the two clocks having to agree.
                put64(ping + 1, now);
                netRatePingSent(&h->rate, now);
                sendToGuests(session, ping, sizeof ping);
            }
            bool soundFired = (fds[2].revents & POLLIN) && eventTake(play->soundEvent.readFd);
            if (soundFired) {
                // The first wake has no earlier one to measure from, so a zero time is skipped.
                if (picture->lastSoundWakeNs && now - picture->lastSoundWakeNs > picture->longestSoundGapNs)
                    picture->longestSoundGapNs = now - picture->lastSoundWakeNs;
                picture->lastSoundWakeNs = now;
                // The sequence number before and after the drain gives the number of sound frames:
                // from 100 to 104 is 4. Unsigned subtraction keeps this right across a wrap.
                uint32_t before = h->sound.sequence;
                size_t charge = netSoundDrain(&h->sound, play, &h->soundReadPos, &sender);
                // Sound is charged to the same rate as the picture and comes first in the round,
                // so a tight link holds back pictures and not sound.
                netRateCharge(&h->rate, charge);
                h->soundFramesSent += h->sound.sequence - before;
            }
            bool pictureFired = (fds[1].revents & POLLIN) && eventTake(play->pictureEvent.readFd);
            if (pictureFired && !idle) picture->periodReplaced++;
            if (pictureFired || now - h->lastPicture > NET_PICTURE_EVERY_NS || h->rate.picturePending) {
                h->rate.picturePending = 1;
                // A picture the rate does not allow yet is not lost: picturePending stays set and
                // brings the loop back here, where the newest picture is then sent.
                if (session->guestCount.load() > 0 && !netRateMaySend(&h->rate, now)) session->picturesHeld.fetch_add(1);
                else if (session->guestCount.load() > 0) {
                    size_t charge = netSendFrame(picture, play, now, &sender);
                    session->picturesSent.fetch_add(1);
                    netRateCharge(&h->rate, charge);
                    h->rate.picturePending = 0;
                    // The time of the last sent picture drives the NET_PICTURE_EVERY_NS test
                    // above, which sends one now and then even when the game draws nothing new.
                    h->lastPicture = now;
                }
            }
            if (now >= h->nextStats) {
                h->nextStats = now + NET_STATS_EVERY_NS;
                statsLog(session, h, now);
            }
            if (now >= h->nextPunch) {
                // Punches are looked at as often as pings are sent; punchSend returns at once when
                // none is running.
                h->nextPunch = now + NET_PING_EVERY_NS;
                punchSend(session, now);
            }
            if (now >= h->nextStun) {
                h->nextStun = now + NET_STUN_EVERY_NS;
                netStunSend(&session->stun);
            }
        }
        // Nothing the guests held stays pressed in the game.
        for (int u = 1; u < 256 && playDisplayAlive(display); u++) {
            if (!h->injected[u]) continue;
            int code = keyHidToEvdev(u);
            // Released from the record of injected keys and not from the guests' slots, so keys
            // the filter held back get no stray release.
            if (code > 0) XTestFakeKeyEvent(display, (unsigned)(code + 8), False, CurrentTime);
        }
        // Zero buttons let go whatever mouse button the guests had down.
        mouseInject(play, display, &h->mouse, MouseInput{0, 0, 0, 0});
        if (playDisplayAlive(display)) XFlush(display);
    }
    playDisplayClose(display);
    if (picture) netPictureEncoderFree(picture);
    free(picture);
    // The memo holds tickets and the digest key, so it is wiped before the memory goes back to the
    // heap.
    if (h) sodium_memzero(&h->memo, sizeof h->memo);
    free(h);
}

void netHostThread(NetSession* session) { netHostServe(session); }

// Joins the keys of all guests into one state and takes out what guests may not press: keys barred
// outright, then combinations that count the host's own modifiers too, because both reach the same
// game display.
void netGuestKeysFilter(const NetSession* session, uint32_t hostModifiers, uint8_t merged[32]) {
    memset(merged, 0, 32);
    for (int i = 0; i < NET_GUEST_SLOTS; i++)
        if (session->slots[i].inUse)
            for (int b = 0; b < 32; b++) merged[b] |= session->slots[i].keys[b];
    auto clear = [&](int u) { merged[u / 8] &= (uint8_t) ~(1u << (u % 8)); };
    auto held = [&](int u) { return (merged[u / 8] >> (u % 8)) & 1; };
    // Numbers are USB HID usages: 41 is Escape, 58 to 69 are F1 to F12, 70 is Print Screen, and
    // 227 and 231 are the left and right GUI keys. The modifiers 224 to 226 and 228 to 230 pass.
    clear(41);
    for (int u = 58; u <= 70; u++) clear(u);
    clear(101);
    for (int u = 102; u <= 223; u++) clear(u);
    clear(227);
    for (int u = 231; u < 256; u++) clear(u);
    // Folds left and right modifiers into one bit each: Ctrl 1, Shift 2, Alt 4, GUI 8. Right Alt
    // is 0x40 and left Alt 0x04; both give 4, so the table below needs one row for either side.
    auto mask = [](uint32_t bits) {
        uint32_t m = 0;
        if (bits & 0x11) m |= 1;
        if (bits & 0x22) m |= 2;
        if (bits & 0x44) m |= 4;
        if (bits & 0x88) m |= 8;
        return m;
    };
    // Byte 28 starts at usage 224, as 28 times 8 is 224. The GUI bits of the guests were cleared
    // above, so that bit can come from the host alone.
    uint32_t held_ = mask(hostModifiers) | mask(merged[28]);  // usages 224 to 231
    static const struct {
        uint32_t modifiers;
        int key;
    } kBlocked[] = {{1, 20}, {1, 6}, {1, 72}, {1 | 4, 76}, {1 | 4, 42}, {4, 43}, {4, 44}, {4, 40}, {4, 27}};
    // Further modifiers do not get round a row: Ctrl, Shift and Q give 3, and 3 & 1 is still 1.
    // The key alone is taken out and the modifier stays held. With Alt down on the host, a guest's
    // Tab (43) is dropped just as with its own Alt.
    for (const auto& b : kBlocked)
        if ((held_ & b.modifiers) == b.modifiers && held(b.key)) clear(b.key);
}
