// The session guest's join, its connected loop and its sound thread.
#include "net/guest.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sodium.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "net/lifecycle.h"
#include "net/streams.h"
#include "play/sound.h"

namespace {

// Stores v with its lowest byte first, whatever the machine's byte order: 0x0102 becomes 02 01 and
// six zero bytes. p must have room for 8 bytes.
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Both the network thread and the sound thread test this flag in their loops, and their waits are
// short, so setting it ends them without waking them.
bool stopped(NetSession* s) { return s->stop.load() != 0; }

// Installed by netJoinStart as the send callback of s->input, with the session as its user
// pointer.
void inputSend(void* user, const uint8_t* packet, size_t length) {
    NetSession* s = (NetSession*)user;
    netPacketSend(&s->hostPeer, packet, length);
}

// Reads one datagram; 0 when none.
size_t receive(NetSession* s, uint8_t* buffer, size_t size, sockaddr_in* from) {
    // MSG_DONTWAIT lets callers drain the socket in a loop until 0. An empty or non-IPv4 datagram
    // also gives 0 and ends that drain; what is still queued is picked up after the next poll.
    // from is meaningful only when the result is above 0.
    socklen_t length = sizeof *from;
    ssize_t n = recvfrom(s->socket, buffer, size, MSG_DONTWAIT, (sockaddr*)from, &length);
    return n > 0 && from->sin_family == AF_INET ? (size_t)n : 0;
}

// False on a timeout and also when poll fails or is interrupted. Callers then go round their loop,
// which tests the stop flag and the deadline again.
bool waitReadable(NetSession* s, int ms) {
    pollfd fd{s->socket, POLLIN, 0};
    return poll(&fd, 1, ms) > 0;
}

// Takes s->lock itself, so the caller must not hold it. The packet is built from one consistent
// view of the keys under the lock and sent after the lock is released. A repeat of unchanged keys
// still gets a new sequence number.
void keyStateSend(NetSession* s, uint64_t now) {
    uint8_t packet[GUEST_KEY_PACKET];
    {
        std::lock_guard<std::mutex> hold(s->lock);
        s->input.keySequence++;
        guestKeyPacket(packet, s->input.keySequence, s->input.keys);
        s->input.keySentNs = now;
    }
    netPacketSend(&s->hostPeer, packet, sizeof packet);
}

// Works on a copy, so that the lock is held for the memcpy only and not for the parsing.
void candidatesParse(NetSession* s, NetAddrList* list) {
    char text[NET_SESSION_ADDRESSES];
    {
        std::lock_guard<std::mutex> hold(s->lock);
        memcpy(text, s->hostCandidates, sizeof text);
    }
    netAddrListParse(list, text);
}

// The knock phase; true once the host's invitation opened.
bool knockPhase(NetSession* s, NetAddrList* list) {
    // nextKnock starts at 0, so the first pass knocks at once instead of after one interval.
    uint64_t start = clockNowNs(), nextKnock = 0;
    uint8_t knock[NET_KNOCK_SIZE];
    // The knock is built once and the same bytes are repeated to every address. With an empty list
    // nothing is sent, but the loop still listens for an invitation until the time is up.
    if (!netKnockBuild(knock, s->secretKey, s->publicKey, s->hostPublicKey, s->ticket)) {
        LOGF(LOG_WARN, "net: the host's public key admits no join");
        return false;
    }
    uint8_t buffer[NET_RECEIVE_BUFFER_GUEST];
    while (!stopped(s) && clockNowNs() - start < NET_JOIN_PHASE_NS) {
        uint64_t now = clockNowNs();
        if (now >= nextKnock) {
            nextKnock = now + NET_KNOCK_EVERY_NS;
            for (int i = 0; i < list->count; i++)
                sendto(s->socket, knock, sizeof knock, MSG_NOSIGNAL, (const sockaddr*)&list->addresses[i],
                       sizeof list->addresses[i]);
        }
        if (!waitReadable(s, NET_GUEST_POLL_MS)) continue;
        sockaddr_in from{};
        size_t n;
        while ((n = receive(s, buffer, sizeof buffer, &from)) > 0) {
            // Late STUN answers arrive on this same socket, so they are sorted out before a
            // datagram is tried as an invitation.
            if (netStunRead(&s->stun, buffer, n, &from)) {
                netSessionAddressesTake(s);
                continue;
            }
            uint8_t id[NET_SESSION_ID];
            char fields[NET_INVITE_ADDRESSES][NET_INVITE_FIELD];
            int count = netInvitationOpen(buffer, n, s->secretKey, s->publicKey, s->hostPublicKey, s->ticket, id, fields);
            // Anything that does not open with this join's keys and ticket is ignored, and the
            // wait goes on.
            if (count < 0) continue;
            memcpy(s->sessionId, id, sizeof id);
            // The session text must be made before netSessionKeys below, which takes it as an
            // input.
            netSessionText(id, s->hostPublicKey, s->sessionText);
            {
                std::lock_guard<std::mutex> hold(s->lock);
                for (int i = 0; i < count; i++) {
                    size_t have = strlen(s->hostCandidates), add = strnlen(fields[i], NET_INVITE_FIELD);
                    // The 1 is the comma. With 250 characters held, a field of 2 makes 253 and is
                    // added, while one of 3 makes 254 and is left out; a shorter field after it
                    // may still fit. Fields need not be terminated, hence strnlen.
                    if (!add || have + 1 + add >= 254) continue;
                    if (have) s->hostCandidates[have++] = ',';
                    memcpy(s->hostCandidates + have, fields[i], add);
                    s->hostCandidates[have + add] = 0;
                }
            }
            uint8_t keys[2 * NET_KEY];
            if (!netSessionKeys(keys, s->secretKey, s->hostPublicKey, s->hostPublicKey, s->publicKey, s->sessionText, 0))
                continue;
            netPeerKeysSet(&s->hostPeer, keys);
            // The peer record has been given the keys, so the stack copy is wiped; sodium_memzero
            // is not optimised away as a plain memset could be.
            sodium_memzero(keys, sizeof keys);
            LOGF(LOG_INFO, "net: the host's invitation arrived");
            // The caller's list is filled again, now with the addresses from the invitation behind
            // those known before, so that helloPhase tries them too.
            candidatesParse(s, list);
            return true;
        }
    }
    return false;
}

// Sends a hello to each candidate address in turn until a welcome opens with the session keys, so
// knockPhase must have set those keys first. False means that the time ran out or the session was
// stopped; the caller tells the two apart with stopped().
bool helloPhase(NetSession* s, const NetAddrList* list) {
    uint64_t start = clockNowNs(), nextHello = 0;
    LOGF(LOG_INFO, "net: hello loop starts, stop %d, start %llu", s->stop.load(), (unsigned long long)start);
    int logged = 0;
    uint8_t buffer[NET_RECEIVE_BUFFER_GUEST];
    while (!stopped(s) && clockNowNs() - start < NET_JOIN_PHASE_NS) {
        uint64_t now = clockNowNs();
        if (now >= nextHello) {
            nextHello = now + NET_HELLO_EVERY_NS;
            for (int i = 0; i < list->count; i++) {
                {
                    std::lock_guard<std::mutex> hold(s->hostPeer.lock);
                    // netHelloBuild is given the peer and no address, so the peer is pointed at
                    // each candidate in turn before the call.
                    s->hostPeer.address = list->addresses[i];
                    s->hostPeer.active = 1;
                }
                uint8_t hello[NET_HELLO_MIN + NET_HELLO_NAME_MAX];
                size_t sent = netHelloBuild(&s->hostPeer, s->publicKey, s->ownName, hello);
                // The counter lives outside the loop: three hellos are logged for the whole phase,
                // not for each round.
                if (logged < 3) {
                    logged++;
                    char ip[INET_ADDRSTRLEN] = "?";
                    inet_ntop(AF_INET, &list->addresses[i].sin_addr, ip, sizeof ip);
                    LOGF(LOG_INFO, "net: hello of %zu bytes to %s:%d sent %d (%s)",
                         NET_HELLO_MIN + strnlen(s->ownName[0] ? s->ownName : uiText(55), NET_HELLO_NAME_MAX), ip,
                         ntohs(list->addresses[i].sin_port), sent > 0 ? 1 : 0, sent > 0 ? "ok" : strerror(errno));
                }
            }
            // Until welcomed nothing is sent but hellos.
            std::lock_guard<std::mutex> hold(s->hostPeer.lock);
            s->hostPeer.active = 0;
        }
        if (!waitReadable(s, NET_GUEST_POLL_MS)) continue;
        sockaddr_in from{};
        size_t n;
        while ((n = receive(s, buffer, sizeof buffer, &from)) > 0) {
            if (netStunRead(&s->stun, buffer, n, &from)) {
                netSessionAddressesTake(s);
                continue;
            }
            uint8_t payload[NET_PAYLOAD_MAX];
            size_t got = 0;
            // The length check guards the read of payload[0] below, since a packet may open and
            // still be empty.
            if (!netPacketOpen(&s->hostPeer, buffer, n, payload, &got) || got < 1) continue;
            if (payload[0] != NET_PACKET_WELCOME) continue;
            std::lock_guard<std::mutex> hold(s->hostPeer.lock);
            // After a round the peer still holds the last address tried. If A and B were tried and
            // the welcome comes from A, this line turns the peer back to A, the path shown to
            // work.
            s->hostPeer.address = from;
            s->hostPeer.active = 1;
            return true;
        }
    }
    LOGF(LOG_INFO, "net: hello loop ended, stop %d, elapsed %llu ms", s->stop.load(),
         (unsigned long long)((clockNowNs() - start) / 1000000ull));
    return false;
}

// Runs the session until it ends. The result is the reason to show, or null when the loop ended
// because of the stop flag.
const char* connectedLoop(NetSession* s) {
    {
        std::lock_guard<std::mutex> hold(s->lock);
        LOGF(LOG_INFO, "net: connected to the host at %s", s->hostCandidates);
    }
    // std::thread throws when it cannot start. The session then goes on without sound, and
    // soundStarted keeps its value because it is set only after the thread exists.
    try {
        s->soundThread = std::thread(netGuestAudio, s);
        s->soundStarted = 1;
    } catch (...) {
        LOGF(LOG_ERROR, "net: the guest's sound thread could not start");
    }
    uint64_t now = clockNowNs();
    {
        std::lock_guard<std::mutex> hold(s->lock);
        s->startNs = now;
        s->input.state = NET_STATE_CONNECTED;
        s->pictureView.connected = 1;
    }
    s->state.store(NET_STATE_CONNECTED);
    s->connected.store(1);
    keyStateSend(s, now);
    // Silence is counted from the moment of connection, so a host that sends nothing at all is
    // also given up.
    uint64_t lastHeard = now;
    uint8_t buffer[NET_RECEIVE_BUFFER_GUEST];
    while (!stopped(s)) {
        // The result is ignored on purpose: the silence check and the input repeats below must run
        // even when nothing arrived.
        waitReadable(s, NET_GUEST_POLL_MS);
        sockaddr_in from{};
        size_t n;
        while ((n = receive(s, buffer, sizeof buffer, &from)) > 0) {
            uint8_t payload[NET_PAYLOAD_MAX];
            size_t got = 0;
            if (!netPacketOpen(&s->hostPeer, buffer, n, payload, &got) || got < 1) continue;
            now = clockNowNs();
            // Only packets that open count as a sign of life; stray datagrams on the port do not
            // put off the silence limit.
            lastHeard = now;
            {
                std::lock_guard<std::mutex> hold(s->hostPeer.lock);
                // The peer follows the source of the latest valid packet, so the session survives
                // a change of the host's visible address or port.
                s->hostPeer.address = from;
            }
            s->receivedCount++;
            switch (payload[0]) {
            case NET_PACKET_BYE:
                return "the host ended the game";
            case NET_PACKET_KICKED:
                s->kicked.store(1);
                return uiText(397);
            case NET_PACKET_PING:
                // A ping needs its type byte and 8 bytes to echo, 9 in all. The pong is the type,
                // those 8 bytes, the highest packet number received and the count received: 1 + 8
                // + 8 + 8 = 25 bytes.
                if (got > 8) {
                    uint8_t pong[NET_PONG_SIZE];
                    pong[0] = NET_PACKET_PONG;
                    memcpy(pong + 1, payload + 1, 8);
                    put64(pong + 9, s->hostPeer.highestReceived);
                    put64(pong + 17, s->receivedCount);
                    netPacketSend(&s->hostPeer, pong, sizeof pong);
                }
                break;
            case NET_PACKET_TILES: {
                std::lock_guard<std::mutex> hold(s->lock);
                // The picture and its view change under the one lock that the view also points to,
                // so a reader holding it sees a size and counter that match the pixels.
                if (netGuestTilesApply(&s->picture, payload, got)) {
                    s->pictureView.width = s->picture.width;
                    s->pictureView.height = s->picture.height;
                    s->pictureView.counter = s->picture.received;
                }
                break;
            }
            case NET_PACKET_PALETTE: {
                std::lock_guard<std::mutex> hold(s->lock);
                if (netGuestPaletteApply(&s->picture, payload, got)) s->pictureView.counter = s->picture.received;
                break;
            }
            case NET_PACKET_SOUND: {
                int16_t frames[NET_SOUND_SAMPLES];
                uint32_t first = 0;
                // Decoding happens before the sound lock is taken, so the sound thread is held up
                // only for the copy into the ring.
                if (got > 266 && netSoundDecode(payload, got, &first, frames)) {
                    std::lock_guard<std::mutex> hold(s->sound.lock);
                    netGuestSoundWrite(&s->sound, first, frames, now);
                }
                break;
            }
            default:
                break;
            }
        }
        // Read again after the drain so that now is not older than lastHeard; the subtraction is
        // unsigned and would wrap to a huge silence otherwise.
        now = clockNowNs();
        if (now - lastHeard > NET_GUEST_SILENCE_NS) return "no data from the host for several seconds";
        bool keysDue, mouseDue = false;
        uint8_t mouse[GUEST_MOUSE_PACKET];
        {
            std::lock_guard<std::mutex> hold(s->lock);
            // Datagrams can be lost, so the key state is repeated even when unchanged. The mouse
            // is repeated only while a button is held. Both are decided under the lock and sent
            // after it, as keyStateSend locks again.
            keysDue = now - s->input.keySentNs >= NET_INPUT_REPEAT_NS;
            if (s->input.lastButtons && now - s->input.mouseSentNs >= NET_INPUT_REPEAT_NS) {
                s->input.mouseSequence++;
                guestMousePacket(mouse, s->input.mouseSequence, s->input.totalX, s->input.totalY, s->input.lastButtons,
                                 std::clamp(s->input.wheel, -GUEST_WHEEL_MAX, GUEST_WHEEL_MAX));
                // The wheel is cleared once it is in a packet, so that a repeat does not scroll
                // again; totalX and totalY are kept.
                s->input.wheel = 0;
                s->input.mouseSentNs = now;
                mouseDue = true;
            }
        }
        if (keysDue) keyStateSend(s, now);
        if (mouseDue) {
            netPacketSend(&s->hostPeer, mouse, sizeof mouse);
            // The same packet goes out twice, with one sequence number, so that a single loss does
            // not cost the update.
            netPacketSend(&s->hostPeer, mouse, sizeof mouse);
        }
    }
    return nullptr;
}

// Needs exactly two digits for each byte, high digit first: "a5" gives 10 << 4 | 5 = 165. On
// false, key may already be partly overwritten.
bool hexKey(const char* hex, uint8_t key[NET_KEY]) {
    if (!hex || strlen(hex) != 2 * NET_KEY) return false;
    for (size_t i = 0; i < NET_KEY; i++) {
        int v = 0;
        for (int j = 0; j < 2; j++) {
            char c = hex[2 * i + (size_t)j];
            int d = hexDigitValue(c);
            if (d < 0) return false;
            v = v << 4 | d;
        }
        key[i] = (uint8_t)v;
    }
    return true;
}

// getrandom may return fewer bytes than asked or be interrupted by a signal, so the rest is asked
// for again, at most 16 times in all. On false, out must not be used.
bool randomFill(uint8_t* out, size_t size) {
    size_t filled = 0;
    for (int tries = 0; filled < size && tries < 16; tries++) {
        ssize_t got = getrandom(out + filled, size - filled, 0);
        if (got <= 0 && errno != EINTR) break;
        if (got > 0) filled += (size_t)got;
    }
    return filled == size;
}

}  // namespace

