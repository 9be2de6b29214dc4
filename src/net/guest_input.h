#pragma once
// A session guest's input towards its host: the record the game window
// fills under the session's lock, and the key-state and mouse packets built
// from it, each sent twice so that one lost datagram loses nothing.
#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr size_t GUEST_KEY_PACKET = 37;
constexpr size_t GUEST_MOUSE_PACKET = 11;
constexpr uint8_t GUEST_KIND_KEYS = 5;
constexpr uint8_t GUEST_KIND_MOUSE = 10;
constexpr int GUEST_WHEEL_MAX = 8;
constexpr int32_t GUEST_CONNECTED = 4;  // the session state of a connected guest

// A guest's input towards the host: every field under lock. The session
// guest owns the record and its send hook.
struct GuestInput {
    std::mutex* lock;
    int32_t state;            // the session state word
    uint8_t keys[32];         // bit u % 8 of byte u / 8: usage u held
    uint32_t keySequence;
    uint64_t keySentNs;
    uint16_t totalX, totalY;  // running motion totals, wrapping
    uint8_t lastButtons;
    int32_t wheel;            // accumulated steps not yet sent
    uint32_t mouseSequence;
    uint64_t mouseSentNs;
    void (*send)(void* user, const uint8_t* packet, size_t length);
    void* user;
};

// The packets.
void guestKeyPacket(uint8_t out[GUEST_KEY_PACKET], uint32_t sequence, const uint8_t keys[32]);
void guestMousePacket(uint8_t out[GUEST_MOUSE_PACKET], uint32_t sequence, uint16_t totalX, uint16_t totalY,
                      uint8_t buttons, int32_t wheel);
// A guest's key change: the bit set or cleared, and when it changed the key
// state sent twice with consecutive sequence numbers.
void guestKeySend(GuestInput* guest, int usage, bool pressed);
// A guest's mouse step; sent twice (the same bytes) when anything changed.
void guestMouseSend(GuestInput* guest, int ix, int iy, uint8_t buttons, int32_t wheel);
// The buttons let go when the pointer is not locked (sent when any was held).
void guestMouseRelease(GuestInput* guest);
// The empty key state sent once (the overlay opening).
void guestKeysClear(GuestInput* guest);
