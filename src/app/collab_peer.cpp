/*
 * Turns application payloads into sealed messages for room members and turns received ones back.
 * Sending compresses a payload or splits it into chunks, adds the peer header, then seals it
 * separately for each recipient with a pairwise key and a rising counter. Receiving goes the other
 * way: collabTransOnData opens the seal and checks the counter, messageReceive checks the header
 * and decompresses, and chunkReceive reassembles before the application's callback runs. All of
 * this shares g_peer and its scratch buffers without a lock, so calls must not overlap. The queue
 * at the end is separate, passing byte blocks between one producer and one consumer.
 */
#include "app/collab_peer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <lz4.h>
#include <sodium.h>
#include <time.h>

#include "app/collab_payload.h"
#include "core/log.h"

// Leads the payload of a chunk, which is how chunkReceive tells it from a whole payload.
static const uint8_t kChunkMagic[4] = {0x31, 0x43, 0x52, 0x46};
constexpr int kKeyCache = 32;
// Room for the largest message with its seal; anything longer is refused on arrival, before it is
// opened into a buffer of this size.
constexpr int kSealedMax = COLLAB_MESSAGE_MAX + (int)COLLAB_SEAL_OVERHEAD;
// Senders whose newest counter is remembered; more than the members a room
// holds, so a full room never pushes one out.
constexpr int kCountersMax = 2 * COLLAB_MEMBERS_MAX;
constexpr size_t kCounterNameMax = 256;  // the whole name the transport gives, as the seal binds it

struct CollabMember {
    char name[COLLAB_NAME_MAX];
    char label[COLLAB_NAME_MAX];
};

// One unfinished transfer. A slot is taken when sender is not empty, and its buffer is allocated
// only once a first chunk has passed the checks. Slots are released by zeroing them, so seen and
// received start clean for the next transfer.
struct CollabChunkSlot {
    char sender[COLLAB_NAME_MAX];
    int32_t transferId;
    int32_t chunkCount;
    int32_t received;   // distinct chunks
    int32_t totalSize;
    uint8_t* buffer;    // calloc'd, totalSize bytes; null when the slot is empty
    uint8_t seen[(COLLAB_CHUNKS_MAX + 7) / 8];
};

// A derived key, filed under the peer's public key and not its name, so a member whose public key
// changes does not get the old result.
struct CollabPairKey {
    uint8_t peerPublic[COLLAB_KEY];
    uint8_t key[COLLAB_KEY];
    int valid;
};

// The newest counter opened from one sender.
struct CollabSenderCounter {
    char name[kCounterNameMax];
    uint64_t counter;
    uint64_t used;  // when it last moved, in counters taken; the least is forgotten first
};

struct CollabPeer {
    int32_t joined;
    int versionWarned;
    int authWarned;  // a refused message was logged since the last member list
    int keyWarned;   // a member without a key was logged since the last member list
    int replayWarned;  // a message that was not newer was logged since the last member list
    char self[COLLAB_NAME_MAX];
    CollabMember members[COLLAB_MEMBERS_MAX];
    int memberCount;
    CollabChunkSlot slots[COLLAB_CHUNK_SLOTS];
    // Equals the sum of totalSize over the slots that have a buffer. Code that attaches or
    // detaches a buffer must adjust it in the same step, or the limit in chunkReceive drifts.
    int64_t reassemblyBytes;  // held by all slots
    uint32_t transferCounter;
    int hasSecret;
    uint8_t secret[COLLAB_KEY];
    uint8_t ownPublic[COLLAB_KEY];
    CollabPairKey keys[kKeyCache];
    int nextKey;
    // Kept across leaving and joining again: a relay may hand back any
    // message it has seen.
    uint64_t sendCounter;
    CollabSenderCounter counters[kCountersMax];
    uint64_t countersUsed;
    uint64_t forgottenCounter;  // the highest counter of a sender pushed out of the list
    CollabPeerCallbacks app;
    // The next buffers are scratch space reused by later messages. A pointer into opened or
    // decompressed that reaches the application is good only during the callback.
    uint8_t compressed[4 + COLLAB_COMPRESS_MAX];
    uint8_t decompressed[COLLAB_DECOMPRESS_MAX];
    uint8_t message[COLLAB_MESSAGE_MAX];   // one outgoing message before sealing
    uint8_t sealed[kSealedMax];
    uint8_t opened[kSealedMax];
};

