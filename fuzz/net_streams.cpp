// A guest's readers of the host's picture and sound streams on arbitrary
// bytes: byte 0 picks tiles, palette or sound; the rest is the payload. The
// picture record lives across inputs, so a palette and tiles of one input
// meet those of the inputs before it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/session.h"
#include "net/streams.h"

static NetGuestPictureState g_picture;
static bool g_ready;

static void setUp() {
    size_t pixels = (size_t)NET_GUEST_MAX_WIDTH * NET_GUEST_MAX_HEIGHT;
    g_picture.index = (uint8_t*)calloc(pixels, 1);
    g_picture.rgba = (uint8_t*)calloc(pixels, 4);
    g_picture.tileVersion = (uint16_t*)calloc(NET_GUEST_TILES, sizeof(uint16_t));
    g_picture.waiting = (uint8_t*)calloc(NET_GUEST_TILES, 1);
    if (!g_picture.index || !g_picture.rgba || !g_picture.tileVersion || !g_picture.waiting) abort();
    g_ready = true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_ready) setUp();
    if (size < 1) return 0;
    int reader = data[0] % 3;
    // The payload in a buffer of its own size, so a read past it is seen.
    size_t length = size - 1;
    uint8_t* payload = (uint8_t*)malloc(length ? length : 1);
    if (!payload) return 0;
    if (length) memcpy(payload, data + 1, length);
    if (reader == 0) {
        netGuestTilesApply(&g_picture, payload, length);
    } else if (reader == 1) {
        netGuestPaletteApply(&g_picture, payload, length);
    } else {
        uint32_t sequence = 0;
        static int16_t samples[NET_SOUND_SAMPLES];
        netSoundDecode(payload, length, &sequence, samples);
    }
    free(payload);
    return 0;
}
