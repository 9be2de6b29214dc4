// The guest's key state and mouse towards the host: the record changes
// under its lock, the packet is built from a copy taken there, and sent
// after unlocking.
#include "net/guest_input.h"

#include <cstring>

#include "core/boottrace.h"

// Writes the low byte first whatever the machine's byte order: 0x01020304 leaves as 04 03 02 01,
// the order the host's get32 reads.
static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static void put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static int wheelClamp(int32_t wheel) {
    return wheel > GUEST_WHEEL_MAX ? GUEST_WHEEL_MAX : (wheel < -GUEST_WHEEL_MAX ? -GUEST_WHEEL_MAX : wheel);
}

void guestKeyPacket(uint8_t out[GUEST_KEY_PACKET], uint32_t sequence, const uint8_t keys[32]) {
    out[0] = GUEST_KIND_KEYS;
    put32(out + 1, sequence);
    memcpy(out + 5, keys, 32);
}

void guestMousePacket(uint8_t out[GUEST_MOUSE_PACKET], uint32_t sequence, uint16_t totalX, uint16_t totalY,
                      uint8_t buttons, int32_t wheel) {
    out[0] = GUEST_KIND_MOUSE;
    put32(out + 1, sequence);
    put16(out + 5, totalX);
    put16(out + 7, totalY);
    out[9] = buttons;
    // The clamp to 8 steps either way makes the cast to one signed byte lossless; -3 travels as
    // 0xFD.
    out[10] = (uint8_t)(int8_t)wheelClamp(wheel);
}

static void guestSend(GuestInput* guest, const uint8_t* packet, size_t length) {
    if (guest->send) guest->send(guest->user, packet, length);
}

// Number and key bits are taken under one hold of the lock, so a higher sequence number carries a
// state at least as new.
static void keyStateSendOnce(GuestInput* guest) {
    uint8_t packet[GUEST_KEY_PACKET];
    {
        std::lock_guard<std::mutex> lock(*guest->lock);
        guest->keySequence++;
        guestKeyPacket(packet, guest->keySequence, guest->keys);
        guest->keySentNs = clockNowNs();
    }
    guestSend(guest, packet, sizeof packet);
}

void guestKeySend(GuestInput* guest, int usage, bool pressed) {
    // Usages above 255 would index past the 32 bytes of the key bits.
    if (usage < 1 || usage > 255) return;
    bool changed;
    {
        std::lock_guard<std::mutex> lock(*guest->lock);
        // Usage 225 is bit 1 of byte 28, since 225 / 8 is 28 with 1 left over.
        uint8_t* byte = &guest->keys[usage / 8];
        uint8_t before = *byte;
        if (pressed) *byte |= (uint8_t)(1u << (usage % 8));
        else *byte &= (uint8_t)~(1u << (usage % 8));
        changed = *byte != before;
    }
    if (!changed) return;
    keyStateSendOnce(guest);
    keyStateSendOnce(guest);
}

// The caller holds the lock. Wheel steps are zeroed once packed, so the next packet does not turn
// them again.
static void mousePacketTake(GuestInput* guest, uint8_t packet[GUEST_MOUSE_PACKET]) {
    guest->mouseSequence++;
    guestMousePacket(packet, guest->mouseSequence, guest->totalX, guest->totalY, guest->lastButtons, guest->wheel);
    guest->wheel = 0;
    guest->mouseSentNs = clockNowNs();
}

void guestMouseSend(GuestInput* guest, int ix, int iy, uint8_t buttons, int32_t wheel) {
    wheel = wheelClamp(wheel);
    uint8_t packet[GUEST_MOUSE_PACKET];
    bool changed;
    {
        std::lock_guard<std::mutex> lock(*guest->lock);
        changed = ix != 0 || iy != 0 || buttons != guest->lastButtons || wheel != 0;
        // Totals wrap at 65536: 65530 plus 10 gives 4, and the host's signed 16-bit difference is
        // 10 again. Motion in a lost packet arrives with the next total.
        guest->totalX = (uint16_t)(guest->totalX + (uint16_t)ix);
        guest->totalY = (uint16_t)(guest->totalY + (uint16_t)iy);
        guest->lastButtons = buttons;
        guest->wheel += wheel;
        if (changed) mousePacketTake(guest, packet);
    }
    if (!changed) return;
    guestSend(guest, packet, sizeof packet);
    // The copy has the same sequence number, so the host drops it if the first arrived and the
    // wheel turns once.
    guestSend(guest, packet, sizeof packet);
}

void guestMouseRelease(GuestInput* guest) {
    uint8_t packet[GUEST_MOUSE_PACKET];
    {
        std::lock_guard<std::mutex> lock(*guest->lock);
        if (guest->lastButtons == 0) return;
        guest->lastButtons = 0;
        mousePacketTake(guest, packet);
    }
    guestSend(guest, packet, sizeof packet);
    guestSend(guest, packet, sizeof packet);
}

void guestKeysClear(GuestInput* guest) {
    {
        std::lock_guard<std::mutex> lock(*guest->lock);
        memset(guest->keys, 0, sizeof guest->keys);
    }
    // Sent even when no key was held, with a fresh sequence number so the host takes it as news.
    keyStateSendOnce(guest);
}