// A ring in which head is the next slot to fill and tail the next to read. Equal indices mean
// empty, so one slot stays unused to tell full from empty.
struct CollabQueue {
    uint8_t slots[COLLAB_QUEUE_SLOTS][COLLAB_QUEUE_BYTES];
    int32_t lengths[COLLAB_QUEUE_SLOTS];
    std::atomic<uint32_t> head;  // written by the producer
    std::atomic<uint32_t> tail;  // written by the consumer
};

static CollabPeer g_peer;
static CollabQueue g_queue;

static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// out must hold COLLAB_NAME_MAX bytes. A longer name is cut to leave room for the terminator, and
// null becomes an empty name.
static void copyName(char* out, const char* name) {
    size_t n = name ? strnlen(name, COLLAB_NAME_MAX - 1) : 0;
    if (n) memcpy(out, name, n);
    out[n] = 0;
}

// A hash that wraps at 32 bits: "a" gives 5381 * 33 + 97 = 177670. It goes into the header, but
// messageReceive does not use it to identify anyone; that rests on the transport's sender name and
// the seal.
static uint32_t senderId(const char* name) {
    uint32_t h = 5381;
    for (const unsigned char* c = (const unsigned char*)name; *c; c++) h = h * 33 + *c;
    return h;
}

static void slotEmpty(CollabChunkSlot* slot) {
    // Only a slot with a buffer was counted, so only such a slot is taken off the total. This must
    // come before the memset that loses totalSize.
    if (slot->buffer) g_peer.reassemblyBytes -= slot->totalSize;
    free(slot->buffer);
    memset(slot, 0, sizeof *slot);
}

static void slotsFree() {
    for (CollabChunkSlot& slot : g_peer.slots) slotEmpty(&slot);
}

static void keysWipe() {
    // The cached keys are derived from the secret, so they go with it; otherwise a new secret
    // would be used with old pair keys. sodium_memzero is used because a plain memset may be
    // optimized away.
    sodium_memzero(g_peer.keys, sizeof g_peer.keys);
    sodium_memzero(g_peer.secret, sizeof g_peer.secret);
    g_peer.hasSecret = 0;
}

// The key shared with name's holder; false when the application knows no
// key for the name or the key is unusable.
static bool pairKeyFor(const char* name, uint8_t key[COLLAB_KEY]) {
    if (!g_peer.hasSecret || !g_peer.app.memberKey) return false;
    uint8_t peerPublic[COLLAB_KEY];
    // The application is asked on each call and only the derivation is cached, so a key it
    // withdraws or replaces takes effect with the next message.
    if (!g_peer.app.memberKey(name, peerPublic, g_peer.app.user)) return false;
    for (CollabPairKey& cached : g_peer.keys) {
        if (cached.valid && memcmp(cached.peerPublic, peerPublic, COLLAB_KEY) == 0) {
            memcpy(key, cached.key, COLLAB_KEY);
            return true;
        }
    }
    if (!collabPairKey(g_peer.secret, g_peer.ownPublic, peerPublic, key)) return false;
    // Rows are replaced in turn: after 32 derived keys the next one overwrites row 0. An
    // overwritten key is simply derived again when needed.
    CollabPairKey* slot = &g_peer.keys[g_peer.nextKey];
    g_peer.nextKey = (g_peer.nextKey + 1) % kKeyCache;
    memcpy(slot->peerPublic, peerPublic, COLLAB_KEY);
    memcpy(slot->key, key, COLLAB_KEY);
    slot->valid = 1;
    return true;
}

// joined alone is not enough, since it stays set if the transport closes by itself.
static bool ready() { return g_peer.joined && collabTransIsOpen(); }