// The guest's network thread: it learns its own public address, then knocks, says hello and stays
// in the connected loop. A phase starts only when the one before it succeeded, and a failure is
// reported once, at the end.
void netGuestThread(NetSession* s) {
    netStunWait(&s->stun);
    netStunSend(&s->stun);
    uint64_t start = clockNowNs();
    uint8_t buffer[NET_RECEIVE_BUFFER_GUEST];
    while (!stopped(s) && clockNowNs() - start < STUN_WAIT_NS) {
        bool reported = false;
        for (const StunServer& server : s->stun.stun.server)
            if (server.valid && server.reported) reported = true;
        bool anyValid = s->stun.stun.server[0].valid || s->stun.stun.server[1].valid;
        // One answer from a valid server is enough. With no valid server there is nothing to wait
        // for, so the join starts without using up STUN_WAIT_NS.
        if (reported || !anyValid) break;
        if (!waitReadable(s, NET_GUEST_POLL_MS)) continue;
        sockaddr_in from{};
        size_t n;
        while ((n = receive(s, buffer, sizeof buffer, &from)) > 0) netStunRead(&s->stun, buffer, n, &from);
    }
    netAddressesPublish(&s->stun);
    netSessionAddressesTake(s);
    // Set after the addresses are taken over, so that whoever sees the flag finds them in place.
    s->addressesReady.store(1);
    s->connected.store(0);
    NetAddrList list;
    candidatesParse(s, &list);
    {
        std::lock_guard<std::mutex> hold(s->lock);
        LOGF(LOG_INFO, "net: %d host address(es) parsed; joining %s from %s", list.count, s->hostCandidates,
             s->ownAddresses);
    }
    const char* reason = nullptr;
    // Declared out here because reason may point into it until netSessionFail below has read it.
    char text[NET_ERROR_TEXT];
    if (!knockPhase(s, &list)) {
        if (!stopped(s)) reason = uiText(103);
    } else if (!helloPhase(s, &list)) {
        if (!stopped(s)) {
            snprintf(text, sizeof text,
                     s->mappingDiffers ? "no path to the host in %d s: this router gives each destination its own "
                                         "port, so a direct connection is unlikely"
                                       : "no path to the host in %d s: a router or firewall blocks the direct connection",
                     NET_JOIN_PHASE_S);
            reason = text;
        }
    } else {
        reason = connectedLoop(s);
    }
    // A stop requested meanwhile is a normal end, so the reason is dropped and the session is not
    // marked as failed.
    if (reason && !stopped(s)) netSessionFail(s, reason);
}

