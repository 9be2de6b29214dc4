// What starts and ends a shared session and what the interface reads of
// it: the session socket, the host's start, the stop, guest removal and the
// status snapshot; and the overlay's requests over the launcher's own
// session record.
#include "net/lifecycle.h"

#include <arpa/inet.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/boottrace.h"
#include "core/log.h"
#include "net/host.h"
#include "net/session.h"

// Opens the session socket, starts and stops hosting, and copies session state out for the
// interface. A start resets the record, makes the keys, binds the socket and starts the host
// thread last, so that the thread finds everything in place. A stop goes the other way: it says
// goodbye to peers, waits for the threads, then closes and clears what they used. Texts, guest
// slots and the guest picture are shared under session->lock, while state and stop are atomics
// read without it. The overlay's kick and refresh calls only leave a mark in g_session for the
// host thread.
constexpr int NET_RECEIVE_BUFFER_BYTES = 1048576;

// Tries at most twice: first the wanted port, then port 0, which lets the system choose a free
// one. A caller that asks for port 0 gets a single try.
int netSocketOpen(NetSession* session, int port) {
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        int size = NET_RECEIVE_BUFFER_BYTES;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof a;
        // getsockname overwrites a with the address really bound, so session->port is right even
        // when port 0 was asked for.
        if (bind(fd, (const sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &length) == 0) {
            session->port = ntohs(a.sin_port);
            return fd;
        }
        // close may change errno, and netHostStart builds its error text from it, so the cause of
        // the failed bind is put back.
        int saved = errno;
        close(fd);
        errno = saved;
        if (port == 0) return -1;
        port = 0;
    }
    return -1;
}

// Compacts in place, since out never runs ahead of i. The unsigned cast keeps bytes from 128 up,
// so UTF-8 names survive; "A", newline, "B" becomes "AB".
void netNameClean(char* name) {
    size_t out = 0;
    for (size_t i = 0; name[i]; i++)
        if ((unsigned char)name[i] >= 32 && name[i] != 127) name[out++] = name[i];
    name[out] = 0;
}

// The text is stored before the state, so whoever sees the failed state finds its reason. It takes
// the record lock itself and must not be called with the lock held.
void netSessionFail(NetSession* session, const char* text) {
    {
        std::lock_guard<std::mutex> hold(session->lock);
        snprintf(session->error, sizeof session->error, "%s", text);
    }
    LOGF(LOG_WARN, "net: %s", text);
    session->state.store(NET_STATE_FAILED);
}

void netSessionAddressesTake(NetSession* session) {
    std::lock_guard<std::mutex> hold(session->lock);
    // Each size is that of the destination, so the fields in stun must be at least as large as the
    // record's.
    memcpy(session->ownAddresses, session->stun.ownAddresses, sizeof session->ownAddresses);
    memcpy(session->publicText, session->stun.publicText, sizeof session->publicText);
    memcpy(session->localList, session->stun.localList, sizeof session->localList);
    session->mappingDiffers = session->stun.mappingDiffers;
}

// An index out of range or an empty slot is ignored, which lets netSessionStop call this for every
// slot. The record lock is taken here, so a caller must not hold it.
void netGuestRemove(NetSession* session, int slot) {
    if (slot < 0 || slot >= NET_GUEST_SLOTS) return;
    std::lock_guard<std::mutex> hold(session->lock);
    NetGuestSlot* s = &session->slots[slot];
    if (!s->inUse) return;
    LOGF(LOG_INFO, "net: %s left", s->name);
    {
        std::lock_guard<std::mutex> peerHold(s->peer.lock);
        // Keeps the highest send counter reached before the peer is wiped. With a floor of 320 and
        // a counter of 500 the floor becomes 500; a lower counter leaves it alone.
        if (s->peer.sendCounter > session->sealFloor) session->sealFloor = s->peer.sendCounter;
    }
    netPeerWipe(&s->peer);
    s->inUse = 0;
    memset(s->guestKey, 0, sizeof s->guestKey);
    memset(s->keys, 0, sizeof s->keys);
    s->name[0] = s->address[0] = 0;
    s->userId = 0;
    if (session->mouseOwner == slot) session->mouseOwner = -1;
    int32_t count = session->guestCount.load();
    if (count > 0) session->guestCount.store(--count);
    // Only the last guest's leaving turns the state back to plain hosting; a failed or other state
    // is kept.
    if (count == 0 && session->state.load() == NET_STATE_HOSTING_GUESTS) session->state.store(NET_STATE_HOSTING);
}

