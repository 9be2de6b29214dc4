#pragma once
// What starts and ends a shared session and what the interface reads of
// it: the session socket, the host's start, the session's stop, guest
// removal, the status snapshot, and the overlay's requests to the host
// thread over the launcher's one session record.
#include <cstddef>
#include <cstdint>

struct NetSession;
struct PlaySession;

// The status snapshot that the game window's overlay draws.
constexpr int NET_STATUS_PEOPLE = 3;
struct NetStatusEntry {
    int32_t userId;
    char name[96];
    char address[64];
    uint8_t publicKey[32];
};
struct NetStatus {
    int32_t role;      // 0 none, 1 host, 2 guest
    uint64_t startNs;  // hosting start or connection time
    int32_t count;
    NetStatusEntry entries[NET_STATUS_PEOPLE];
};

// Opens the session UDP socket (1 MiB receive buffer) on port, or on any
// port when that one cannot be had; stores the bound port. -1 when none.
int netSocketOpen(NetSession* session, int port);
// Ends the session's threads and clears the record (no game is stopped).
void netSessionStop(NetSession* session);
// Removes one guest slot (under the record lock).
void netGuestRemove(NetSession* session, int slot);
// The status snapshot of a session; true when its role is not 0.
bool netSessionStatus(NetSession* session, NetStatus* status);
// Stores the error text, logs it and sets the failed state.
void netSessionFail(NetSession* session, const char* text);
// Copies the texts netAddressesPublish made into the record's own fields.
void netSessionAddressesTake(NetSession* session);

// Starts hosting the play session: the socket on 47800 (or any), the keys,
// the host thread. False with the reason and state 5.
bool netHostStart(NetSession* session, PlaySession* play, int players, double streamRate, char* reason,
                  size_t reasonSize);
// Removes control bytes from a peer-supplied name, in place.
void netNameClean(char* name);

// The launcher's session (g_session): its snapshot, true when the role is
// not 0.
bool netStatusGet(NetStatus* status);
// Hosting: ask the host thread to send the whole picture again.
void netRefreshRequest();
// Hosting: ask the host thread to remove the guest with this key.
void netKickRequest(const uint8_t publicKey[32]);