// The counter for the next sealed message. It starts from the wall clock in
// nanoseconds, so a restarted program goes on above what it sent before.
static uint64_t nextSendCounter() {
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t wall = (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
    // Strictly rising even when the clock stands still or is set back: after 1000, a clock at 900
    // gives 1001 and a clock at 1500 gives 1500.
    g_peer.sendCounter = wall > g_peer.sendCounter ? wall : g_peer.sendCounter + 1;
    return g_peer.sendCounter;
}

// True when counter is newer than anything opened from sender, and then
// remembered as its newest. A sender pushed out of the full list leaves its
// counter as the floor for every sender not in the list.
static bool counterIsNew(const char* sender, uint64_t counter) {
    size_t length = strlen(sender);
    // Too long a name is refused, not cut, because two names that are cut alike would share one
    // counter.
    if (length >= kCounterNameMax) return false;
    CollabSenderCounter* entry = nullptr;
    CollabSenderCounter* oldest = nullptr;  // an empty row, else the one unused longest
    for (CollabSenderCounter& c : g_peer.counters) {
        if (c.name[0] && strcmp(c.name, sender) == 0) {
            entry = &c;
            break;
        }
        // The first empty row wins and is kept; without one, the row with the smallest used value
        // is chosen. A match found later in the list makes this choice irrelevant.
        if (!oldest || (oldest->name[0] && (!c.name[0] || c.used < oldest->used))) oldest = &c;
    }
    uint64_t newest = entry ? entry->counter : g_peer.forgottenCounter;
    // Equal counts as old: with 100 as the newest, 100 is refused and 101 accepted. Nothing is
    // changed on refusal.
    if (counter <= newest) return false;
    if (!entry) {
        entry = oldest;
        // The floor only rises. Pushing out a sender at 700 with the floor at 500 makes it 700, so
        // a message numbered 650 from an unlisted sender is refused afterwards.
        if (entry->name[0] && entry->counter > g_peer.forgottenCounter) g_peer.forgottenCounter = entry->counter;
        memcpy(entry->name, sender, length + 1);
    }
    entry->counter = counter;
    entry->used = ++g_peer.countersUsed;
    return true;
}

// Returns 1 when there is no key for the recipient, -1 when sealing fails, and otherwise what the
// transport returns. The separate 1 lets a broadcast pass over a member without a key, while
// sendMessage reports it as a failure for a single target.
static int sealAndSend(const uint8_t* message, int length, const char* recipient) {
    uint8_t key[COLLAB_KEY];
    if (!pairKeyFor(recipient, key)) {
        if (!g_peer.keyWarned)
            LOGF(LOG_WARN, "collab: no key for %s, nothing sent to it", recipient);
        g_peer.keyWarned = 1;
        return 1;
    }
    bool sealed =
        collabSeal(key, g_peer.self, recipient, nextSendCounter(), message, (size_t)length, g_peer.sealed);
    sodium_memzero(key, sizeof key);
    if (!sealed) return -1;
    return collabTransSend(g_peer.sealed, length + (int)COLLAB_SEAL_OVERHEAD, recipient);
}

// The message sealed for target, or for every member: 0, or -1 when a send
// failed or the connection went.
static int sendMessage(const uint8_t* message, int length, const char* target) {
    if (target && target[0]) return sealAndSend(message, length, target) == 0 ? 0 : -1;
    // A callback may change the list while sending; the names are copied.
    char names[COLLAB_MEMBERS_MAX][COLLAB_NAME_MAX];
    int count = g_peer.memberCount;
    for (int i = 0; i < count; i++) memcpy(names[i], g_peer.members[i].name, COLLAB_NAME_MAX);
    for (int i = 0; i < count; i++) {
        if (sealAndSend(message, length, names[i]) < 0) return -1;
        // The send may have closed the connection, in which case the remaining names are
        // pointless. With no members at all the loop is skipped and the result is 0.
        if (!ready()) return -1;
    }
    return 0;
}

int collabPeerSendPlain(const uint8_t* payload, int32_t length, const char* target) {
    if (!ready()) return -1;
    if (length < 0 || (length > 0 && !payload)) return -1;
    uint32_t id = senderId(g_peer.self);
    uint8_t* m = g_peer.message;
    if (length <= COLLAB_PLAIN_MAX) {
        collabHeaderWrite(m, 0, COLLAB_FLAG_PEER, 0, id, (uint16_t)length);
        if (length) memcpy(m + COLLAB_PEER_HEADER, payload, (size_t)length);
        return sendMessage(m, length + COLLAB_PEER_HEADER, target);
    }
    // Receivers refuse more than this, so it is not sent at all.
    if (length > COLLAB_REASSEMBLY_SENDER_MAX) {
        LOGF(LOG_ERROR, "collab: payload of %d bytes is over the limit of %d", length, COLLAB_REASSEMBLY_SENDER_MAX);
        return -1;
    }
    // One id for the whole transfer, shared by its chunks and its recipients; the receiver uses it
    // to notice that a new transfer has begun.
    uint32_t transfer = ++g_peer.transferCounter;
    // Rounds up, so a payload one byte longer than two full chunks needs 3. The last chunk carries
    // the remainder.
    uint32_t count = (uint32_t)((length + COLLAB_CHUNK_DATA - 1) / COLLAB_CHUNK_DATA);
    for (uint32_t i = 0; i < count; i++) {
        if (!ready()) return -1;
        int32_t offset = (int32_t)i * COLLAB_CHUNK_DATA;
        int32_t n = length - offset < COLLAB_CHUNK_DATA ? length - offset : COLLAB_CHUNK_DATA;
        // The header's length covers the chunk header as well as the data, since to the receiver
        // both are payload.
        collabHeaderWrite(m, 0, COLLAB_FLAG_PEER, 0, id, (uint16_t)(n + COLLAB_CHUNK_HEADER));
        uint8_t* c = m + COLLAB_PEER_HEADER;
        memcpy(c, kChunkMagic, 4);
        put32(c + 4, transfer);
        put32(c + 8, i);
        put32(c + 12, count);
        put32(c + 16, (uint32_t)length);
        memcpy(c + COLLAB_CHUNK_HEADER, payload + offset, (size_t)n);
        // Chunk i goes to all recipients before chunk i + 1. A failure midway ends the transfer
        // and leaves receivers with a partial one, which they drop when another transfer or a
        // departure replaces it.
        if (sendMessage(m, COLLAB_PEER_HEADER + COLLAB_CHUNK_HEADER + n, target) != 0) return -1;
    }
    return 0;
}

int collabPeerSend(const uint8_t* payload, int32_t length, const char* target) {
    if (!ready()) return -1;
    int32_t bound = collabLz4Bound(length);
    // The worst case must fit the scratch buffer. A length that is negative or too large for LZ4
    // gives a bound of 0 and takes the plain path, which does its own checks.
    if (length >= 0 && payload && bound >= 1 && bound <= COLLAB_COMPRESS_MAX) {
        int32_t capacity = COLLAB_COMPRESS_MAX;
        // The 4 bytes for the raw length count too, because the header stores the payload length
        // in 16 bits. Compressed output that is too large is not an error: the original is sent
        // plain, in chunks if needed.
        if (collabLz4Compress(payload, length, g_peer.compressed + 4, &capacity) == 0 && capacity + 4 <= 65535) {
            uint8_t* m = g_peer.message;
            collabHeaderWrite(m, 0, COLLAB_FLAG_PEER | COLLAB_FLAG_LZ4, 0, senderId(g_peer.self),
                              (uint16_t)(capacity + 4));
            // The receiver needs the raw length as its output limit before it can decompress.
            put32(m + COLLAB_PEER_HEADER, (uint32_t)length);
            memcpy(m + COLLAB_PEER_HEADER + 4, g_peer.compressed + 4, (size_t)capacity);
            return sendMessage(m, COLLAB_PEER_HEADER + 4 + capacity, target);
        }
    }
    return collabPeerSendPlain(payload, length, target);
}

static void deliver(const char* sender, const uint8_t* payload, int32_t length) {
    if (g_peer.app.data) g_peer.app.data(sender, payload, length, g_peer.app.user);
}

static void chunkReceive(const char* sender, const uint8_t* payload, int32_t length) {
    // Without the marker, or too short to hold a chunk header, this is a complete payload and goes
    // straight to the application.
    if (length < COLLAB_CHUNK_HEADER || memcmp(payload, kChunkMagic, 4) != 0) {
        deliver(sender, payload, length);
        return;
    }
    int32_t transfer = (int32_t)get32(payload + 4);
    int32_t index = (int32_t)get32(payload + 8);
    int32_t count = (int32_t)get32(payload + 12);
    int32_t total = (int32_t)get32(payload + 16);
    // Numbers that cannot describe a chunk mean the bytes are treated as an ordinary payload,
    // whereas the later checks drop the message.
    if (count <= 0 || index < 0 || index >= count || total < 1 || total > COLLAB_CHUNK_TOTAL_MAX) {
        deliver(sender, payload, length);
        return;
    }
    // A chunk whose header does not add up is dropped whole: the count
    // must be what the total needs and each chunk must carry its share.
    if (count != (int32_t)(((int64_t)total + COLLAB_CHUNK_DATA - 1) / COLLAB_CHUNK_DATA)) return;
    // In 64 bits, so the product cannot overflow. With a total of two full chunks plus 5 bytes,
    // indexes 0 and 1 must carry a full chunk and index 2 exactly 5 bytes, which also keeps the
    // copy below inside the buffer.
    int64_t offset = (int64_t)index * COLLAB_CHUNK_DATA;
    int64_t share = total - offset < COLLAB_CHUNK_DATA ? total - offset : COLLAB_CHUNK_DATA;
    if (length - COLLAB_CHUNK_HEADER != share) return;
    if (total > COLLAB_REASSEMBLY_SENDER_MAX) {
        // Logged for the first chunk only, so one refused transfer does not fill the log.
        if (index == 0)
            LOGF(LOG_WARN, "collab: a transfer of %d bytes from %s refused (limit %d)", total, sender,
                 COLLAB_REASSEMBLY_SENDER_MAX);
        return;
    }

    CollabChunkSlot* slot = nullptr;
    for (CollabChunkSlot& s : g_peer.slots)
        if (s.sender[0] && strcmp(s.sender, sender) == 0) slot = &s;
    if (!slot) {
        for (CollabChunkSlot& s : g_peer.slots) {
            if (!s.sender[0]) {
                slot = &s;
                break;
            }
        }
        if (!slot) {
            // With every slot taken, slot 0 is given up along with its unfinished transfer.
            slot = &g_peer.slots[0];
            slotEmpty(slot);
        }
        copyName(slot->sender, sender);
    }
    // A different id, count or total means the sender has moved on, so the partial data is
    // dropped. slotEmpty clears the name too, hence the copy that is put back to keep the slot
    // claimed.
    if (slot->buffer && (slot->transferId != transfer || slot->chunkCount != count || slot->totalSize != total)) {
        char name[COLLAB_NAME_MAX];
        memcpy(name, slot->sender, sizeof name);
        slotEmpty(slot);
        memcpy(slot->sender, name, sizeof name);
    }
    if (!slot->buffer) {
        // Limits the memory held by all senders together. On refusal the slot is released, so it
        // does not stay claimed with nothing in it.
        if (g_peer.reassemblyBytes + total > COLLAB_REASSEMBLY_TOTAL_MAX) {
            LOGF(LOG_WARN, "collab: a transfer of %d bytes from %s refused, %lld bytes are being reassembled", total,
                 sender, (long long)g_peer.reassemblyBytes);
            slotEmpty(slot);
            return;
        }
        slot->buffer = (uint8_t*)calloc(1, (size_t)total);
        if (!slot->buffer) {
            slotEmpty(slot);
            return;
        }
        g_peer.reassemblyBytes += total;
        slot->transferId = transfer;
        slot->chunkCount = count;
        slot->totalSize = total;
        slot->received = 0;
    }
    // One bit for each chunk: index 10 is bit 2 of byte 1. Counting only newly set bits means that
    // received reaching chunkCount proves the buffer has no gaps, in whatever order the chunks
    // came.
    uint8_t bit = (uint8_t)(1u << (index & 7));
    if (slot->seen[index >> 3] & bit) return;  // a repeated chunk fills nothing new
    slot->seen[index >> 3] |= bit;
    memcpy(slot->buffer + offset, payload + COLLAB_CHUNK_HEADER, (size_t)share);
    slot->received++;
    if (slot->received < slot->chunkCount) return;
    // The slot is emptied before the application sees the bytes; the buffer
    // is taken out first so a callback that sends cannot free it under us.
    uint8_t* buffer = slot->buffer;
    // With the buffer detached, slotEmpty would no longer take it off the total, so that is done
    // by hand here.
    slot->buffer = nullptr;
    g_peer.reassemblyBytes -= total;
    memset(slot, 0, sizeof *slot);
    deliver(sender, buffer, total);
    free(buffer);
}

static void messageReceive(const char* sender, const uint8_t* message, int32_t length) {
    if (length < COLLAB_PEER_HEADER) return;
    unsigned version = message[0] >> 4;
    if (version != COLLAB_HEADER_VERSION) {
        if (!g_peer.versionWarned) {
            LOGF(LOG_WARN, "collab: peer sent protocol version %u, this build speaks version 2", version);
            g_peer.versionWarned = 1;
        }
        return;
    }
    int32_t payloadLength = message[2] | (message[3] << 8);
    // The stated length must fit in what arrived; bytes beyond it are ignored.
    if (length < payloadLength + COLLAB_PEER_HEADER) return;
    const uint8_t* payload = message + COLLAB_PEER_HEADER;
    if (!(message[1] & COLLAB_FLAG_LZ4)) {
        chunkReceive(sender, payload, payloadLength);
        return;
    }
    if (payloadLength < 4) return;
    uint32_t raw = get32(payload);
    // Compared as unsigned, so a huge value cannot turn negative in the cast below and slip under
    // the limit.
    if (raw > (uint32_t)COLLAB_DECOMPRESS_MAX) return;
    int32_t capacity = (int32_t)raw;
    if (collabLz4Decompress(payload + 4, payloadLength - 4, g_peer.decompressed, &capacity) != 0) return;
    // capacity now holds the size actually produced, and that is passed on, not the size the
    // sender stated.
    chunkReceive(sender, g_peer.decompressed, capacity);
}

void collabTransOnData(const char* sender, const uint8_t* message, int32_t length) {
    // The lower limit asks for at least one byte of content beyond the seal; the upper one matches
    // the size of opened.
    if (!sender || !message || length < (int32_t)COLLAB_SEAL_OVERHEAD + 1 || length > kSealedMax) return;
    uint8_t key[COLLAB_KEY];
    size_t opened = 0;
    uint64_t counter = 0;
    bool ok = pairKeyFor(sender, key) &&
              collabOpen(key, sender, g_peer.self, message, (size_t)length, g_peer.opened, &opened, &counter);
    sodium_memzero(key, sizeof key);
    if (!ok) {
        if (!g_peer.authWarned) {
            LOGF(LOG_WARN, "collab: a message said to be from %s did not pass its check and was dropped", sender);
            g_peer.authWarned = 1;
        }
        return;
    }
    // Comes after the seal has been checked, so a message that fails to open cannot move a
    // sender's counter forward and block the genuine ones.
    if (!counterIsNew(sender, counter)) {
        if (!g_peer.replayWarned) {
            LOGF(LOG_WARN, "collab: a message from %s was not newer than one already had and was dropped", sender);
            g_peer.replayWarned = 1;
        }
        return;
    }
    messageReceive(sender, g_peer.opened, (int32_t)opened);
}

static int memberFind(const char* name) {
    for (int i = 0; i < g_peer.memberCount; i++)
        if (strcmp(g_peer.members[i].name, name) == 0) return i;
    return -1;
}

// Completes a join: sending is refused until this has run. Resetting the flags allows one warning
// of each kind again for the new member list.
static void onMembersDone() {
    g_peer.joined = 1;
    g_peer.versionWarned = 0;
    g_peer.authWarned = 0;
    g_peer.keyWarned = 0;
    g_peer.replayWarned = 0;
    if (g_peer.app.joined) g_peer.app.joined(g_peer.app.user);
}

static void onMemberJoined(const char* name) {
    char cut[COLLAB_NAME_MAX];
    copyName(cut, name);
    // Both names were cut by copyName, so they compare alike. The user's own entry is neither
    // listed nor reported.
    if (strcmp(cut, g_peer.self) == 0) return;
    // A repeated name is not added twice, and a full list takes no more, but the application is
    // told in both cases, with the uncut name.
    if (memberFind(cut) < 0 && g_peer.memberCount < COLLAB_MEMBERS_MAX) {
        CollabMember* m = &g_peer.members[g_peer.memberCount++];
        memcpy(m->name, cut, sizeof cut);
        m->label[0] = 0;
    }
    if (g_peer.app.memberJoined) g_peer.app.memberJoined(name, g_peer.app.user);
}

static void onMemberLeft(const char* name) {
    char cut[COLLAB_NAME_MAX];
    copyName(cut, name);
    int at = memberFind(cut);
    if (at >= 0) {
        // Closes the gap and keeps the order: with 5 members and at = 1, three entries move down.
        // Indexes and name pointers handed out earlier may then refer to someone else.
        memmove(&g_peer.members[at], &g_peer.members[at + 1],
                sizeof(CollabMember) * (size_t)(g_peer.memberCount - at - 1));
        g_peer.memberCount--;
    }
    // The rest of this transfer will not arrive, so its memory is returned to the shared limit.
    for (CollabChunkSlot& slot : g_peer.slots)
        if (slot.sender[0] && strcmp(slot.sender, cut) == 0) slotEmpty(&slot);
    if (g_peer.app.memberLeft) g_peer.app.memberLeft(name, g_peer.app.user);
}

static void onError(const char* text) {
    if (g_peer.app.error) g_peer.app.error(text, g_peer.app.user);
}

// Must come before the callbacks and the secret are set, since it erases both. The slots are freed
// first because the memset would lose their buffer pointers.
void collabPeerInit() {
    slotsFree();
    keysWipe();
    memset(&g_peer, 0, sizeof g_peer);
    collabQueueClear();
    collabTransSetCallbacks(onMembersDone, onMemberJoined, onMemberLeft, collabTransOnData, onError);
}

void collabPeerSetCallbacks(const CollabPeerCallbacks* callbacks) {
    if (callbacks) g_peer.app = *callbacks;
    else memset(&g_peer.app, 0, sizeof g_peer.app);
}

int collabPeerSetSecret(const uint8_t secret[COLLAB_KEY]) {
    // Wiping first means a null or unusable secret leaves no secret set at all, not the previous
    // one.
    keysWipe();
    if (!secret || !collabPublicKey(secret, g_peer.ownPublic)) return -1;
    memcpy(g_peer.secret, secret, COLLAB_KEY);
    g_peer.hasSecret = 1;
    return 0;
}

// Ends the session but keeps the secret, the cached keys, the callbacks and the message counters
// for the next join.
static void leaveRoom() {
    collabTransClose();
    g_peer.joined = 0;
    g_peer.memberCount = 0;
    slotsFree();
}

int collabPeerJoin(const char* host, int port, const char* room, const char* user) {
    leaveRoom();
    // The name is set after leaving the old room and before connecting. The cut form is both what
    // the transport announces and what the seals are bound to.
    copyName(g_peer.self, user);
    if (!g_peer.hasSecret) {
        LOGF(LOG_ERROR, "collab: no key pair set, not joining");
        return -1;
    }
    if (collabTransConnect(host, port, room, g_peer.self) != 0) {
        g_peer.joined = 0;
        return -1;
    }
    // Only says that the connection attempt was accepted; joined is set later, by onMembersDone.
    return 0;
}

void collabPeerPoll() { collabTransPoll(); }

int collabPeerIsJoined() { return ready() ? 1 : 0; }

void collabPeerLeave() { leaveRoom(); }

void collabPeerShutdown() {
    // Closes the transport and frees the buffers while g_peer still holds their pointers; the
    // memset afterwards also drops the callbacks, so init and setup are needed before another use.
    leaveRoom();
    keysWipe();
    memset(&g_peer, 0, sizeof g_peer);
}

int collabPeerMemberCount() { return g_peer.memberCount; }

const char* collabPeerMemberName(int index) {
    if (index < 0 || index >= g_peer.memberCount) return nullptr;
    return g_peer.members[index].name;
}

const char* collabPeerMemberLabel(int index) {
    if (index < 0 || index >= g_peer.memberCount) return nullptr;
    const CollabMember* m = &g_peer.members[index];
    return m->label[0] ? m->label : m->name;
}

const char* collabPeerSelfName() { return g_peer.self; }

// For the producer only. Returns -1 for bad arguments and -2 when the ring is full, in which case
// nothing is overwritten.
int collabQueuePush(const uint8_t* bytes, int32_t length) {
    if (length < 0 || length > COLLAB_QUEUE_BYTES || (length > 0 && !bytes)) return -1;
    uint32_t head = g_queue.head.load(std::memory_order_relaxed);
    uint32_t next = (head + 1) % COLLAB_QUEUE_SLOTS;
    // The acquire pairs with the consumer's release, so the slot is reused only after its old
    // bytes have been copied out.
    if (next == g_queue.tail.load(std::memory_order_acquire)) return -2;
    if (length) memcpy(g_queue.slots[head], bytes, (size_t)length);
    g_queue.lengths[head] = length;
    // Moving head last publishes the slot: the release half makes the bytes and length visible to
    // a consumer that sees the new index.
    g_queue.head.exchange(next, std::memory_order_acq_rel);
    return 0;
}

int collabQueuePop(uint8_t* buffer, int32_t* length, int32_t capacity) {
    uint32_t tail = g_queue.tail.load(std::memory_order_relaxed);
    if (tail == g_queue.head.load(std::memory_order_acquire)) return 0;
    int32_t n = g_queue.lengths[tail];
    // The entry stays queued, so the consumer can try again with a larger buffer; until then it
    // blocks the ones behind it.
    if (n > capacity || (n > 0 && !buffer)) return -1;
    if (n) memcpy(buffer, g_queue.slots[tail], (size_t)n);
    if (length) *length = n;
    g_queue.tail.store((tail + 1) % COLLAB_QUEUE_SLOTS, std::memory_order_release);
    return 1;
}

// Resets the two indices separately, so neither the producer nor the consumer may be active
// meanwhile.
void collabQueueClear() {
    g_queue.head.store(0);
    g_queue.tail.store(0);
}

// capacity is the room on entry and the compressed size on success; on failure it is unchanged.
// LZ4 returns 0 when the output does not fit, which counts as failure here.
int collabLz4Compress(const uint8_t* source, int32_t length, uint8_t* destination, int32_t* capacity) {
    if (!source || !destination || !capacity || length < 0 || *capacity < 0) return -1;
    int n = LZ4_compress_default((const char*)source, (char*)destination, length, *capacity);
    if (n <= 0) return -1;
    *capacity = n;
    return 0;
}

int collabLz4Decompress(const uint8_t* source, int32_t length, uint8_t* destination, int32_t* capacity) {
    if (!source || !destination || !capacity || length < 0 || *capacity < 0) return -1;
    int n = LZ4_decompress_safe((const char*)source, (char*)destination, length, *capacity);
    // Unlike compression, a result of 0 is accepted, because an empty payload decompresses to
    // nothing.
    if (n < 0) return -1;
    *capacity = n;
    return 0;
}

// Returns 0 for a length LZ4 cannot take, so callers must test for at least 1 before relying on
// the bound.
int32_t collabLz4Bound(int32_t length) {
    if (length < 0) return 0;
    int bound = LZ4_compressBound(length);
    return bound < 0 ? 0 : bound;
}