bool netSessionStatus(NetSession* session, NetStatus* status) {
    memset(status, 0, sizeof *status);
    int32_t state = session->state.load();
    std::lock_guard<std::mutex> hold(session->lock);
    if (state == NET_STATE_HOSTING || state == NET_STATE_HOSTING_GUESTS) {
        status->role = 1;
        status->startNs = session->startNs;
        for (int i = 0; i < NET_GUEST_SLOTS; i++) {
            const NetGuestSlot& s = session->slots[i];
            if (!s.inUse) continue;
            // Entries are packed: guests in slots 0 and 2 become entries 0 and 1. There are as
            // many entries as guest slots, so count cannot run past the array.
            NetStatusEntry* e = &status->entries[status->count++];
            e->userId = s.userId;
            snprintf(e->name, sizeof e->name, "%s", s.name);
            snprintf(e->address, sizeof e->address, "%s", s.address);
            memcpy(e->publicKey, s.guestKey, sizeof e->publicKey);
        }
    } else if (state == NET_STATE_CONNECTED) {
        status->role = 2;
        status->startNs = session->startNs;
        NetStatusEntry* e = &status->entries[status->count++];
        e->userId = session->hostUserId;
        snprintf(e->name, sizeof e->name, "%s", session->hostName);
        // The candidate list may be up to 255 characters long and the entry holds 63, so a long
        // list is cut.
        snprintf(e->address, sizeof e->address, "%.63s", session->hostCandidates);
        memcpy(e->publicKey, session->hostPublicKey, sizeof e->publicKey);
    }
    return status->role != 0;
}

bool netHostStart(NetSession* session, PlaySession* play, int players, double streamRate, char* reason,
                  size_t reasonSize) {
    // Gives the reason to the caller and to the record, and returns false so that a failing step
    // can return it directly. It locks the record, so it is called outside the locked block.
    auto fail = [&](const char* text) {
        snprintf(reason, reasonSize, "%s", text);
        {
            std::lock_guard<std::mutex> hold(session->lock);
            snprintf(session->error, sizeof session->error, "%s", text);
        }
        session->state.store(NET_STATE_FAILED);
        return false;
    };
    session->play = play;
    session->streamRate = streamRate;
    // The count includes the host: 4 players means 3 guests, which is the number of slots, and a
    // request for 1 becomes 2.
    if (players < 2) players = 2;
    if (players > 4) players = 4;
    session->maxPlayers = players;
    session->maxGuests = players - 1;
    session->guestCount.store(0);
    session->mouseOwner = -1;
    {
        std::lock_guard<std::mutex> hold(session->lock);
        for (NetGuestSlot& s : session->slots) {
            s.inUse = 0;
            netPeerWipe(&s.peer);
        }
        session->error[0] = 0;
        session->admittedCount = session->admittedNext = 0;
        memset(&session->punch, 0, sizeof session->punch);
        memset(session->admissions, 0, sizeof session->admissions);
        session->ownAddresses[0] = session->publicText[0] = session->localList[0] = 0;
        memset(session->joins, 0, sizeof session->joins);
        session->inviteLogCount = session->inviteLogNext = 0;
        memset(session->inviteLogHosts, 0, sizeof session->inviteLogHosts);
        session->kickedCount = 0;
        session->sealFloor = 0;  // the key pair below is new
    }
    session->keyWorkExpected = {};
    session->keyWorkOther = {};
    session->keyWork.store(0);
    // netSessionStop leaves this at 1, so it must be cleared before a new thread starts.
    session->stop.store(0);
    // sodium_init returns 1 when it already ran, so only a negative result is a failure. It must
    // come before the random bytes and the key pair.
    if (sodium_init() < 0) return fail("no secure random numbers are available");
    randombytes_buf(session->sessionId, sizeof session->sessionId);
    if (!netKeyPairMake(session->secretKey, session->publicKey)) return fail("no secure random numbers are available");
    netSessionText(session->sessionId, session->publicKey, session->sessionText);
    int fd = netSocketOpen(session, NET_SESSION_PORT);
    if (fd < 0) {
        char text[NET_ERROR_TEXT];
        snprintf(text, sizeof text, "a UDP port could not be opened: %s", strerror(errno));
        return fail(text);
    }
    session->socket = fd;
    session->hostPeer.socket = fd;
    {
        std::lock_guard<std::mutex> hold(session->hostPeer.lock);
        session->hostPeer.active = 0;
    }
    session->stun = {};
    session->stun.socket = fd;
    session->stun.port = session->port;
    // The stun record points at the session's own stop flag and lock, so the session must stay
    // where it is while stun is in use.
    session->stun.stop = &session->stop;
    session->stun.lock = &session->lock;
    netAddressesPublish(&session->stun);
    netSessionAddressesTake(session);
    stunResolveStart();
    session->startNs = clockNowNs();
    // Set before the thread starts; a store after that could overwrite a state set by the thread.
    session->state.store(NET_STATE_HOSTING);
    try {
        session->thread = std::thread(netHostThread, session);
    } catch (...) {
        // The std::thread constructor throws when no thread can be made. With the socket field at
        // -1, a later netSessionStop will not close the same descriptor twice.
        close(fd);
        session->socket = session->hostPeer.socket = -1;
        return fail("the network thread could not start");
    }
    session->threadStarted = 1;
    LOGF(LOG_INFO, "net: hosting on UDP port %d", session->port);
    return true;
}

