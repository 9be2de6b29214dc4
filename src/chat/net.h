#pragma once
// The peer-to-peer chat protocol: the sealed datagram, the conversation key,
// conversations (ChatPeer) with their replay windows and rate limit, the
// per-source budget, and the senders of messages and acknowledgements. Main
// thread only.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "net/stun.h"

constexpr int CHAT_PORT = 47830;
constexpr int CHAT_PEERS_MAX = 64;
constexpr int CHAT_KEYS_MAX = 512;
constexpr int CHAT_TEXT_MAX = 500;
constexpr int CHAT_PENDING_MAX = 16;
constexpr int CHAT_LINES_MAX = 400;
constexpr int CHAT_LINES_FIRST = 32;        // first capacity of a line array
constexpr int CHAT_RATE_MAX = 20;           // accepted messages per window
constexpr uint64_t CHAT_RATE_WINDOW_NS = 9999999999ull;  // a window lasts up to this long
constexpr int CHAT_NAME_MAX = 96;
constexpr int CHAT_AVATAR_MAX = 512;
constexpr int CHAT_ADDRESSES_MAX = 256;
constexpr size_t CHAT_KEY = 32;
constexpr size_t CHAT_LABEL = 12;
// Datagrams from one host that may reach the cryptography per window,
// whatever they claim to be; enough for a few peers behind one NAT
// resending everything they have pending.
constexpr int CHAT_SOURCES_MAX = 32;
constexpr int32_t CHAT_SOURCE_BUDGET = 64;
constexpr uint64_t CHAT_SOURCE_WINDOW_NS = 1000000000ull;
constexpr int CHAT_LIST_TARGETS_MAX = 32;  // a 256-byte list holds fewer entries

// Datagram layout (little-endian).
constexpr size_t CHAT_HEADER = 58;          // up to the ciphertext; sealed as associated data
constexpr size_t CHAT_OVERHEAD = 74;        // header and tag
constexpr size_t CHAT_DATAGRAM_MAX = 1200;  // longer datagrams are ignored
constexpr size_t CHAT_MESSAGE_MIN = 75;
constexpr size_t CHAT_MESSAGE_MAX = 574;
constexpr size_t CHAT_ACK_SIZE = 82;
constexpr size_t CHAT_PUNCH_SIZE = 8;
constexpr uint8_t CHAT_VERSION = 3;         // 3: header sealed, user ids in the key
constexpr uint8_t CHAT_KIND_MESSAGE = 1;
constexpr uint8_t CHAT_KIND_ACK = 2;

// ChatStatus values.
constexpr int32_t CHAT_STATUS_NONE = 0;
constexpr int32_t CHAT_STATUS_NEVER_REACHED = 1;
constexpr int32_t CHAT_STATUS_NOT_DELIVERED = 2;
constexpr int32_t CHAT_STATUS_TOO_MANY = 3;
constexpr int32_t CHAT_STATUS_NO_SOCKET = 4;
constexpr int32_t CHAT_STATUS_NO_KEYS = 5;
constexpr int32_t CHAT_STATUS_FULL = 6;

// ChatLine states.
constexpr int32_t CHAT_LINE_RECEIVED = 0;
constexpr int32_t CHAT_LINE_SENDING = 1;
constexpr int32_t CHAT_LINE_DELIVERED = 2;
constexpr int32_t CHAT_LINE_FAILED = 3;

// One history line of a conversation (memory only).
struct ChatLine {
    int32_t own;
    int32_t state;
    uint64_t counter;
    uint64_t time;      // clockNowNs when stored
    int64_t wallTime;   // time()
    int32_t day;        // year * 1000 + day of the year, local time; 0 unknown
    float wrapWidth[2];  // layout cache of the chat window
    float height[2];
    int32_t layoutNext;
    char text[CHAT_TEXT_MAX + 1];
};

// An own message that waits for its acknowledgement.
struct ChatPending {
    uint64_t counter;
    int32_t tries;
    uint64_t firstSendNs;
    uint64_t nextTryNs;
    char text[CHAT_TEXT_MAX + 1];
};

// One online user that can chat, rebuilt every pass from the presence list.
struct ChatKeyEntry {
    int32_t userId;
    uint8_t publicKey[CHAT_KEY];
    char name[CHAT_NAME_MAX];
    char avatar[CHAT_AVATAR_MAX];
    char addresses[CHAT_ADDRESSES_MAX];
};

