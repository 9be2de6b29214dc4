#pragma once
// The shared-session record: one host and up to three guests over the
// session socket. The main thread fills it when hosting or joining starts;
// the host thread or the guest thread (and the guest's sound thread) run on
// it until the stop. Each field says who writes it when that is not only the
// main thread.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "net/guest_input.h"
#include "net/session_packets.h"
#include "net/stun.h"

struct PlaySession;
struct Speaker;

constexpr int NET_JOIN_TABLE = 8;
constexpr int NET_KICKED_MAX = 16;  // users a hosting has removed, refused for its rest
constexpr int NET_JOIN_NAME = 96;
constexpr int NET_JOIN_ADDRESSES = 256;
constexpr int NET_JOIN_TICKET = 33;       // 32 lower-case hexadecimal digits
constexpr int NET_PUNCH_MAX = 8;
constexpr int NET_SESSION_ADDRESSES = 256;

constexpr int32_t NET_STATE_IDLE = 0;
constexpr int32_t NET_STATE_HOSTING = 1;
constexpr int32_t NET_STATE_HOSTING_GUESTS = 2;
constexpr int32_t NET_STATE_JOINING = 3;
constexpr int32_t NET_STATE_CONNECTED = 4;
constexpr int32_t NET_STATE_FAILED = 5;

constexpr int NET_GUEST_SLOTS = 3;
constexpr int NET_NAME = 96;
constexpr int NET_HOST_NAME = 64;
constexpr int NET_ADDRESS_TEXT = 64;
constexpr int NET_ERROR_TEXT = 240;
constexpr int NET_ADMITTED_MAX = 64;
constexpr int NET_ADMISSIONS = 64;
constexpr int NET_INVITE_LOG = 8;
constexpr int NET_ADDR_LIST_MAX = 8;

// Picture stream: a 720 x 480 frame in 16 x 16 tiles on the host; a guest
// takes pictures up to 1,024 x 768.
constexpr int NET_TILE = 16;
constexpr int NET_PICTURE_WIDTH = 720;
constexpr int NET_PICTURE_HEIGHT = 480;
constexpr int NET_PICTURE_TILES = (NET_PICTURE_WIDTH / NET_TILE) * (NET_PICTURE_HEIGHT / NET_TILE);  // 1,350
constexpr int NET_GUEST_MAX_WIDTH = 1024;
constexpr int NET_GUEST_MAX_HEIGHT = 768;
constexpr int NET_GUEST_TILES = (NET_GUEST_MAX_WIDTH / NET_TILE) * (NET_GUEST_MAX_HEIGHT / NET_TILE);  // 3,072
constexpr int NET_PALETTE_MAX = 256;

// Guest sound ring, in stereo frames.
constexpr int NET_SOUND_RING_FRAMES = 16384;
constexpr int NET_SOUND_BLOCK_FRAMES = 256;

// Hellos and knocks that may reach a key agreement: each join request has
// buckets of its own (NetJoinEntry), and the session two more, one for
// knocks no request lists while a request still waits for its first key,
// one for hellos of invited keys whose request has left the table. So a
// flood neither costs more than the buckets give nor spends one request's
// share on another's.
constexpr uint32_t NET_KEY_WORK_BURST = 64;
constexpr uint32_t NET_KEY_WORK_PER_S = 32;
constexpr uint32_t NET_KEY_WORK_START = 8;  // a new request's buckets
struct NetKeyWorkBucket {
    uint32_t tokens;
    uint64_t lastRefillNs;  // 0: never used, full
};

// One join request the service delivered (the host's invitations).
struct NetJoinEntry {
    int32_t inUse;
    int32_t userId;
    char name[NET_JOIN_NAME];
    char addresses[NET_JOIN_ADDRESSES];
    char ticket[NET_JOIN_TICKET];
    uint64_t expiresNs;
    int32_t keyTaken;           // set by the host thread at the first knock with this ticket
    uint8_t guestKey[NET_KEY];  // that knock's key; no other key is answered
    uint32_t candidateHosts[NET_PUNCH_MAX];  // the candidates' IPv4 addresses, network order
    int32_t candidateCount;
    // The request's own share of key agreements: for knocks and its hello
    // from its candidates and from where its invitation went (work), and
    // for anything else about its ticket or key (elsewhere). Started by the
    // hand-over, spent by the host thread, both under the record lock.
    NetKeyWorkBucket work, elsewhere;
};

