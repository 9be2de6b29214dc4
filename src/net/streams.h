#pragma once
// The host's picture and sound streams and their decoding on a guest: the
// picture as a palettised, tiled, LZ4-compressed stream, the sound as IMA
// ADPCM blocks of 256 stereo frames.
#include <cstddef>
#include <cstdint>

#include "net/pacing.h"
#include "net/session.h"

struct PlaySession;

constexpr int NET_TILES_PER_ROW = NET_PICTURE_WIDTH / NET_TILE;  // 45
constexpr int NET_ROUND_ROBIN = 20;           // unchanged tiles refreshed per picture
constexpr int NET_COLOUR_SLOTS = 1024;
constexpr size_t NET_TILE_RECORD_MAX = 5 + 16 * 16;
constexpr size_t NET_GROUP_CLOSE = 4095;      // a record group is sent once above this
constexpr int NET_GROUP_RECORDS = 64;
constexpr size_t NET_TILES_HEADER = 7;
constexpr size_t NET_LZ4_MAX = 1367;
constexpr size_t NET_TILES_RAW_MAX = 4357;    // decompressed records of one packet at most
constexpr uint64_t NET_PALETTE_EVERY_NS = 250ull * 1000000ull;
constexpr size_t NET_SHARE_BEHIND_MAX = 262144;
constexpr size_t NET_SHARE_SKIP_TO = 131072;
constexpr size_t NET_SHARE_TAKE = 1024;
constexpr int NET_SOUND_SAMPLES = 2 * NET_SOUND_BLOCK_FRAMES;

// Sends one payload to every guest; returns how many it reached.
struct NetSender {
    int (*send)(void* user, const uint8_t* payload, size_t length);
    void* user;
};

struct NetColourSlot {
    uint8_t used;
    uint32_t key;
    uint8_t index;
};

struct NetPictureEncoder {
    uint8_t* rgba;      // 720 x 480 x 4
    uint8_t* current;   // 720 x 480 palette indexes
    uint8_t* previous;
    uint8_t selected[NET_PICTURE_TILES];
    uint16_t list[NET_PICTURE_TILES + NET_ROUND_ROBIN];
    NetColourSlot colours[NET_COLOUR_SLOTS];
    uint8_t palette[NET_PALETTE_MAX * 3];
    int32_t paletteCount;
    uint16_t paletteVersion;
    uint16_t sentVersion;
    int32_t sentCount;
    uint64_t paletteDeadlineNs;
    int32_t paletteDirty;
    int32_t forceFull;
    int32_t roundRobin;
    uint64_t encoded, skipped;
    // Statistics of the current period.
    uint64_t periodPictures, periodReplaced, periodBytes, slowestNs, lastPictureNs;
    uint64_t periodSoundFrames, longestSoundGapNs, lastSoundWakeNs;
};

struct NetSoundEncoder {
    int16_t predictor[2];
    uint8_t step[2];
    int16_t buffer[NET_SOUND_SAMPLES];
    int32_t fill;
    uint32_t sequence;
};

bool netPictureEncoderInit(NetPictureEncoder* enc);
void netPictureEncoderFree(NetPictureEncoder* enc);
// Makes the next picture send every tile and the palette.
void netPictureFull(NetPictureEncoder* enc);
// Copies the capture frame under its lock and encodes it (netPictureEncode).
size_t netSendFrame(NetPictureEncoder* enc, PlaySession* play, uint64_t now, NetSender* sender);
// Encodes enc->rgba and sends palette and tiles; returns the bytes to charge.
size_t netPictureEncode(NetPictureEncoder* enc, uint64_t now, NetSender* sender);
// Builds the record of one tile of a 720-wide index picture; its length.
size_t netTileRecordBuild(const uint8_t* indexes, int stride, int tile, uint8_t out[NET_TILE_RECORD_MAX]);
// Compresses a run of records into tiles packets (split when they do not
// fit); returns the bytes to charge.
size_t netTilesSend(const uint8_t* records, const size_t* ends, int count, const uint8_t header[NET_TILES_HEADER],
                    NetSender* sender);
// Decodes the records of one tiles packet into an index picture of
// width x height; the decoded tile indexes go to tiles (room for 256).
int netTilesDecode(const uint8_t* data, size_t length, int recordCount, uint8_t* indexes, int width, int height,
                   uint16_t* tiles);

// Appends 16-bit stereo samples; sends every complete block. Returns the
// bytes to charge.
size_t netSoundEncode(NetSoundEncoder* enc, const int16_t* samples, size_t count, NetSender* sender);
// The host's sound wake-up: drains the share ring from *readPos.
size_t netSoundDrain(NetSoundEncoder* enc, PlaySession* play, uint64_t* readPos, NetSender* sender);
// A 267-byte block into 256 stereo frames; false for a bad step index.
bool netSoundDecode(const uint8_t* payload, size_t length, uint32_t* sequence, int16_t out[NET_SOUND_SAMPLES]);

// Guest: converts one tile to RGBA from its palette, or marks it waiting.
void netGuestTileDirty(NetGuestPictureState* picture, int tile);
// Guest: a tiles or palette payload applied to the picture (caller holds
// the record lock). False when the payload is not usable.
bool netGuestTilesApply(NetGuestPictureState* picture, const uint8_t* payload, size_t length);
bool netGuestPaletteApply(NetGuestPictureState* picture, const uint8_t* payload, size_t length);
// Guest: one decoded block into the ring (caller holds the sound lock).
void netGuestSoundWrite(NetGuestSound* sound, uint32_t first, const int16_t* frames, uint64_t now);
