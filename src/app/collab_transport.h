#pragma once
// The collaboration transport: one TLS connection to a relay, over which the
// process joins a room under a user name, hears who else is there and
// exchanges data frames with the other members. One per process, used from
// one thread; every event arrives through the callbacks, from inside
// collabTransPoll or from the call that failed.
//
// Frames (both ways, little-endian): total length (4 bytes, itself
// included, 5 .. 131,072), type (1 byte), body. The relay's certificate and
// host name are always checked; RUVVA_CA_FILE replaces the system's
// certificate authorities, as for HTTP.
#include <cstddef>
#include <cstdint>

constexpr int COLLAB_ROOM_MAX = 32;         // bytes with the terminator
constexpr int COLLAB_NAME_MAX = 64;         // bytes with the terminator
constexpr int COLLAB_FRAME_MIN = 5;
constexpr int COLLAB_FRAME_MAX = 131072;    // whole frame, length field included
constexpr int COLLAB_BODY_MAX = COLLAB_FRAME_MAX - COLLAB_FRAME_MIN;
constexpr int COLLAB_RECEIVE_SLACK = 256;   // free bytes kept for each read
constexpr int COLLAB_RECEIVE_BUFFER = COLLAB_FRAME_MAX + COLLAB_RECEIVE_SLACK;
constexpr int COLLAB_CONNECT_TIMEOUT_MS = 10000;
constexpr int COLLAB_SEND_TIMEOUT_MS = 5000;  // for the rest of a frame the socket took only in part
constexpr int COLLAB_POLL_READS = 64;         // reads per poll, so one busy peer cannot hold the caller

enum CollabFrameType : uint8_t {
    COLLAB_FRAME_JOIN = 1,
    COLLAB_FRAME_MEMBERS = 2,
    COLLAB_FRAME_JOINED = 3,
    COLLAB_FRAME_LEFT = 4,
    COLLAB_FRAME_DATA = 5,
};

typedef void (*CollabMembersDoneFn)();
typedef void (*CollabNameFn)(const char* name);
typedef void (*CollabDataFn)(const char* sender, const uint8_t* payload, int32_t length);
typedef void (*CollabErrorFn)(const char* text);

// Any may be null. Marks the transport closed.
void collabTransSetCallbacks(CollabMembersDoneFn membersDone, CollabNameFn memberJoined, CollabNameFn memberLeft,
                             CollabDataFn data, CollabErrorFn error);
// Connects (blocking, IPv4, TLS) and sends the join frame. Room: at most 31
// bytes, user: at most 63. 0, or -1 after the error callback.
int collabTransConnect(const char* host, int port, const char* room, const char* user);
// One data frame from the own user name to target (null or "" for none).
// 0, or -1 (closed, too large, or the send failed).
int collabTransSend(const uint8_t* payload, int32_t length, const char* target);
// Reads what arrived and dispatches the complete frames.
void collabTransPoll();
void collabTransClose();
int collabTransIsOpen();

// Dispatches the complete frames at the start of bytes to the callbacks and
// returns how many bytes they took, or -1 when a frame length is out of
// range (the stream can no longer be trusted). Stops early when a callback
// closes or reopens the transport.
int collabTransDispatch(const uint8_t* bytes, size_t length);