// One conversation.
struct ChatPeer {
    int32_t userId;
    int32_t online;
    char name[CHAT_NAME_MAX];
    char avatar[CHAT_AVATAR_MAX];
    uint8_t publicKey[CHAT_KEY];
    int32_t keyKnown;
    char addresses[CHAT_ADDRESSES_MAX];
    sockaddr_in lastHeardAddress;
    int32_t direct;           // send to lastHeardAddress
    uint64_t lastSent;        // counter of the newest own message
    uint64_t ackCounter;      // counter of the newest acknowledgement sent
    uint64_t highestAcked;
    uint64_t highestReceived;
    uint64_t replayBitmap;    // bit i: highestReceived - i was accepted
    uint64_t ackHighestReceived;  // the same for the peer's acknowledgement counters
    uint64_t ackReplayBitmap;
    uint64_t lastHeardNs;     // 0 when the direct address was given up
    uint64_t rateStartNs;
    int32_t rateCount;
    int32_t sendStatus;
    ChatLine* lines;          // malloc'd, at most CHAT_LINES_MAX
    int32_t lineCount;
    int32_t lineCapacity;
    ChatPending* pending;     // malloc'd, at most CHAT_PENDING_MAX
    int32_t pendingCount;
    int32_t pendingCapacity;
    int32_t unread;
    int32_t tabOpen;
};

// What one source host has spent of its budget in the current window.
struct ChatSource {
    uint32_t host;     // network order
    uint64_t startNs;  // 0: free
    int32_t count;
};

// The chat record: one per process in the launcher (the pump's), any number
// in tests.
struct ChatState {
    int socket;   // -1 when not open
    int port;
    int32_t ownUserId;
    uint8_t ownPublic[CHAT_KEY];
    uint8_t ownSecret[CHAT_KEY];  // secret: wiped by chatStateWipe, never logged
    char ownKeyText[2 * CHAT_KEY + 1];
    char addresses[CHAT_ADDRESSES_MAX];
    ChatPeer peers[CHAT_PEERS_MAX];
    int32_t peerCount;
    ChatKeyEntry keys[CHAT_KEYS_MAX];
    int32_t keyCount;
    uint64_t lastPunchNs;
    ChatSource sources[CHAT_SOURCES_MAX];
    StunState stun;
    uint8_t stunTransaction[STUN_TRANSACTION];
    uint64_t lastStunSendNs;
    int32_t stunSent;
    int32_t publicFound;
    int32_t stunWarned;
    int32_t status;
};

// The conversation key with a peer, bound to both public keys and both user
// ids (the own id is chat->ownUserId); 32 zero bytes when the agreement is
// all zero (then nothing is sent to that peer).
void chatKeyDerive(const ChatState* chat, const uint8_t peerPublic[CHAT_KEY], int32_t peerUserId,
                   uint8_t out[CHAT_KEY]);
// The chat nonce: direction from the two ids, counter space from ack.
void chatNonce(int32_t sender, int32_t recipient, int ack, uint64_t counter, uint8_t out[12]);

// Seals one datagram from the own user to a recipient: header, then the n
// plaintext bytes sealed with the header as associated data. Returns its
// length (74 + n), or 0 when there is no key (out is then undefined).
size_t chatDatagramMake(const ChatState* chat, int32_t recipientId, const uint8_t recipientPublic[CHAT_KEY],
                        uint8_t kind, uint64_t counter, const uint8_t* plain, size_t n, uint8_t* out);


// Sends one message datagram for a pending message (direct address, else
// every listed address).
void chatPacketSend(ChatState* chat, ChatPeer* peer, const ChatPending* pending);
// Sends one acknowledgement of counter to the address.
void chatAckSend(ChatState* chat, ChatPeer* peer, uint64_t counter, const sockaddr_in* address);
// Finds or creates the conversation with a user; null when 64 exist.
ChatPeer* chatPeerGet(ChatState* chat, int32_t userId, const char* name, const char* avatar);
// The key table entry of a user, or null.
const ChatKeyEntry* chatKeyFind(const ChatState* chat, int32_t userId);
// Handles one received datagram that was not STUN. 1 when it changed what
// the views show (a message was stored, or an own line became delivered).
int chatDatagramRead(ChatState* chat, const uint8_t* data, size_t length, const sockaddr_in* source);

// Appends a history line (the oldest goes at 400); null when no memory.
ChatLine* chatLineAdd(ChatPeer* peer, int own, const char* text, uint64_t counter, int state);
// Test seam: the next count growths of a line array fail as if memory ran out.
void chatTestFailGrowths(int count);
// Removes control bytes from a name that came from the service or another
// launcher, before it is shown or logged.
void chatTextClean(char* text);
// Frees a conversation's lines and pending messages.
void chatPeerFree(ChatPeer* peer);
// Wipes the own secret key (and the public key with it).
void chatStateWipe(ChatState* chat);