// Can be called again on a stopped session: the joins and the close are skipped, and free accepts
// the null pointers.
void netSessionStop(NetSession* session) {
    session->stop.store(1);
    int32_t state = session->state.load();
    if (session->socket >= 0) {
        if (state == NET_STATE_CONNECTED) {
            uint8_t bye = NET_PACKET_BYE;
            // Sent three times because UDP may lose a datagram, and before the socket is closed
            // and the peer wiped.
            for (int i = 0; i < 3; i++) netPacketSend(&session->hostPeer, &bye, 1);
        } else if (state == NET_STATE_HOSTING_GUESTS) {
            uint8_t bye = NET_PACKET_BYE;
            for (int round = 0; round < 3; round++)
                for (NetGuestSlot& s : session->slots)
                    if (s.inUse) netPacketSend(&s.peer, &bye, 1);
        }
    }
    // Both threads must end before the close below, or they could use a descriptor number that the
    // system has given to something else.
    if (session->threadStarted && session->thread.joinable()) session->thread.join();
    session->threadStarted = 0;
    if (session->soundStarted && session->soundThread.joinable()) session->soundThread.join();
    session->soundStarted = 0;
    if (session->socket >= 0) close(session->socket);
    session->socket = -1;
    session->hostPeer.socket = -1;
    netPeerWipe(&session->hostPeer);
    {
        std::lock_guard<std::mutex> hold(session->lock);
        memset(&session->punch, 0, sizeof session->punch);
        session->ownAddresses[0] = session->publicText[0] = session->localList[0] = 0;
        memset(session->joins, 0, sizeof session->joins);
        session->inviteLogCount = session->inviteLogNext = 0;
    }
    memset(session->admissions, 0, sizeof session->admissions);
    // Outside the locked blocks, because netGuestRemove takes the record lock itself.
    for (int i = 0; i < NET_GUEST_SLOTS; i++) netGuestRemove(session, i);
    session->guestCount.store(0);
    session->mouseOwner = -1;
    session->addressesReady.store(0);
    session->connected.store(0);
    {
        std::lock_guard<std::mutex> hold(session->lock);
        NetGuestPictureState* p = &session->picture;
        free(p->index);
        free(p->rgba);
        free(p->tileVersion);
        free(p->waiting);
        *p = {};
        // Cleared in the same hold that frees the buffers, so a reader under the lock does not
        // meet a freed picture.
        session->pictureView.rgba = nullptr;
        session->pictureView.width = session->pictureView.height = 0;
        session->pictureView.connected = 0;
        session->input.state = NET_STATE_IDLE;
        session->kickRequested = 0;
        session->hostUserId = 0;
        session->hostName[0] = 0;
        session->error[0] = 0;
    }
    {
        // The sound ring has its own lock, apart from the record lock.
        std::lock_guard<std::mutex> hold(session->sound.lock);
        free(session->sound.ring);
        session->sound.ring = nullptr;
        session->sound.started = session->sound.playing = 0;
        session->sound.blocks = 0;
    }
    // Unlike a plain memset, sodium_memzero is not optimised away.
    sodium_memzero(session->secretKey, sizeof session->secretKey);
    session->kicked.store(0);
    session->startNs = 0;
    // Comes last, so a session seen as idle has already been cleared.
    session->state.store(NET_STATE_IDLE);
}

// ---- the launcher's session ----

bool netStatusGet(NetStatus* status) { return netSessionStatus(&g_session, status); }

void netRefreshRequest() { g_session.refreshRequested.store(1); }

void netKickRequest(const uint8_t publicKey[32]) {
    // Key and flag change in one hold, so the flag is not seen with half a key. A second request
    // before the first is taken replaces it.
    std::lock_guard<std::mutex> hold(g_session.lock);
    memcpy(g_session.kickKey, publicKey, NET_KEY);
    g_session.kickRequested = 1;
}