// Plays the ring that connectedLoop fills. It holds back about target frames to ride out uneven
// arrival, and nudges its reading speed to stay near that level. Without an output device only
// this thread ends; the session goes on.
void netGuestAudio(NetSession* s) {
    Speaker* speaker = speakerOpen();
    if (!speaker) {
        LOGF(LOG_ERROR, "net: guest sound has no output device");
        return;
    }
    LOGF(LOG_INFO, "net: guest sound plays");
    NetGuestSound* sound = &s->sound;
    uint64_t nextReport = clockNowNs() + NET_SOUND_TARGET_HOLD_NS;
    int reportedDry = 0, reportedLate = 0;
    while (!stopped(s)) {
        int16_t out[2 * (NET_SOUND_BLOCK_FRAMES + 1)];
        int frames = 0;
        uint64_t now = clockNowNs();
        {
            std::lock_guard<std::mutex> hold(sound->lock);
            // Both positions are 32-bit frame counters that may wrap. The unsigned difference read
            // as signed stays right: writeEnd 5 and readPos 4294967291 give 10.
            int available = sound->started ? (int)(int32_t)(sound->writeEnd - sound->readPos) : 0;
            if (!sound->playing) {
                // Playing starts only with a full target in hand; starting on the first block
                // would run dry again at the next delay.
                if (sound->started && available >= sound->target) sound->playing = 1;
            } else if (available <= 0) {
                sound->playing = 0;
                sound->drySpells++;
                // Running dry shows that the reserve was too small, so it grows. targetNs restarts
                // the hold time, which keeps it from being lowered again straight away.
                if (sound->target <= NET_SOUND_TARGET_MAX) sound->target += NET_SOUND_TARGET_STEP;
                sound->targetNs = now;
            } else {
                int take;
                // At the 44100 frames a second used in the report below, 6615 frames are 150 ms.
                // So far behind, the reader jumps ahead and leaves just target frames, since
                // catching up frame by frame would take too long.
                if (available > sound->target + 6615) {
                    sound->readPos = sound->writeEnd - (uint32_t)sound->target;
                    available = sound->target;
                    take = NET_SOUND_BLOCK_FRAMES;
                } else if (available > sound->target + 882) {
                    // More than 882 frames (20 ms) over the target, one extra frame is used per
                    // block; below half the target, one fewer. This evens out the drift between
                    // the two machines' clocks without an audible jump.
                    take = NET_SOUND_BLOCK_FRAMES + 1;
                } else if (available >= sound->target / 2) {
                    take = NET_SOUND_BLOCK_FRAMES;
                } else {
                    take = NET_SOUND_BLOCK_FRAMES - 1;
                }
                int consumed = std::min(available, take);
                // One frame more or less is still stretched to a full block; only a real shortage
                // gives a shorter one. Shown with a block of 4: consuming 5 reads frames 0, 1, 2,
                // 3 and drops the last, consuming 3 reads 0, 0, 1, 2.
                frames = consumed < NET_SOUND_BLOCK_FRAMES - 1 ? consumed : NET_SOUND_BLOCK_FRAMES;
                for (int i = 0; i < frames; i++) {
                    uint32_t f = sound->readPos + (uint32_t)(i * consumed / frames);
                    size_t at = (f % NET_SOUND_RING_FRAMES) * 2;
                    out[2 * i] = sound->ring[at];
                    out[2 * i + 1] = sound->ring[at + 1];
                }
                // Played frames are cleared so that a block that does not arrive is heard as
                // silence, not as old sound when the ring comes round.
                for (int i = 0; i < consumed; i++) {
                    size_t at = ((sound->readPos + (uint32_t)i) % NET_SOUND_RING_FRAMES) * 2;
                    sound->ring[at] = sound->ring[at + 1] = 0;
                }
                sound->readPos += (uint32_t)consumed;
                // After a full hold time without running dry the reserve shrinks by one step,
                // which wins back delay. Each step restarts the hold.
                if (now - sound->targetNs > NET_SOUND_TARGET_HOLD_NS && sound->target >= NET_SOUND_TARGET_FLOOR) {
                    sound->target -= NET_SOUND_TARGET_LOWER;
                    sound->targetNs = now;
                }
            }
            if (now >= nextReport) {
                nextReport = now + NET_SOUND_TARGET_HOLD_NS;
                LOGF(LOG_INFO,
                     "net: sound ran dry %d times, %d blocks came too late, buffer %d ms, longest wait for sound %llu ms",
                     sound->drySpells - reportedDry, sound->lateBlocks - reportedLate, sound->target * 1000 / 44100,
                     (unsigned long long)(sound->longestGapNs / 1000000ull));
                reportedDry = sound->drySpells;
                reportedLate = sound->lateBlocks;
                sound->longestGapNs = 0;
            }
        }
        // The write is outside the lock, so the network thread can add sound meanwhile. A frame is
        // two 16-bit samples, 4 bytes. With nothing to play, the 2 ms sleep keeps the loop from
        // spinning.
        if (frames > 0) speakerWrite(speaker, out, (size_t)frames * 4);
        else sleepNs(2000000ull);
    }
    speakerFree(speaker);
}

