// STUN client, server resolver and the published address lists. The
// resolver publishes only server addresses; each socket's owner keeps its
// own copy with the public address its servers reported.
#include "net/stun.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "net/join_signal.h"
#include "base/config.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"

// Process-wide resolver record.
static struct {
    // Becomes 1 when a pass ends, even if no server was resolved; resolved alone tells success.
    // Both must be read to tell "still working" from "failed".
    std::atomic<int> done;
    std::atomic<int> resolved;
    std::atomic<int> running;
    uint64_t nextTryNs;   // under lock
    StunState published;  // under lock; only addresses and valid flags
    std::mutex lock;
} g_stun;

bool stunResolveDone() { return g_stun.done.load() != 0; }
bool stunResolveFound() { return g_stun.resolved.load() != 0; }

void stunResolvedCopy(StunState* out) {
    std::lock_guard<std::mutex> hold(g_stun.lock);
    *out = g_stun.published;
}

// Cheap to call before every send: it returns at once after a success, while a pass runs, or while
// the wait after a failure lasts. The lookup runs on its own thread because getaddrinfo can block
// for a long time.
void stunResolveStart() {
    if (g_stun.done.load()) {
        if (g_stun.resolved.load()) return;
        std::lock_guard<std::mutex> hold(g_stun.lock);
        uint64_t now = clockNowNs();
        // nextTryNs starts at 0, so the first call after a failed pass retries at once; later
        // failures are spaced at least STUN_RETRY_NS apart.
        if (now < g_stun.nextTryNs) return;
        g_stun.nextTryNs = now + STUN_RETRY_NS;
        g_stun.done.store(0);
    }
    // The exchange both tests and claims the flag, so of two callers arriving together only one
    // creates a thread.
    if (g_stun.running.exchange(1)) return;
    pthread_attr_t attr;
    pthread_t thread;
    bool made = false;
    if (pthread_attr_init(&attr) == 0) {
        // Nobody joins the thread, so it is detached and its resources are released when it ends.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        made = pthread_create(&thread, &attr, stunResolveThread, nullptr) == 0;
        pthread_attr_destroy(&attr);
    }
    // The claim is given back when no thread was created; otherwise every later call would return
    // early and done would stay 0.
    if (!made) g_stun.running.store(0);
}

// "host:port" split at the last ':' and resolved for IPv4 datagrams.
static bool stunServerResolve(const char* text, sockaddr_in* out) {
    char host[256];
    snprintf(host, sizeof host, "%s", text);
    char* colon = strrchr(host, ':');
    // Refuses a text without a colon, with an empty host (":3478") or with an empty port
    // ("host:").
    if (!colon || colon == host || !colon[1]) return false;
    *colon = 0;
    const char* port = colon + 1;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, port, &hints, &found) != 0 || !found) return false;
    bool ok = false;
    // Only the first result is used; any further addresses of the host are ignored.
    if (found->ai_family == AF_INET && found->ai_addrlen >= sizeof(sockaddr_in)) {
        memcpy(out, found->ai_addr, sizeof(sockaddr_in));
        ok = true;
    }
    freeaddrinfo(found);
    return ok;
}

// The server texts of the last warning, so that a server that cannot be
// resolved is told once per change of the list and not at every retry.
// Only the one resolver thread that runs at a time touches it.
static char s_warnedServers[STUN_SERVERS][256];

void* stunResolveThread(void*) {
    StunState state = {};
    int any = 0;
    for (int i = 0; i < STUN_SERVERS; i++) {
        char text[256];
        // The copy has the same 256 bytes as a row of s_warnedServers, so the whole buffer can be
        // copied there after a warning.
        snprintf(text, sizeof text, "%s", configStunServer(i));
        if (!text[0]) {  // no server configured in this place
            // Forgetting the text here and after a success makes a later failure of the same
            // server warn again.
            s_warnedServers[i][0] = 0;
            continue;
        }
        if (stunServerResolve(text, &state.server[i].address)) {
            state.server[i].valid = 1;
            any = 1;
            s_warnedServers[i][0] = 0;
        } else if (strcmp(s_warnedServers[i], text) != 0) {
            LOGF(LOG_WARN, "stun: server %s could not be resolved", text);
            memcpy(s_warnedServers[i], text, sizeof text);
        }
    }
    {
        // done is stored last, after the addresses and resolved, so whoever sees it set finds this
        // pass's result. The list is replaced as a whole; a server that failed this time loses its
        // earlier address.
        std::lock_guard<std::mutex> hold(g_stun.lock);
        g_stun.published = state;
        g_stun.resolved.store(any);
        g_stun.running.store(0);
        g_stun.done.store(1);
    }
    return nullptr;
}