// Where the host thread sends its punch datagrams, until a knock or the
// deadline.
struct NetPunch {
    sockaddr_in addresses[NET_PUNCH_MAX];
    int32_t count;
    int32_t running;
    uint64_t deadlineNs;
    char ticket[NET_JOIN_TICKET];
};

// One admitted guest of the host. Created and removed by the host thread
// (and by the stop once that thread ended) under the record lock.
struct NetGuestSlot {
    int32_t inUse;
    NetPeer peer;
    uint8_t guestKey[NET_KEY];  // the key of its hello: who to kick
    uint8_t keys[32];           // last accepted key state, bit per HID usage
    uint32_t keySequence;
    uint32_t mouseSequence;
    uint64_t lastHeardNs;
    uint64_t joinedNs;
    char name[NET_NAME];
    char address[NET_ADDRESS_TEXT];  // dotted IPv4, no port
    int32_t userId;
};

// Rate limit of hellos and knocks per remote address. Host thread only.
struct NetAdmission {
    sockaddr_in address;
    uint32_t tokens;
    uint64_t lastRefillNs;
    uint64_t lastSeenNs;
    uint64_t refusedUntilNs;
    uint64_t firstLostNs;
    uint8_t lostJoins;
    int32_t refusalLogged;
    int32_t inUse;
};

struct NetAddrList {
    sockaddr_in addresses[NET_ADDR_LIST_MAX];
    int count;
};

struct NetGuestPalette {
    uint16_t version;
    int32_t count;  // 0: empty
    uint8_t rgb[NET_PALETTE_MAX * 3];
};

// What a guest rebuilds of the host's picture; under the record lock.
struct NetGuestPictureState {
    uint8_t* index;       // NET_GUEST_MAX_WIDTH x NET_GUEST_MAX_HEIGHT
    uint8_t* rgba;        // the same x 4
    uint16_t* tileVersion;  // NET_GUEST_TILES
    uint8_t* waiting;       // NET_GUEST_TILES
    int32_t width, height;  // 0 until the first tiles packet
    NetGuestPalette palettes[2];
    int32_t newer;          // index of the newer palette
    uint64_t received;      // grows with every applied tiles or palette packet
};

// A guest's sound ring; under its own lock, shared with the sound thread.
struct NetGuestSound {
    std::mutex lock;
    int16_t* ring;        // NET_SOUND_RING_FRAMES stereo frames
    uint32_t readPos;     // frame numbers
    uint32_t writeEnd;
    int32_t started, playing;
    int32_t target;       // frames
    uint64_t targetNs;
    int32_t drySpells, lateBlocks;
    uint64_t lastBlockNs, longestGapNs;
    uint64_t blocks;      // blocks written into the ring
    int16_t lastFirst[2]; // the first frame of the last block written
};

// The picture a session guest receives, as the guest thread leaves it: the
// converted RGBA picture and its counter under the session's record lock.
// The session guest fills the record's one and hands it to the game window.
struct GuestPicture {
    std::mutex* lock;
    const uint8_t* rgba;  // under lock
    int32_t width;        // under lock; 0 while no picture came
    int32_t height;
    uint64_t counter;     // under lock
    int32_t connected;    // the host's welcome came
};