// Reads "address:port", split at the last colon. The address must be dotted IPv4, as inet_pton
// resolves no names. out is written only on success.
bool netAddrParse(const char* text, sockaddr_in* out) {
    const char* colon = strrchr(text, ':');
    if (!colon) return false;
    size_t hostLength = (size_t)(colon - text);
    if (hostLength < 1 || hostLength > 63) return false;
    char host[64];
    memcpy(host, text, hostLength);
    host[hostLength] = 0;
    const char* p = colon + 1;
    if (!*p) return false;
    long port = 0;
    for (; *p; p++) {
        // The range is tested before each further digit, so port stays below 655360 and a long run
        // of digits cannot overflow it.
        if (*p < '0' || *p > '9' || port > 65535) return false;
        port = port * 10 + (*p - '0');
    }
    if (port < 1 || port > 65535) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, host, &a.sin_addr) != 1) return false;
    *out = a;
    return true;
}

// Empty, overlong and unreadable entries are skipped and do not end the list; the same address and
// port is kept once. With valid entries A and B, "A,,A,B" gives a count of 2. Null text gives an
// empty list, and entries past NET_ADDR_LIST_MAX are not read.
void netAddrListParse(NetAddrList* list, const char* text) {
    list->count = 0;
    const char* at = text ? text : "";
    while (*at && list->count < NET_ADDR_LIST_MAX) {
        const char* end = strchr(at, ',');
        size_t length = end ? (size_t)(end - at) : strlen(at);
        if (length > 0 && length < 96) {
            char entry[96];
            memcpy(entry, at, length);
            entry[length] = 0;
            sockaddr_in a;
            if (netAddrParse(entry, &a)) {
                bool seen = false;
                for (int i = 0; i < list->count; i++)
                    if (list->addresses[i].sin_addr.s_addr == a.sin_addr.s_addr && list->addresses[i].sin_port == a.sin_port)
                        seen = true;
                if (!seen) list->addresses[list->count++] = a;
            }
        }
        if (!end) break;
        at = end + 1;
    }
}

