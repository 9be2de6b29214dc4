#pragma once
// Datagrams of a shared game session: the sealed packet with its per-peer
// counter and replay window, the key schedule of a join, and the unsealed
// handshake datagrams (knock, invitation, hello). Little-endian on the wire.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr int NET_SESSION_PORT = 47800;
constexpr size_t NET_KEY = 32;
constexpr size_t NET_SEALED_OVERHEAD = 25;   // kind byte, counter, tag
constexpr size_t NET_PAYLOAD_MAX = 1375;
constexpr size_t NET_DATAGRAM_MAX = 1400;
constexpr size_t NET_RATE_OVERHEAD = 28;     // IPv4 and UDP headers, for rate accounting
constexpr size_t NET_SESSION_ID = 16;
constexpr size_t NET_TICKET_TEXT = 32;       // 16 random bytes as lower-case hex
constexpr size_t NET_SESSION_TEXT = 100;     // 96 characters and room
constexpr size_t NET_KNOCK_NONCE = 12;
// Kind, guest key, nonce, the sealed ticket text and its tag.
constexpr size_t NET_KNOCK_SIZE = 1 + NET_KEY + NET_KNOCK_NONCE + NET_TICKET_TEXT + 16;
constexpr size_t NET_PUNCH_SIZE = 4;
constexpr int NET_INVITE_ADDRESSES = 4;
constexpr size_t NET_INVITE_FIELD = 22;      // one NUL-padded address:port text
constexpr size_t NET_INVITE_NONCE = 12;
constexpr size_t NET_INVITE_MIN = 78;
constexpr size_t NET_INVITE_MAX = NET_INVITE_MIN + NET_INVITE_FIELD * NET_INVITE_ADDRESSES;
constexpr size_t NET_HELLO_MIN = 58;
constexpr int NET_HELLO_NAME_MAX = 63;

// First byte of a datagram.
enum NetDatagramKind : uint8_t {
    NET_DATAGRAM_SEALED = 0,
    NET_DATAGRAM_HELLO = 1,
    NET_DATAGRAM_PUNCH = 2,
    NET_DATAGRAM_KNOCK = 3,
    NET_DATAGRAM_INVITATION = 4,
};

// First byte of an opened payload (NetPacketKind).
enum NetPacketKind : uint8_t {
    NET_PACKET_HELLO = 1,
    NET_PACKET_TILES = 2,
    NET_PACKET_PALETTE = 3,
    NET_PACKET_SOUND = 4,
    NET_PACKET_KEYS = 5,
    NET_PACKET_WELCOME = 6,
    NET_PACKET_BYE = 7,
    NET_PACKET_PING = 8,
    NET_PACKET_PONG = 9,
    NET_PACKET_MOUSE = 10,
    NET_PACKET_FULL = 11,
    NET_PACKET_KICKED = 12,
};

// Fixed payload lengths.
constexpr size_t NET_SOUND_SIZE = 267;
constexpr size_t NET_KEYS_SIZE = 37;
constexpr size_t NET_PING_SIZE = 9;
constexpr size_t NET_PONG_SIZE = 25;
constexpr size_t NET_MOUSE_SIZE = 11;

// Transport state of one remote peer.
struct NetPeer {
    int socket;               // the session socket, shared, not owned
    // Under lock:
    sockaddr_in address;
    uint32_t active;          // sending to an inactive peer does nothing
    uint8_t sendKey[NET_KEY];     // secret
    uint8_t receiveKey[NET_KEY];  // secret
    uint64_t sendCounter;     // counter of the last packet sent
    // Only the thread that reads the socket:
    uint64_t highestReceived;
    uint64_t replayBitmap;    // bit i: highestReceived - i was received
    std::mutex lock;
};

// Seals and sends one payload (under 1376 bytes). True when the whole
// datagram went out. Any thread.
bool netPacketSend(NetPeer* peer, const uint8_t* payload, size_t length);
// Accepts one sealed datagram: payload (length - 25 bytes, at most 1375)
// written only when the counter is fresh and the tag right. Never logs.
bool netPacketOpen(NetPeer* peer, const uint8_t* datagram, size_t length, uint8_t* payload, size_t* payloadLength);
// keys out: 64 bytes, the send key then the receive key. False, writing
// nothing, when the agreement is all zero (a small-order public key).
bool netSessionKeys(uint8_t keys[2 * NET_KEY], const uint8_t ownSecret[NET_KEY], const uint8_t peerPublic[NET_KEY],
                    const uint8_t firstTranscript[NET_KEY], const uint8_t secondTranscript[NET_KEY],
                    const char* sessionText, int host);