void stunResolveReset() {
    // Waits at most 200 x 10 ms, about two seconds, for a running pass to end.
    for (int i = 0; i < 200 && g_stun.running.load(); i++) sleepNs(10ull * 1000000ull);
    // The warned texts have no lock, so they are cleared only when no resolver thread is using
    // them.
    if (!g_stun.running.load()) memset(s_warnedServers, 0, sizeof s_warnedServers);
    std::lock_guard<std::mutex> hold(g_stun.lock);
    g_stun.published = StunState{};
    g_stun.nextTryNs = 0;
    g_stun.resolved.store(0);
    g_stun.done.store(0);
}

static uint16_t readBe16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
static uint32_t readBe32(const uint8_t* p) {
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Both sides are in network byte order, so they compare without conversion.
static bool sameEndpoint(const sockaddr_in* a, const sockaddr_in* b) {
    return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
}

void stunRequestBuild(const uint8_t transaction[STUN_TRANSACTION], uint8_t out[STUN_HEADER]) {
    out[0] = STUN_BINDING_REQUEST >> 8;
    out[1] = STUN_BINDING_REQUEST & 0xff;
    // The body length is zero: the request is a bare header without attributes.
    out[2] = 0;
    out[3] = 0;
    out[4] = STUN_MAGIC >> 24;
    out[5] = (STUN_MAGIC >> 16) & 0xff;
    out[6] = (STUN_MAGIC >> 8) & 0xff;
    out[7] = STUN_MAGIC & 0xff;
    memcpy(out + 8, transaction, STUN_TRANSACTION);
}

// Returns 0 when the datagram is not from a known server, -1 when it is but cannot be used, and
// otherwise the server's index plus one, so that server 0 stays distinct from "not ours". out is
// written only in the last case.
int stunReplyRead(const StunState* state, const uint8_t transaction[STUN_TRANSACTION], const uint8_t* data,
                  size_t length, const sockaddr_in* source, sockaddr_in* out) {
    int index = -1;
    if (source && source->sin_family == AF_INET) {
        // When both places resolve to the same endpoint, the reply counts for server 1.
        if (state->server[1].valid && sameEndpoint(source, &state->server[1].address)) index = 1;
        else if (state->server[0].valid && sameEndpoint(source, &state->server[0].address)) index = 0;
    }
    if (index < 0) return 0;
    if (!data || length < STUN_HEADER) return -1;
    if (readBe16(data) != STUN_BINDING_SUCCESS || readBe32(data + 4) != STUN_MAGIC) return -1;
    // A late answer to an earlier request fails here, because netStunSend draws a new transaction
    // each time.
    if (memcmp(data + 8, transaction, STUN_TRANSACTION) != 0) return -1;
    size_t bodyLength = readBe16(data + 2);
    if (bodyLength < 4 || length < STUN_HEADER + bodyLength) return -1;
    size_t end = STUN_HEADER + bodyLength;
    size_t at = STUN_HEADER;
    while (at + 4 <= end) {
        uint16_t type = readBe16(data + at);
        size_t attrLength = readBe16(data + at + 2);
        // An attribute reaching past the body ends the walk, so value is never read beyond the
        // received bytes.
        if (at + 4 + attrLength > end) break;
        const uint8_t* value = data + at + 4;
        // Eight bytes cover a reserved byte, the family (1 is IPv4), the port and the address. The
        // first attribute of either type that fits wins.
        if ((type == STUN_ATTR_XOR_MAPPED || type == STUN_ATTR_MAPPED) && attrLength >= 8 && value[1] == 1) {
            uint16_t port = readBe16(value + 2);
            uint32_t address = readBe32(value + 4);
            if (type == STUN_ATTR_XOR_MAPPED) {
                // The port is masked with the upper half of the standard's magic 0x2112A442:
                // 0x329A on the wire becomes 0x1388, port 5000.
                port ^= (uint16_t)(STUN_MAGIC >> 16);
                address ^= STUN_MAGIC;
            }
            memset(out, 0, sizeof *out);
            out->sin_family = AF_INET;
            out->sin_port = htons(port);
            out->sin_addr.s_addr = htonl(address);
            return index + 1;
        }
        // Attributes are padded to four bytes: a length of 5 counts as 8, so the walk advances 12
        // with the attribute header.
        at += 4 + ((attrLength + 3) & ~(size_t)3);
    }
    return -1;
}

void stunTransactionNew(uint8_t transaction[STUN_TRANSACTION]) {
    // libsodium must be initialised before its random generator is used; the static runs this
    // once, even with several threads calling.
    static const int ready = sodium_init();
    (void)ready;
    randombytes_buf(transaction, STUN_TRANSACTION);
}

bool stunSendTo(int socket, const uint8_t transaction[STUN_TRANSACTION], const sockaddr_in* to) {
    if (socket < 0) return false;
    uint8_t request[STUN_HEADER];
    stunRequestBuild(transaction, request);
    ssize_t sent = sendto(socket, request, sizeof request, MSG_NOSIGNAL, (const sockaddr*)to, sizeof *to);
    return sent == (ssize_t)sizeof request;
}

// Ends on a finished pass, a stop request or STUN_WAIT_NS. Without a finished pass the session
// keeps the addresses it had.
void netStunWait(NetStunSession* session) {
    uint64_t start = clockNowNs();
    for (int polls = 0; polls <= (int)(STUN_WAIT_NS / STUN_WAIT_POLL_NS); polls++) {
        if (stunResolveDone()) break;
        if (session->stop && session->stop->load()) break;
        if (clockNowNs() - start >= STUN_WAIT_NS) break;
        sleepNs(STUN_WAIT_POLL_NS);
    }
    if (stunResolveDone()) stunResolvedCopy(&session->stun);
}

void netStunSend(NetStunSession* session) {
    // One transaction serves both servers; replies are told apart by their source address.
    stunTransactionNew(session->transaction);
    stunResolveStart();
    if (stunResolveDone()) stunResolvedCopy(&session->stun);
    for (int i = 0; i < STUN_SERVERS; i++) {
        // A report from the previous round must not be paired with a new one when the mappings are
        // compared.
        session->stun.server[i].reported = 0;
        if (session->stun.server[i].valid)
            stunSendTo(session->socket, session->transaction, &session->stun.server[i].address);
    }
}

// True means the datagram came from a STUN server and is dealt with, even if unusable; false
// leaves it to the caller.
bool netStunRead(NetStunSession* session, const uint8_t* data, size_t length, const sockaddr_in* source) {
    sockaddr_in reported;
    int result = stunReplyRead(&session->stun, session->transaction, data, length, source, &reported);
    if (result == 0) return false;
    if (result < 0) return true;
    StunServer* server = &session->stun.server[result - 1];
    server->reportedAddress = reported;
    server->reported = 1;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reported.sin_addr, text, sizeof text);
    LOGF(LOG_INFO, "net: STUN server %d reports %s:%d", result - 1, text, ntohs(reported.sin_port));
    // Published after each good reply: the first supplies the public address, and the second can
    // reveal that the mapping differs.
    netAddressesPublish(session);
    return true;
}

