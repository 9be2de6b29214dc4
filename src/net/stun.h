#pragma once
// Public addresses over STUN (Binding over IPv4 UDP), the background resolver
// of the two configured servers, the local interface addresses, the
// address:port lists that the session publishes and the parse of an entry.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr int STUN_SERVERS = 2;
constexpr size_t STUN_TRANSACTION = 12;
constexpr size_t STUN_HEADER = 20;
constexpr uint32_t STUN_MAGIC = 0x2112A442u;
constexpr uint16_t STUN_BINDING_REQUEST = 0x0001;
constexpr uint16_t STUN_BINDING_SUCCESS = 0x0101;
constexpr uint16_t STUN_ATTR_MAPPED = 0x0001;
constexpr uint16_t STUN_ATTR_XOR_MAPPED = 0x0020;
constexpr uint64_t STUN_RETRY_NS = 10ull * 1000000000ull;   // between failed resolves
constexpr uint64_t STUN_WAIT_NS = 1500ull * 1000000ull;     // netStunWait's limit
constexpr uint64_t STUN_WAIT_POLL_NS = 10ull * 1000000ull;

constexpr int NET_LOCAL_MAX = 16;          // interface addresses looked at
constexpr int NET_LOCAL_TEXT = 16;         // "255.255.255.255" and a NUL
constexpr int NET_ADDRESSES_MAX = 256;     // every published list and text
constexpr int NET_LIST_ENTRIES = 4;        // local entries of a session list
constexpr size_t NET_LIST_STOP = 224;      // no session entry once the list is this long
constexpr size_t CHAT_LIST_ENTRY_MAX = 96; // stunAddressParse refuses longer entries
constexpr size_t CHAT_LIST_HOST_MAX = 64;

// One server: where it is and what it said our address is.
struct StunServer {
    sockaddr_in address;
    sockaddr_in reportedAddress;
    int32_t valid;     // resolved
    int32_t reported;  // reportedAddress holds an answer
};

// Plain data, copied whole between the resolver, the session and the chat.
struct StunState {
    StunServer server[STUN_SERVERS];
};
static_assert(sizeof(StunState) == 80, "StunState is copied as 80 bytes of plain data");

// Starts the detached resolver thread when needed: never again after a
// resolve found a server, and at most every 10 s after one that found none.
void stunResolveStart();
// Thread entry of the resolver (argument unused).
void* stunResolveThread(void* unused);
// The last resolve finished / found at least one server.
bool stunResolveDone();
bool stunResolveFound();
// Copies the published state (reported fields zero) under the STUN lock.
void stunResolvedCopy(StunState* out);
// Test seam: waits (at most 2 s) for a running resolve, then forgets every
// result so that the next stunResolveStart resolves afresh.
void stunResolveReset();

// 0: the datagram is not from a valid server of the state (not STUN);
// -1: from a server but no usable answer (wrong id, kind, length, family);
// 1 or 2: the index + 1 of the server, with the reported address in *out.
int stunReplyRead(const StunState* state, const uint8_t transaction[STUN_TRANSACTION], const uint8_t* data,
                  size_t length, const sockaddr_in* source, sockaddr_in* out);
// The 20-byte Binding request for a transaction id.
void stunRequestBuild(const uint8_t transaction[STUN_TRANSACTION], uint8_t out[STUN_HEADER]);

// The session's share of STUN and of the published addresses. The session
// record embeds it; lock points at the session record lock.
struct NetStunSession {
    int socket;                 // the session socket, not owned
    int port;                   // its bound port, host order
    std::atomic<int>* stop;     // the session's stop flag, or null
    std::mutex* lock;           // guards the four texts below; may be null
    // Owned by the thread that reads the socket.
    StunState stun;
    uint8_t transaction[STUN_TRANSACTION];
    // Written by netAddressesPublish under *lock.
    char ownAddresses[NET_ADDRESSES_MAX];  // the full list published to the service
    char publicText[NET_ADDRESSES_MAX];    // public address:port, else the local list
    char localList[NET_ADDRESSES_MAX];
    int32_t mappingDiffers;
};

// Waits up to 1.5 s (ending early on the stop flag) for the resolver; when
// done, copies its whole state into the session.
void netStunWait(NetStunSession* session);
// One session round: a new id, the resolver's state copied afresh, and a
// Binding request to each valid server.
void netStunSend(NetStunSession* session);
// True when the datagram was STUN from a configured server (consumed); a
// usable answer is stored and the addresses published again.
bool netStunRead(NetStunSession* session, const uint8_t* data, size_t length, const sockaddr_in* source);
// The non-loopback IPv4 interface addresses in interface order, at most 16.
int netLocalAddresses(char out[NET_LOCAL_MAX][NET_LOCAL_TEXT]);
// Rebuilds the session's address texts from its STUN state and the
// interfaces.
void netAddressesPublish(NetStunSession* session);

// The pure builder behind netAddressesPublish, for given local addresses.
// Each output holds NET_ADDRESSES_MAX bytes.
void netAddressListBuild(const StunState* stun, const char (*locals)[NET_LOCAL_TEXT], int localCount, int port,
                         char* full, char* publicText, char* localList, int32_t* mappingDiffers);
// The pieces of a round, for a socket that runs its own: a new transaction
// id, the Binding request of an id sent from a socket (false when it did
// not go), the public address a state reports (server 0's answer, else
// server 1's; null when neither answered) and an address as "a.b.c.d:port".
void stunTransactionNew(uint8_t transaction[STUN_TRANSACTION]);
bool stunSendTo(int socket, const uint8_t transaction[STUN_TRANSACTION], const sockaddr_in* to);
const sockaddr_in* stunPublic(const StunState* stun);
void stunEndpointText(const sockaddr_in* address, char* out, size_t size);

// Parses one "a.b.c.d:port" entry (under 96 characters, host part under
// 64, port 1 to 65535). False for anything else.
bool stunAddressParse(const char* entry, size_t length, sockaddr_in* out);
// The addresses of a comma-separated list ("a.b.c.d:port") as JSON strings
// separated by commas; items that are empty, 48 bytes or longer or no
// address and port are left out, and so is whatever no longer fits. Writing
// stops once at most 48 bytes of out are left; a buffer of 48 bytes or less
// gets "". Returns the length written.
size_t netAddressListQuote(char* out, size_t size, const char* list);