// Prepares the session and starts netGuestThread; true means only that the join is under way. The
// threads of an earlier session must have been joined first: their buffers are freed here, and
// assigning to a std::thread that is still joinable ends the program.
bool netJoinStart(NetSession* s, int32_t hostUserId, const char* hostName, const char* ownName, const char* hostAddress,
                  const char* hostKeyHex, char* reason, size_t reasonSize) {
    // Takes s->lock, so it must be called outside the locked blocks below. The reason goes both to
    // the caller and into the session.
    auto fail = [&](const char* text) {
        snprintf(reason, reasonSize, "%s", text);
        std::lock_guard<std::mutex> hold(s->lock);
        snprintf(s->error, sizeof s->error, "%s", text);
        s->state.store(NET_STATE_FAILED);
        return false;
    };
    // Cleared before the thread starts, as its loops would otherwise end on the flag left by the
    // last session.
    s->stop.store(0);
    {
        std::lock_guard<std::mutex> hold(s->lock);
        snprintf(s->ownName, sizeof s->ownName, "%s", ownName ? ownName : "");
        snprintf(s->hostName, sizeof s->hostName, "%s", hostName ? hostName : "");
        netNameClean(s->hostName);
        s->hostUserId = hostUserId;
        snprintf(s->hostCandidates, sizeof s->hostCandidates, "%s", hostAddress ? hostAddress : "");
        s->error[0] = 0;
        s->ticketKnown = 0;
        s->ticket[0] = 0;
        NetGuestPictureState* p = &s->picture;
        size_t pixels = (size_t)NET_GUEST_MAX_WIDTH * NET_GUEST_MAX_HEIGHT;
        free(p->index);
        free(p->rgba);
        free(p->tileVersion);
        free(p->waiting);
        *p = {};
        p->index = (uint8_t*)calloc(pixels, 1);
        p->rgba = (uint8_t*)calloc(pixels, 4);
        p->tileVersion = (uint16_t*)calloc(NET_GUEST_TILES, sizeof(uint16_t));
        p->waiting = (uint8_t*)calloc(NET_GUEST_TILES, 1);
        // Set in the same locked block that freed the old pixels, so a reader holding the lock
        // does not meet a pointer to freed memory.
        s->pictureView = {&s->lock, p->rgba, 0, 0, 0, 0};
        s->input = {};
        s->input.lock = &s->lock;
        s->input.state = NET_STATE_JOINING;
        s->input.send = inputSend;
        s->input.user = s;
    }
    // A failed allocation is only noted here and reported once the locks are released. Buffers
    // that were obtained stay with the session and are freed by the next start.
    bool memory = s->picture.index && s->picture.rgba && s->picture.tileVersion && s->picture.waiting;
    {
        std::lock_guard<std::mutex> hold(s->sound.lock);
        free(s->sound.ring);
        s->sound.ring = (int16_t*)calloc((size_t)NET_SOUND_RING_FRAMES * 2, sizeof(int16_t));
        s->sound.readPos = s->sound.writeEnd = 0;
        s->sound.started = s->sound.playing = 0;
        s->sound.target = NET_SOUND_TARGET_START;
        s->sound.targetNs = clockNowNs();
        s->sound.drySpells = s->sound.lateBlocks = 0;
        s->sound.lastBlockNs = s->sound.longestGapNs = 0;
        s->sound.blocks = 0;
        memory = memory && s->sound.ring;
    }
    s->receivedCount = 0;
    if (!memory) return fail("out of memory");
    if (!hostKeyHex || !hostKeyHex[0]) return fail("the host did not publish a join key");
    if (!hexKey(hostKeyHex, s->hostPublicKey)) return fail("the host public key is not valid");
    uint8_t ticketBytes[16];
    if (!randomFill(ticketBytes, sizeof ticketBytes)) return fail("no secure random numbers are available");
    {
        static const char digits[] = "0123456789abcdef";
        std::lock_guard<std::mutex> hold(s->lock);
        for (int i = 0; i < 16; i++) {
            // Each byte becomes two hex digits, high half first: 0x3f gives "3f". The 16 bytes
            // fill 32 characters, and ticketKnown is set only when the text is complete.
            s->ticket[2 * i] = digits[ticketBytes[i] >> 4];
            s->ticket[2 * i + 1] = digits[ticketBytes[i] & 15];
        }
        s->ticket[32] = 0;
        s->ticketKnown = 1;
    }
    if (!netKeyPairMake(s->secretKey, s->publicKey)) return fail("the session keys could not be made");
    int fd = netSocketOpen(s, 0);
    if (fd < 0) {
        char text[NET_ERROR_TEXT];
        snprintf(text, sizeof text, "no UDP socket: %s", strerror(errno));
        return fail(text);
    }
    s->socket = fd;
    // The session, the host peer and STUN share one socket, so the public address STUN learns
    // belongs to the port the join uses. It is also why the receive loops must sort out STUN
    // answers.
    s->hostPeer.socket = fd;
    s->stun = {};
    s->stun.socket = fd;
    s->stun.port = s->port;
    s->stun.stop = &s->stop;
    s->stun.lock = &s->lock;
    // Stored before the thread exists; afterwards it could overwrite a state the thread had
    // already set.
    s->state.store(NET_STATE_JOINING);
    stunResolveStart();
    try {
        s->thread = std::thread(netGuestThread, s);
    } catch (...) {
        close(fd);
        // No thread owns the socket now, so it is closed here and both copies are set to -1, which
        // keeps a later clean-up from closing a reused number.
        s->socket = s->hostPeer.socket = -1;
        return fail("the network thread could not start");
    }
    s->threadStarted = 1;
    return true;
}