// Sets a peer's keys and clears its counters and window (a new join).
void netPeerKeysSet(NetPeer* peer, const uint8_t keys[2 * NET_KEY]);
// Wipes a peer's keys and makes it inactive.
void netPeerWipe(NetPeer* peer);

// A fresh X25519 key pair from the secure random source; false when none.
bool netKeyPairMake(uint8_t secret[NET_KEY], uint8_t publicKey[NET_KEY]);
// The invitation key of a ticket; false when the agreement is all zero.
bool netInvitationKey(uint8_t key[NET_KEY], const uint8_t ownSecret[NET_KEY], const uint8_t otherPublic[NET_KEY],
                      const char ticket[NET_TICKET_TEXT]);

// Knock: [3][guest public key][nonce][ticket text sealed][tag]. The ticket
// is sealed under a key of X25519(guest secret, host public key), so only
// the host learns it. False when the host key gives no agreement.
bool netKnockBuild(uint8_t out[NET_KNOCK_SIZE], const uint8_t guestSecret[NET_KEY], const uint8_t guestPublic[NET_KEY],
                   const uint8_t hostPublic[NET_KEY], const char ticket[NET_TICKET_TEXT]);
// The host's side: false unless the length and kind fit, the seal opens
// with the host's secret and the knock's key, and the ticket is 32
// lower-case hex digits. ticket gets the text and a NUL.
bool netKnockOpen(const uint8_t* data, size_t length, const uint8_t hostSecret[NET_KEY], uint8_t guestPublic[NET_KEY],
                  char ticket[NET_TICKET_TEXT + 1]);

// Invitation from the host: the session id and up to four local address
// entries of the comma list (entries of 22 characters or more skipped).
// Returns the datagram length, 0 when no key could be made. out holds
// NET_INVITE_MAX bytes.
size_t netInvitationBuild(uint8_t* out, const uint8_t hostSecret[NET_KEY], const uint8_t guestPublic[NET_KEY],
                          const char ticket[NET_TICKET_TEXT], const uint8_t sessionId[NET_SESSION_ID],
                          const char* localList);
// The guest's side: the number of addresses (0 to 4) with the session id and
// the address texts, or -1 for anything not a valid invitation for this
// guest key and ticket.
int netInvitationOpen(const uint8_t* data, size_t length, const uint8_t guestSecret[NET_KEY],
                      const uint8_t guestPublic[NET_KEY], const uint8_t hostPublic[NET_KEY],
                      const char ticket[NET_TICKET_TEXT], uint8_t sessionId[NET_SESSION_ID],
                      char addresses[NET_INVITE_ADDRESSES][NET_INVITE_FIELD]);

// Hello from a guest to its host, sealed with the peer's send key and the
// next send counter; the name is cut to 63 bytes, "Pelaaja" when empty.
// Returns the length sent, 0 when nothing went out. out: 58 + 63 bytes.
size_t netHelloBuild(NetPeer* host, const uint8_t guestPublic[NET_KEY], const char* name, uint8_t* out);
// The guest key of a hello, before its keys are known; false unless the
// length and kind fit.
bool netHelloPeek(const uint8_t* data, size_t length, uint8_t guestPublic[NET_KEY]);
// Opens a hello with the guest-to-host key: its counter and the name (NUL
// ended, 64 bytes).
bool netHelloOpen(const uint8_t* data, size_t length, const uint8_t receiveKey[NET_KEY], uint64_t* counter,
                  char name[NET_HELLO_NAME_MAX + 1]);
// The 4-byte punch.
void netPunchBuild(uint8_t out[NET_PUNCH_SIZE]);

// The 96-character session text: hex of the session id, then of the host key.
void netSessionText(const uint8_t sessionId[NET_SESSION_ID], const uint8_t hostPublic[NET_KEY],
                    char out[NET_SESSION_TEXT]);