int netLocalAddresses(char out[NET_LOCAL_MAX][NET_LOCAL_TEXT]) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    int count = 0;
    for (ifaddrs* at = list; at && count < NET_LOCAL_MAX; at = at->ifa_next) {
        // getifaddrs may list interfaces without an address.
        if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET) continue;
        const sockaddr_in* address = (const sockaddr_in*)at->ifa_addr;
        // Loopback addresses are useless to another machine.
        if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
        if (!inet_ntop(AF_INET, &address->sin_addr, out[count], NET_LOCAL_TEXT)) continue;
        count++;
    }
    freeifaddrs(list);
    return count;
}

// Server 0's report is preferred. The pointer leads into stun and lasts only as long as that state
// does.
const sockaddr_in* stunPublic(const StunState* stun) {
    if (stun->server[0].reported) return &stun->server[0].reportedAddress;
    if (stun->server[1].reported) return &stun->server[1].reportedAddress;
    return nullptr;
}

void stunEndpointText(const sockaddr_in* address, char* out, size_t size) {
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) text[0] = 0;
    snprintf(out, size, "%s:%d", text, ntohs(address->sin_port));
}

// Each text output needs room for NET_ADDRESSES_MAX bytes. With public P:4000, locals A and B and
// port 7000, full becomes "P:4000,A:7000,B:7000".
void netAddressListBuild(const StunState* stun, const char (*locals)[NET_LOCAL_TEXT], int localCount, int port,
                         char* full, char* publicText, char* localList, int32_t* mappingDiffers) {
    const StunServer* s0 = &stun->server[0];
    const StunServer* s1 = &stun->server[1];
    *mappingDiffers = s0->reported && s1->reported && !sameEndpoint(&s0->reportedAddress, &s1->reportedAddress);

    char pub[NET_ADDRESSES_MAX] = "";
    const sockaddr_in* address = stunPublic(stun);
    if (address) stunEndpointText(address, pub, sizeof pub);

    char local[NET_ADDRESSES_MAX] = "";
    size_t length = 0;
    int entries = 0;
    for (int i = 0; i < localCount && entries < NET_LIST_ENTRIES && length < NET_LIST_STOP; i++) {
        int written = snprintf(local + length, sizeof local - length, "%s%s:%d", entries ? "," : "", locals[i], port);
        // snprintf returns the length it wanted, so this detects a cut entry; the terminator is
        // put back to drop it whole.
        if (written < 0 || (size_t)written >= sizeof local - length) {
            local[length] = 0;
            break;
        }
        length += (size_t)written;
        entries++;
    }

    snprintf(full, NET_ADDRESSES_MAX, "%s%s%s", pub, pub[0] && local[0] ? "," : "", local);
    // Without a public address the local list stands in for it.
    snprintf(publicText, NET_ADDRESSES_MAX, "%s", pub[0] ? pub : local);
    snprintf(localList, NET_ADDRESSES_MAX, "%s", local);
}

