// The chat's per-pass driver. Everything here runs on the window loop's
// thread; the only other thread involved is the STUN resolver, read through
// the stun module under its lock.
#include "chat/pump.h"

#include <arpa/inet.h>
#include <sodium.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "account/account.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "chat/addresses.h"
#include "core/string_util.h"
#include "net/stun.h"

// Runs one chat record from start-up to shutdown, and is driven by one call per window-loop pass.
// Start-up opens a UDP socket, makes a key pair and copies the resulting endpoint into the
// account. Each pass first settles who is signed in, because a change of user wipes the
// conversations. It then rebuilds the table of reachable users and refreshes the conversations
// from it, and only then does the socket work of STUN, receiving, punching and resending. Address
// changes, notices and redraws come last, so they reflect what the pass just received. Failures
// leave the socket at -1 and a status, and later passes skip the network steps.
ChatState g_chat;
ChatLinks g_chatLinks;

static int g_failInit;  // test seam: 1 socket, 2 keys

void chatTestFailInit(int step) { g_failInit = step; }

// Copies at most size - 1 bytes and always terminates, so "abcdef" into 4 bytes gives "abc". Null
// counts as empty text. The size must be at least 1, since size - 1 would wrap at 0. The cut is by
// bytes, not characters, and bytes after the terminator keep their old content.
static void copyText(char* out, size_t size, const char* text) {
    size_t length = text ? strnlen(text, size - 1) : 0;
    if (length) memcpy(out, text, length);
    out[length] = 0;
}