struct NetSession {
    std::atomic<int32_t> state{0};
    std::atomic<int32_t> stop{0};
    std::atomic<int32_t> addressesReady{0};  // guest: STUN wait over, own addresses published
    int32_t socket = -1;
    int32_t port = 0;
    std::thread thread;
    int32_t threadStarted = 0;
    std::thread soundThread;
    int32_t soundStarted = 0;
    NetPeer hostPeer{-1, {}, 0, {}, {}, 0, 0, 0, {}};  // guest: its host
    NetGuestSlot slots[NET_GUEST_SLOTS] = {};
    std::atomic<int32_t> guestCount{0};
    int32_t maxGuests = 1;
    int32_t maxPlayers = 2;
    int32_t mouseOwner = -1;  // host thread
    char sessionText[NET_SESSION_TEXT] = {};
    uint8_t sessionId[NET_SESSION_ID] = {};
    std::mutex lock;  // the record lock: texts, joins, punch, kick, slot lifetime, guest picture and input
    char ownAddresses[NET_SESSION_ADDRESSES] = {};  // the published list
    char publicText[NET_SESSION_ADDRESSES] = {};
    char localList[NET_SESSION_ADDRESSES] = {};
    int32_t mappingDiffers = 0;
    int32_t hostUserId = 0;                 // guest: whom it joins
    char ticket[NET_JOIN_TICKET] = {};      // guest: its join ticket
    int32_t ticketKnown = 0;
    NetJoinEntry joins[NET_JOIN_TABLE] = {};
    int32_t kickedUsers[NET_KICKED_MAX] = {};  // host: removed users, under lock
    int32_t kickedCount = 0;
    NetPunch punch = {};
    char ownName[NET_NAME] = {};            // guest: the name of its hello
    char hostName[NET_HOST_NAME] = {};      // guest
    char hostCandidates[NET_SESSION_ADDRESSES] = {};  // guest: the host's address:port list
    uint64_t startNs = 0;
    uint8_t kickKey[NET_KEY] = {};
    int32_t kickRequested = 0;
    std::atomic<int32_t> refreshRequested{0};
    char error[NET_ERROR_TEXT] = {};        // under lock
    uint8_t secretKey[NET_KEY] = {};        // secret
    uint8_t publicKey[NET_KEY] = {};
    uint8_t hostPublicKey[NET_KEY] = {};    // guest
    // Host thread.
    uint8_t admitted[NET_ADMITTED_MAX][NET_KEY] = {};
    int32_t admittedCount = 0, admittedNext = 0;
    NetAdmission admissions[NET_ADMISSIONS] = {};
    uint8_t inviteLogKeys[NET_INVITE_LOG][NET_KEY] = {};
    int32_t inviteLogUsers[NET_INVITE_LOG] = {};
    uint32_t inviteLogHosts[NET_INVITE_LOG] = {};  // where each invitation went, network order
    NetKeyWorkBucket keyWorkExpected = {};  // hellos of invited keys whose request is gone
    NetKeyWorkBucket keyWorkOther = {};     // knocks from sources no live request lists
    int32_t inviteLogCount = 0, inviteLogNext = 0;
    int32_t hellosLogged = 0;
    // Host thread counters, for the statistics and the tests.
    std::atomic<uint64_t> picturesSent{0};
    std::atomic<uint64_t> picturesHeld{0};  // a due picture waited for the rate
    std::atomic<uint64_t> refusedFull{0};
    std::atomic<uint64_t> keyWork{0};       // hellos and knocks that reached a key agreement
    // Under the record lock: every sealed counter to a guest key lies below
    // this, so a slot or a refusal that starts here never repeats a nonce
    // under a key that an earlier refusal or slot of the same key used.
    uint64_t sealFloor = 0;
    std::atomic<uint64_t> rateNow{0};       // the rate control's rate, bytes/s
    NetStunSession stun = {};  // owned by the thread that reads the socket
    PlaySession* play = nullptr;
    double streamRate = 0;     // bytes per second per guest
    // Guest.
    NetGuestPictureState picture = {};
    GuestPicture pictureView = {};  // handed to the game window
    GuestInput input = {};          // filled by the game window under lock
    NetGuestSound sound;
    uint64_t receivedCount = 0;     // guest thread: sealed packets accepted from the host
    std::atomic<int32_t> connected{0};
    std::atomic<int32_t> kicked{0};
};

// Starts a join (state 3): keys, ticket, socket, guest thread. hostKeyHex:
// the host's published key. False with the reason and state 5.
bool netJoinStart(NetSession* session, int32_t hostUserId, const char* hostName, const char* ownName,
                  const char* hostAddress, const char* hostKeyHex, char* reason, size_t reasonSize);

// The guest key filter, exposed for tests: merges slot bitmaps, clears
// keys no guest may press and blocked combinations; hostModifiers are the
// host player's modifier bits.
void netGuestKeysFilter(const NetSession* session, uint32_t hostModifiers, uint8_t merged[32]);

// Candidate lists.
bool netAddrParse(const char* text, sockaddr_in* out);
void netAddrListParse(NetAddrList* list, const char* text);

// The one shared game session of this run (main thread only).
extern NetSession g_session;
