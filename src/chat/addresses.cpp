// The chat's addresses: its list is built like the session's, with
// loopback added for a second launcher on the same machine, and a peer's
// list is only ever sent to where a peer can be.
#include "chat/addresses.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "chat/net.h"
#include "core/log.h"
#include "net/join_signal.h"

// Keeps two kinds of address text apart: what this launcher publishes about itself, and where a
// peer's published text may lead a datagram. The builder joins the public address, when STUN has
// given one, with loopback and a few local ones. chatStunSend puts its question from the chat
// socket itself. On the sending side chatSendList gets its targets from chatListTargets, which
// filters a peer's entries before sendto sees them.
void chatAddressListBuild(const StunState* stun, const char (*locals)[NET_LOCAL_TEXT], int localCount, int port,
                          char* out) {
    size_t size = CHAT_ADDRESSES_MAX;
    out[0] = 0;
    const sockaddr_in* address = stunPublic(stun);
    if (address) stunEndpointText(address, out, size);
    size_t length = strlen(out);
    snprintf(out + length, size - length, "%s127.0.0.1:%d", length ? "," : "", port);
    for (int i = 0; i < localCount && i < CHAT_LIST_LOCALS; i++) {
        length = strlen(out);
        // The longest IPv4 entry is a comma, 15 address characters, a colon, 5 port digits and the
        // terminator, 23 bytes, so stopping at 32 never publishes a cut entry.
        if (length + 32 >= size) break;
        if (strcmp(locals[i], "127.0.0.1") == 0) continue;
        snprintf(out + length, size - length, ",%s:%d", locals[i], port);
    }
}

void chatAddressList(ChatState* chat) {
    char locals[NET_LOCAL_MAX][NET_LOCAL_TEXT];
    int count = netLocalAddresses(locals);
    chatAddressListBuild(&chat->stun, locals, count, chat->port, chat->addresses);
}

void chatStunSend(ChatState* chat, uint64_t now) {
    stunTransactionNew(chat->stunTransaction);
    if (stunResolveDone()) {
        StunState resolved;
        stunResolvedCopy(&resolved);
        // Only address and valid are copied, so anything else chat->stun has gathered survives the
        // round.
        for (int i = 0; i < STUN_SERVERS; i++) {
            chat->stun.server[i].address = resolved.server[i].address;
            chat->stun.server[i].valid = resolved.server[i].valid;
        }
    }
    int sent = 0;
    for (int i = 0; i < STUN_SERVERS; i++)
        if (chat->stun.server[i].valid && stunSendTo(chat->socket, chat->stunTransaction, &chat->stun.server[i].address))
            sent++;
    if (!sent && !chat->stunWarned) {
        chat->stunWarned = 1;
        LOGF(LOG_WARN, "chat: the public address could not be asked for");
    }
    chat->lastStunSendNs = now;
}

static int g_allowLoopback;  // test seam

void chatTestAllowLoopback(int allow) { g_allowLoopback = allow; }

static bool chatTargetUsable(const sockaddr_in& to) {
    if (g_allowLoopback && (ntohl(to.sin_addr.s_addr) >> 24) == 127 && to.sin_port != 0) return true;
    return !netAddressUnusable(to);
}

int chatListTargets(const char* list, sockaddr_in* out, int max) {
    int count = 0;
    const char* at = list;
    // A refused entry leaves count alone and the next parse overwrites its slot: with the middle
    // one of three refused, out[0] and out[1] hold the first and the third. Slots from count on
    // may hold refused addresses.
    for (int entries = 0; at && *at && count < max && entries < CHAT_ADDRESSES_MAX; entries++) {
        const char* end = strchr(at, ',');
        size_t length = end ? (size_t)(end - at) : strlen(at);
        // Others publish these lists: only an address a peer can be at is
        // sent to, never loopback, a group or a broadcast.
        if (stunAddressParse(at, length, &out[count]) && chatTargetUsable(out[count])) count++;
        if (!end) break;
        at = end + 1;
    }
    return count;
}

void chatSendList(const ChatState* chat, const char* list, const void* data, size_t length) {
    if (!list || chat->socket < 0) return;
    sockaddr_in targets[CHAT_LIST_TARGETS_MAX];
    int count = chatListTargets(list, targets, CHAT_LIST_TARGETS_MAX);
    for (int i = 0; i < count; i++)
        sendto(chat->socket, data, length, MSG_NOSIGNAL, (const sockaddr*)&targets[i], sizeof targets[i]);
}
