#pragma once
// The chat's per-pass driver: start-up of the chat socket and key pair, and
// one pass of the window loop (sign-in changes, the key table from the
// players online, STUN, the receive loop, punching, resends, stale direct
// addresses, publishing the address list, in-game notices). Main thread
// only. The records are those of chat/net.h.
#include <cstdint>

#include "chat/net.h"

struct Account;

constexpr int CHAT_RECEIVE_MAX = 32;           // datagrams read per pass
constexpr int CHAT_RECEIVE_BUFFER = 1264;
constexpr uint64_t CHAT_STUN_PERIOD_NS = 30000000000ull;
constexpr uint64_t CHAT_STUN_WARN_NS = 5000000000ull;
constexpr uint64_t CHAT_PUNCH_PERIOD_NS = 9999999999ull;   // punch again once older than this
constexpr uint64_t CHAT_GIVE_UP_NS = 15000000000ull;
constexpr uint64_t CHAT_RESEND_FAST_NS = 500000000ull;
constexpr uint64_t CHAT_RESEND_SLOW_NS = 2000000000ull;
constexpr int32_t CHAT_RESEND_FAST_TRIES = 5;              // tries below this resend after 0.5 s
constexpr uint64_t CHAT_DIRECT_STALE_NS = 20000000000ull;
constexpr int CHAT_NOTICES_MAX = 8;
constexpr uint64_t CHAT_NOTICE_NS = 5000000000ull;

// A chat notice floating over the game picture.
struct OverlayLine {
    uint64_t expiryNs;  // clockNowNs based
    char name[CHAT_NAME_MAX];
    char text[CHAT_TEXT_MAX + 1];
};

// The in-game overlay's notice fields, kept by the pass (received lines) and
// by the overlay (own lines).
struct ChatNotices {
    OverlayLine lines[CHAT_NOTICES_MAX];
    int32_t count;
    uint64_t marks[CHAT_PEERS_MAX];  // per peer index, the highest received counter noticed
    int32_t peerCountSeen;           // the peer count of the previous pass
};

// What a pass reads and writes outside the chat record. The launcher fills
// g_chatLinks before chatInit; a test makes one per pump. Every hook may be
// null.
struct ChatLinks {
    Account* account;       // sign-in, the players online, the chat endpoint and its change flag
    ChatNotices* notices;   // null: no notices are kept
    void* user;             // handed to the hooks
    void (*chatWindowClose)(void* user);   // closes the chat window and forgets its current peer
    int (*chatWindowIsOpen)(void* user);
    void (*chatWindowRedraw)(void* user);
    int (*gameWindowExists)(void* user);
    void (*gameWindowRedraw)(void* user);
};

// The launcher's chat and what it is linked to.
extern ChatState g_chat;
extern ChatLinks g_chatLinks;

// Start-up (once, after the account is loaded, which would zero the
// endpoint): the socket on port 47830, else any port, the key pair, the
// address list, and the endpoint copied into the account for the sync
// exchange.
void chatInit();
// One pass; 1 when anything visible changed. First in every window-loop pass.
int chatPump();

// The same for any chat record; port is the port asked for first.
void chatInitFor(ChatState* chat, const ChatLinks* links, int port);
int chatPumpFor(ChatState* chat, const ChatLinks* links);
// Shutdown of a record that chatInitFor set up: frees the conversations,
// wipes the key pair, closes the socket.
void chatFree(ChatState* chat);

// Adds a notice (the oldest goes when 8 are held) that expires 5 s from now.
void chatNoticeAdd(ChatNotices* notices, const char* name, const char* text, uint64_t now);

// Test seam: the next start-up (or key renewal) fails at step 1 (the socket
// cannot be opened) or 2 (the keys cannot be made); 0 for none.
void chatTestFailInit(int step);