void netAddressesPublish(NetStunSession* session) {
    char locals[NET_LOCAL_MAX][NET_LOCAL_TEXT];
    int count = netLocalAddresses(locals);
    char full[NET_ADDRESSES_MAX], pub[NET_ADDRESSES_MAX], local[NET_ADDRESSES_MAX];
    int32_t differs = 0;
    netAddressListBuild(&session->stun, locals, count, session->port, full, pub, local, &differs);
    // The texts are built before locking, so the lock is held only for the copies. A session
    // without a lock is written directly.
    std::unique_lock<std::mutex> hold;
    if (session->lock) hold = std::unique_lock<std::mutex>(*session->lock);
    memcpy(session->ownAddresses, full, sizeof full);
    memcpy(session->publicText, pub, sizeof pub);
    memcpy(session->localList, local, sizeof local);
    session->mappingDiffers = differs;
}

bool stunAddressParse(const char* entry, size_t length, sockaddr_in* out) {
    if (length == 0 || length >= CHAT_LIST_ENTRY_MAX) return false;
    char text[CHAT_LIST_ENTRY_MAX];
    memcpy(text, entry, length);
    text[length] = 0;
    char* colon = strrchr(text, ':');
    if (!colon) return false;
    size_t hostLength = (size_t)(colon - text);
    if (hostLength == 0 || hostLength >= CHAT_LIST_HOST_MAX) return false;
    *colon = 0;
    const char* digits = colon + 1;
    // At most five digits, so the sum below cannot overflow; leading zeros pass, and "00080" reads
    // as 80.
    if (!digits[0] || strlen(digits) > 5) return false;
    long port = 0;
    for (const char* d = digits; *d; d++) {
        if (*d < '0' || *d > '9') return false;
        port = port * 10 + (*d - '0');
    }
    if (port < 1 || port > 65535) return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    // Accepts numeric IPv4 only, so a host name is refused and no lookup happens.
    if (inet_pton(AF_INET, text, &address.sin_addr) != 1) return false;
    *out = address;
    return true;
}

// List items of this many bytes or more are left out of a quoted list.
constexpr size_t QUOTE_ITEM_MAX = 48;

// Turns a:1,b:2 into "a:1","b:2" for valid entries and returns the length without the terminator.
// Unusable entries are skipped, and a full buffer ends the list at a whole item.
size_t netAddressListQuote(char* out, size_t size, const char* list) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    if (size <= QUOTE_ITEM_MAX || !list) return 0;
    size_t used = 0;
    for (const char* p = list; *p;) {
        if (size - used <= QUOTE_ITEM_MAX) break;
        const char* end = strchr(p, ',');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        // Written unescaped between the quotes, so only what reads as an
        // address and port goes in: anything else could end the string.
        sockaddr_in address;
        if (n > 0 && n < QUOTE_ITEM_MAX && stunAddressParse(p, n, &address)) {
            size_t need = (used ? 1 : 0) + n + 2;
            // The check above is not enough alone: with 49 bytes free, a later item of 47 needs 50
            // with comma and quotes, plus the terminator.
            if (need + 1 > size - used) break;
            if (used) out[used++] = ',';
            out[used++] = '"';
            memcpy(out + used, p, n);
            used += n;
            out[used++] = '"';
            out[used] = 0;
        }
        if (!end) break;
        p = end + 1;
    }
    return used;
}