// An IPv4 UDP socket on all addresses: the port asked for, else any.
static int chatSocketOpen(int port, int* boundPort) {
    // The seam fires once: it is cleared before the failure is returned, so the next open is a
    // real one.
    if (g_failInit == 1) {
        g_failInit = 0;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons((uint16_t)port);
    if (bind(fd, (const sockaddr*)&address, sizeof address) != 0) {
        // Port 0 asks the kernel for any free port. If the caller already asked for 0, the first
        // bind was that same request and is not repeated.
        address.sin_port = 0;
        if (port == 0 || bind(fd, (const sockaddr*)&address, sizeof address) != 0) {
            close(fd);
            return -1;
        }
    }
    socklen_t size = sizeof address;
    // After a bind to port 0 only the kernel knows the number, so it is read back here. boundPort
    // is written on success alone; chatInitFor sets the port to 0 itself when this function fails.
    if (getsockname(fd, (sockaddr*)&address, &size) != 0) {
        close(fd);
        return -1;
    }
    *boundPort = ntohs(address.sin_port);
    return fd;
}

// A fresh key pair; false when the random source failed (nothing is kept).
static bool chatKeysMake(ChatState* chat) {
    // sodium_init returns 1 when the library is already set up, so only negative values are
    // failures. That matters because this function runs again for each key renewal.
    if (sodium_init() < 0) return false;
    bool fail = g_failInit == 2;
    if (fail) g_failInit = 0;
    size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so the loop continues from where the last call
    // stopped until all 32 are filled. An error or a zero return ends it as a failure.
    while (!fail && filled < sizeof chat->ownSecret) {
        ssize_t n = getrandom(chat->ownSecret + filled, sizeof chat->ownSecret - filled, 0);
        if (n <= 0) fail = true;
        else filled += (size_t)n;
    }
    if (fail) {
        // The secret may be partly filled by now, so it is wiped rather than kept. The empty key
        // text matters as well: chatKeyTableBuild passes over users whose key is empty, so nobody
        // lists this launcher as a chat partner.
        chatStateWipe(chat);
        chat->ownKeyText[0] = 0;
        return false;
    }
    // The public half is computed from the secret, so the secret must be complete first. Its text
    // form is 64 hex digits and a terminator, 65 bytes, which is the form keyDecode expects from
    // other users.
    crypto_scalarmult_base(chat->ownPublic, chat->ownSecret);
    sodium_bin2hex(chat->ownKeyText, sizeof chat->ownKeyText, chat->ownPublic, sizeof chat->ownPublic);
    return true;
}

// Needs an open socket, which both callers have checked. Setting it to -1 is what makes later
// passes skip STUN, receiving, punching and resending.
static void chatKeysFailed(ChatState* chat) {
    chat->status = CHAT_STATUS_NO_KEYS;
    LOGF(LOG_WARN, "chat: the keys could not be made");
    close(chat->socket);
    chat->socket = -1;
}

// The endpoint that the sync exchange publishes.
static void chatEndpointPublish(const ChatState* chat, Account* account) {
    if (!account) return;
    account->chatPort = chat->port;
    copyText(account->chatKey, sizeof account->chatKey, chat->ownKeyText);
    copyText(account->chatAddresses, sizeof account->chatAddresses, chat->addresses);
}

void chatInitFor(ChatState* chat, const ChatLinks* links, int port) {
    recordZeroWritten(chat, sizeof *chat);
    // Zero is a valid descriptor, so a zeroed record would seem to own one. The -1 has to be set
    // before anything can fail.
    chat->socket = -1;
    int fd = chatSocketOpen(port, &chat->port);
    if (fd < 0) {
        chat->port = 0;
        chat->status = CHAT_STATUS_NO_SOCKET;
        LOGF(LOG_WARN, "chat: the socket could not be opened");
    } else {
        chat->socket = fd;
        if (!chatKeysMake(chat)) {
            chatKeysFailed(chat);
        } else {
            chatAddressList(chat);
            stunResolveStart();
            LOGF(LOG_INFO, "chat: listening on port %d", chat->port);
        }
    }
    // Runs after failures too. Without a socket the published port is 0, and chatKeyTableBuild
    // treats such a user as unable to chat.
    chatEndpointPublish(chat, links ? links->account : nullptr);
}

void chatInit() { chatInitFor(&g_chat, &g_chatLinks, CHAT_PORT); }

void chatFree(ChatState* chat) {
    // The line and pending arrays are freed first, because wiping the record below also erases the
    // pointers to them.
    for (int32_t i = 0; i < chat->peerCount && i < CHAT_PEERS_MAX; i++) chatPeerFree(&chat->peers[i]);
    if (chat->socket >= 0) close(chat->socket);
    sodium_memzero(chat, sizeof *chat);
    // Wiping left 0 here, which is a valid descriptor. With -1 a second chatFree closes nothing.
    chat->socket = -1;
}

void chatNoticeAdd(ChatNotices* notices, const char* name, const char* text, uint64_t now) {
    if (!notices) return;
    if (notices->count >= CHAT_NOTICES_MAX) {
        memmove(notices->lines, notices->lines + 1, sizeof(OverlayLine) * (CHAT_NOTICES_MAX - 1));
        notices->count = CHAT_NOTICES_MAX - 1;
    }
    OverlayLine* line = &notices->lines[notices->count++];
    // copyText writes only up to the terminator, so without this the tail of an earlier message
    // would stay in the reused slot.
    memset(line, 0, sizeof *line);
    line->expiryNs = now + CHAT_NOTICE_NS;
    copyText(line->name, sizeof line->name, name);
    copyText(line->text, sizeof line->text, text);
}

// Conversations belong to one signed-in user: everything of theirs goes,
// wiped, and so does the key pair they were reached under, so that a later
// user of this launcher starts with counters nobody has seen under it.
static void chatUserClear(ChatState* chat, Account* account) {
    for (int32_t i = 0; i < chat->peerCount && i < CHAT_PEERS_MAX; i++) chatPeerFree(&chat->peers[i]);
    sodium_memzero(chat->peers, sizeof chat->peers);
    sodium_memzero(chat->keys, sizeof chat->keys);
    chat->peerCount = 0;
    chat->keyCount = 0;
    // Must be read before ownUserId is zeroed on the next line; it decides whether the key pair
    // has served anyone and needs renewing.
    bool hadUser = chat->ownUserId != 0;
    chat->ownUserId = 0;
    chat->lastPunchNs = 0;
    chat->status = chat->socket < 0 ? CHAT_STATUS_NO_SOCKET : CHAT_STATUS_NONE;
    if (chat->socket < 0 || !hadUser) return;
    chatStateWipe(chat);
    if (!chatKeysMake(chat)) chatKeysFailed(chat);
    if (account) {
        // The account still holds the text of the wiped key, so the new one replaces it and the
        // flag makes the next sync send it. If no new pair could be made, the chat record's key
        // text is empty and that is what goes out.
        copyText(account->chatKey, sizeof account->chatKey, chat->ownKeyText);
        account->presenceChanged = 1;
    }
}

// Exactly 64 hex digits, either case.
static bool keyDecode(const char* text, uint8_t out[CHAT_KEY]) {
    // Looking at up to 65 characters is enough to tell a text of 64 from a longer one without
    // scanning further.
    if (strnlen(text, 2 * CHAT_KEY + 1) != 2 * CHAT_KEY) return false;
    for (size_t i = 0; i < CHAT_KEY; i++) {
        int high = hexDigitValue(text[2 * i]), low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // Two digits make one byte: "3f" gives 3 << 4 | 15, which is 63. A bad digit later in the
        // text leaves out partly written, so callers must ignore it when false is returned.
        out[i] = (uint8_t)(high << 4 | low);
    }
    return true;
}

// The table is built from nothing on each pass, so a user who left the online list drops out by
// not being added again. Without an account or list it stays empty.
static void chatKeyTableBuild(ChatState* chat, const Account* account) {
    chat->keyCount = 0;
    if (!account || !account->online) return;
    int picks = 0;
    for (uint32_t i = 0; i < account->onlineCount && picks < CHAT_KEYS_MAX; i++) {
        const OnlineUser* user = &account->online[i];
        if (user->self || user->chatPort == 0 || !user->chatKey[0]) continue;
        // Candidates are counted before their key is decoded, so undecodable keys use up the limit
        // of 512 too. keyCount never exceeds picks, which keeps the index below in range.
        picks++;
        ChatKeyEntry* entry = &chat->keys[chat->keyCount];
        // keyCount has not advanced, so the next candidate overwrites this half-filled slot.
        if (!keyDecode(user->chatKey, entry->publicKey)) continue;
        entry->userId = user->userId;
        copyText(entry->name, sizeof entry->name, user->name);
        chatTextClean(entry->name);  // the service relays what the user typed
        copyText(entry->avatar, sizeof entry->avatar, user->avatar);
        copyText(entry->addresses, sizeof entry->addresses, user->chatAddresses);
        chat->keyCount++;
    }
    // A key listed under two users stays with both: the conversation key
    // holds both user ids, so whoever copies another's key can neither read
    // nor speak for them, and the owner keeps their chat.
}

// Brings each conversation in line with the key table. A peer who is missing from it is only
// marked offline; its history, key, name and addresses stay as last known.
static void chatPeersRefresh(ChatState* chat) {
    for (int32_t i = 0; i < chat->peerCount; i++) {
        ChatPeer* peer = &chat->peers[i];
        const ChatKeyEntry* entry = chatKeyFind(chat, peer->userId);
        peer->online = entry ? 1 : 0;
        if (!entry) continue;
        // A new key means a new launcher on the other side: its counters
        // start again at 1 and its address may have moved. Datagrams sealed
        // under the old key cannot open under the new one, so forgetting the
        // old replay window lets nothing old back in.
        if (peer->keyKnown && memcmp(peer->publicKey, entry->publicKey, CHAT_KEY) != 0) {
            peer->highestReceived = 0;
            peer->replayBitmap = 0;
            peer->ackHighestReceived = 0;
            peer->ackReplayBitmap = 0;
            peer->direct = 0;
            peer->lastHeardNs = 0;
        }
        // Copied only after the comparison above, or a changed key would never be noticed.
        memcpy(peer->publicKey, entry->publicKey, CHAT_KEY);
        peer->keyKnown = 1;
        copyText(peer->addresses, sizeof peer->addresses, entry->addresses);
        if (entry->name[0]) copyText(peer->name, sizeof peer->name, entry->name);
        if (entry->avatar[0]) copyText(peer->avatar, sizeof peer->avatar, entry->avatar);
    }
}

static bool sameEndpoint(const sockaddr_in* a, const sockaddr_in* b) {
    return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
}

// The first request waits for the resolver to finish, and later ones repeat once 30 s have passed
// since the last. If no public address has been found 5 s after a request, a warning is logged;
// stunWarned keeps it to a single line.
static void chatStunStep(ChatState* chat, uint64_t now) {
    stunResolveStart();
    if (chat->stunSent) {
        if (now - chat->lastStunSendNs >= CHAT_STUN_PERIOD_NS) chatStunSend(chat, now);
    } else if (stunResolveDone()) {
        chatStunSend(chat, now);
        chat->stunSent = 1;
    }
    if (chat->stunSent && !chat->publicFound && !chat->stunWarned &&
        now - chat->lastStunSendNs >= CHAT_STUN_WARN_NS) {
        chat->stunWarned = 1;
        LOGF(LOG_WARN, "chat: no public address was found; only local addresses are published");
    }
}

// Reads at most 32 datagrams, so a busy socket cannot hold up the window loop; the rest wait in
// the kernel's buffer for the next pass. The buffer is larger than the 1200-byte limit on purpose
// of length checks: a 1300-byte datagram is cut to 1264, which still counts as too long.
static int chatReceive(ChatState* chat) {
    int changed = 0;
    uint8_t buffer[CHAT_RECEIVE_BUFFER];
    for (int i = 0; i < CHAT_RECEIVE_MAX; i++) {
        sockaddr_in from = {};
        socklen_t fromSize = sizeof from;
        ssize_t n = recvfrom(chat->socket, buffer, sizeof buffer, MSG_DONTWAIT, (sockaddr*)&from, &fromSize);
        // Also the normal end, when the socket has nothing left. An empty datagram gives 0 and
        // does not stop the loop.
        if (n < 0) break;
        if (fromSize < sizeof from || from.sin_family != AF_INET) continue;
        sockaddr_in reported = {};
        int server = stunReplyRead(&chat->stun, chat->stunTransaction, buffer, (size_t)n, &from, &reported);
        // Negative results are dropped, 0 means the datagram is not STUN and goes to the chat, and
        // a positive result is the server number counted from 1, so 2 selects server[1].
        if (server < 0) continue;
        if (server == 0) {
            changed |= chatDatagramRead(chat, buffer, (size_t)n, &from);
            continue;
        }
        StunServer* s = &chat->stun.server[server - 1];
        // Servers are asked again every 30 s; an unchanged answer must not rebuild the address
        // list or cause a redraw.
        if (s->reported && sameEndpoint(&s->reportedAddress, &reported)) continue;
        s->reportedAddress = reported;
        s->reported = 1;
        chatAddressList(chat);
        if (!chat->publicFound) {
            char ip[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &reported.sin_addr, ip, sizeof ip);
            LOGF(LOG_INFO, "chat: public address %s:%d is published", ip, ntohs(reported.sin_port));
        }
        chat->publicFound = 1;
        changed = 1;
    }
    return changed;
}

// Sends a small packet to the listed addresses of every user in the key table, with or without a
// conversation, so that NATs on the way open a path. With an empty table the time is not stamped,
// so the first user to appear need not wait out a period.
static void chatPunch(ChatState* chat, uint64_t now) {
    if (chat->keyCount == 0) return;
    if (chat->lastPunchNs != 0 && now - chat->lastPunchNs <= CHAT_PUNCH_PERIOD_NS) return;
    chat->lastPunchNs = now;
    const uint8_t punch[CHAT_PUNCH_SIZE] = {'V', 'N', 'C', '1', CHAT_VERSION, 0, 0, 0};
    for (int32_t i = 0; i < chat->keyCount; i++) chatSendList(chat, chat->keys[i].addresses, punch, sizeof punch);
}

static int chatResend(ChatState* chat, uint64_t now) {
    int changed = 0;
    for (int32_t p = 0; p < chat->peerCount; p++) {
        ChatPeer* peer = &chat->peers[p];
        // The index advances only for entries that stay. Removing one moves its successor into
        // slot i, which must be looked at next.
        for (int32_t i = 0; i < peer->pendingCount;) {
            ChatPending* pending = &peer->pending[i];
            if (pending->nextTryNs > now) {
                i++;
                continue;
            }
            // Tested only when a try is due, so giving up can come later than 15 s: a message sent
            // at 14.5 s with a 2 s delay is given up at 16.5 s.
            if (now - pending->firstSendNs >= CHAT_GIVE_UP_NS) {
                // Searches from the newest line back. The own test is needed because the peer
                // numbers its messages separately, so a received line can carry the same counter.
                // If the line has already left the history, nothing is marked.
                for (int32_t l = peer->lineCount - 1; l >= 0; l--) {
                    ChatLine* line = &peer->lines[l];
                    if (line->own && line->counter == pending->counter) {
                        line->state = CHAT_LINE_FAILED;
                        break;
                    }
                }
                peer->sendStatus = peer->highestAcked ? CHAT_STATUS_NOT_DELIVERED : CHAT_STATUS_NEVER_REACHED;
                sodium_memzero(pending->text, sizeof pending->text);
                memmove(pending, pending + 1, sizeof(ChatPending) * (size_t)(peer->pendingCount - i - 1));
                peer->pendingCount--;
                changed = 1;
                continue;
            }
            chatPacketSend(chat, peer, pending);
            // Uses the count before this send: with tries at 4 the next try follows in 0.5 s, with
            // 5 in 2 s.
            bool fast = pending->tries < CHAT_RESEND_FAST_TRIES;
            pending->nextTryNs = now + (fast ? CHAT_RESEND_FAST_NS : CHAT_RESEND_SLOW_NS);
            pending->tries += 1;
            i++;
        }
    }
    return changed;
}

static void chatNotices(ChatState* chat, const ChatLinks* links, uint64_t now) {
    ChatNotices* notices = links->notices;
    if (!notices) return;
    // Marks are kept by peer index. Fewer peers than before means the conversations were cleared,
    // so the old marks and lines belong to others.
    if (chat->peerCount < notices->peerCountSeen) {
        sodium_memzero(notices->lines, sizeof notices->lines);
        notices->count = 0;
        memset(notices->marks, 0, sizeof notices->marks);
    }
    notices->peerCountSeen = chat->peerCount;
    bool game = links->gameWindowExists && links->gameWindowExists(links->user);
    for (int32_t i = 0; i < chat->peerCount; i++) {
        ChatPeer* peer = &chat->peers[i];
        if (peer->highestReceived <= notices->marks[i]) continue;
        // Moved on even when no game window exists, so messages that came in before a game started
        // do not pop up once it runs.
        notices->marks[i] = peer->highestReceived;
        if (!game || peer->lineCount == 0) continue;
        // Several messages received from one peer in a pass give a single notice, showing the
        // newest line.
        const ChatLine* newest = &peer->lines[peer->lineCount - 1];
        if (newest->own) continue;
        chatNoticeAdd(notices, peer->name, newest->text, now);
        if (links->gameWindowRedraw) links->gameWindowRedraw(links->user);
    }
}

int chatPumpFor(ChatState* chat, const ChatLinks* links) {
    static const ChatLinks none = {};
    if (!links) links = &none;
    Account* account = links->account;
    int signedIn = account && account->loggedIn;
    int32_t accountId = signedIn ? account->userId : 0;
    int changed = 0;

    // 1-2. Sign-in.
    bool otherUser = signedIn && chat->ownUserId != 0 && chat->ownUserId != accountId;
    bool signedOut = !signedIn && (chat->ownUserId != 0 || chat->peerCount != 0 || chat->keyCount != 0);
    if (otherUser || signedOut) {
        // Noted before clearing, which sets peerCount to 0.
        changed |= chat->peerCount != 0;
        chatUserClear(chat, account);
        if (otherUser && links->chatWindowClose) links->chatWindowClose(links->user);
    }
    // Set after chatUserClear, which zeroes it, and before any datagram is handled, since the
    // conversation key includes this id. A first sign-in keeps the key pair made at start-up.
    chat->ownUserId = accountId;

    // 3-4. Who can chat now.
    chatKeyTableBuild(chat, account);
    chatPeersRefresh(chat);

    uint64_t now = clockNowNs();
    // Without a socket only this block is skipped; the key table, address publishing and notices
    // still run.
    if (chat->socket >= 0) {
        chatStunStep(chat, now);
        // Receiving comes before resending, so an acknowledgement that is already waiting is
        // handled before its message would go out again.
        changed |= chatReceive(chat);
        chatPunch(chat, now);
        changed |= chatResend(chat, now);
        for (int32_t i = 0; i < chat->peerCount; i++) {
            ChatPeer* peer = &chat->peers[i];
            if (peer->lastHeardNs && now - peer->lastHeardNs > CHAT_DIRECT_STALE_NS) {
                peer->direct = 0;
                peer->lastHeardNs = 0;
            }
        }
    }

    // 11. A changed list goes out with the next sync request.
    if (account && strncmp(account->chatAddresses, chat->addresses, sizeof account->chatAddresses) != 0) {
        copyText(account->chatAddresses, sizeof account->chatAddresses, chat->addresses);
        account->presenceChanged = 1;
    }

    chatNotices(chat, links, now);

    if (changed && links->chatWindowIsOpen && links->chatWindowIsOpen(links->user) && links->chatWindowRedraw)
        links->chatWindowRedraw(links->user);
    return changed;
}

int chatPump() { return chatPumpFor(&g_chat, &g_chatLinks); }
