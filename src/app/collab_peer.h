#pragma once
// The collaboration layer an application talks to, on top of the transport:
// the room's member list, a 12-byte peer header in front of every payload,
// LZ4 when the payload fits compressed, chunks for large payloads and their
// reassembly, and a ring queue to hand received messages to another thread.
//
// Every message is sealed end to end for its recipient (collab_seal.h): the
// application gives its own X25519 secret and says, through memberKey, which
// public key belongs to a member name. A message that does not open under the
// named sender's key is dropped, and nothing is sent to a member whose key is
// unknown. A payload without a target goes to each member, sealed for each.
//
// Everything but the queue runs on the thread that polls.
#include <cstddef>
#include <cstdint>

#include "app/collab_seal.h"
#include "app/collab_transport.h"

constexpr int COLLAB_MEMBERS_MAX = 32;
constexpr int COLLAB_CHUNK_SLOTS = 32;
constexpr int COLLAB_PEER_HEADER = 12;
constexpr int COLLAB_CHUNK_HEADER = 20;
constexpr int COLLAB_CHUNK_DATA = 65500;         // data bytes of every chunk but the last
constexpr int COLLAB_PLAIN_MAX = 65520;          // largest payload sent in one piece
constexpr int COLLAB_COMPRESS_MAX = 262140;      // LZ4 bound up to which a payload is compressed
constexpr int COLLAB_DECOMPRESS_MAX = 262144;
constexpr int COLLAB_MESSAGE_MAX = COLLAB_PEER_HEADER + 65535;  // header and a 16-bit payload length
constexpr int32_t COLLAB_CHUNK_TOTAL_MAX = 268435456;           // what a chunk header may claim
// Reassembly memory is the senders' to ask for: bounded per sender (the
// largest chunked payload) and for all senders together.
constexpr int32_t COLLAB_REASSEMBLY_SENDER_MAX = 64 * 1024 * 1024;
constexpr int64_t COLLAB_REASSEMBLY_TOTAL_MAX = 128 * 1024 * 1024;
constexpr int COLLAB_CHUNKS_MAX = (COLLAB_REASSEMBLY_SENDER_MAX + COLLAB_CHUNK_DATA - 1) / COLLAB_CHUNK_DATA;
constexpr uint8_t COLLAB_FLAG_LZ4 = 1;
constexpr uint8_t COLLAB_FLAG_PEER = 2;

constexpr int COLLAB_QUEUE_SLOTS = 32;
constexpr int COLLAB_QUEUE_BYTES = 65536;

struct CollabPeerCallbacks {
    void (*joined)(void* user);
    void (*memberJoined)(const char* name, void* user);
    void (*memberLeft)(const char* name, void* user);
    void (*error)(const char* text, void* user);
    void (*data)(const char* sender, const uint8_t* payload, int32_t length, void* user);
    // The member's public key: 1 when known, 0 when not.
    int (*memberKey)(const char* name, uint8_t publicKey[COLLAB_KEY], void* user);
    void* user;
};

// Zeroes the layer and the queue and takes over the transport's callbacks.
void collabPeerInit();
// Any callback may be null; without memberKey no message is sent or accepted.
void collabPeerSetCallbacks(const CollabPeerCallbacks* callbacks);
// The own X25519 secret (copied). 0, or -1 when it gives no public key.
int collabPeerSetSecret(const uint8_t secret[COLLAB_KEY]);
// Leaves a joined room first. -1 without a secret or when the connection fails.
int collabPeerJoin(const char* host, int port, const char* room, const char* user);
void collabPeerPoll();
int collabPeerIsJoined();
void collabPeerLeave();
// Closes the transport, frees what it holds and wipes the keys.
void collabPeerShutdown();
// One payload to target (null: every member), compressed when it fits.
int collabPeerSend(const uint8_t* payload, int32_t length, const char* target);
// One payload uncompressed, in chunks above 65,520 bytes.
int collabPeerSendPlain(const uint8_t* payload, int32_t length, const char* target);
int collabPeerMemberCount();
const char* collabPeerMemberName(int index);
const char* collabPeerMemberLabel(int index);
const char* collabPeerSelfName();
// The transport's data callback: a sealed message from sender.
void collabTransOnData(const char* sender, const uint8_t* message, int32_t length);

// One producer thread and one consumer thread. Push: 0, -1 (longer than
// 65,536 bytes) or -2 (full; 31 messages wait at most). Pop: 1, 0 (empty)
// or -1 (the waiting message is larger than capacity and stays). Clear only
// while neither side is using it.
int collabQueuePush(const uint8_t* bytes, int32_t length);
int collabQueuePop(uint8_t* buffer, int32_t* length, int32_t capacity);
void collabQueueClear();

// 0 with the produced size in *capacity, or -1.
int collabLz4Compress(const uint8_t* source, int32_t length, uint8_t* destination, int32_t* capacity);
int collabLz4Decompress(const uint8_t* source, int32_t length, uint8_t* destination, int32_t* capacity);
int32_t collabLz4Bound(int32_t length);
