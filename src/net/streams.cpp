// Picture and sound streams of a shared session: palettising, tile records,
// LZ4 packets and IMA ADPCM on the host; their decoding on a guest.
#include "net/streams.h"

#include <lz4.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/boottrace.h"
#include "core/log.h"
#include "play/session.h"

// Built from shifts so that the packets are little-endian on any machine: 0x1234 is stored as 34
// 12.
static void put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
// Each byte is widened before its shift; as a plain int, a top byte of 128 or more would overflow
// at << 24.
static uint32_t get32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// ---- picture, host ----

bool netPictureEncoderInit(NetPictureEncoder* enc) {
    // Clearing first leaves null pointers for netPictureEncoderFree when an allocation fails
    // halfway. A struct that already owns buffers must be freed before this call, or they are
    // lost.
    memset(enc, 0, sizeof *enc);
    size_t pixels = (size_t)NET_PICTURE_WIDTH * NET_PICTURE_HEIGHT;
    enc->rgba = (uint8_t*)malloc(pixels * 4);
    enc->current = (uint8_t*)calloc(pixels, 1);
    enc->previous = (uint8_t*)calloc(pixels, 1);
    if (!enc->rgba || !enc->current || !enc->previous) {
        netPictureEncoderFree(enc);
        return false;
    }
    // There is no earlier picture to compare with, so the first one goes out whole with its
    // palette.
    enc->forceFull = 1;
    enc->paletteDirty = 1;
    return true;
}

void netPictureEncoderFree(NetPictureEncoder* enc) {
    free(enc->rgba);
    free(enc->current);
    free(enc->previous);
    // Null pointers make a second call harmless.
    enc->rgba = enc->current = enc->previous = nullptr;
}

// Only sets flags, which the next netPictureEncode acts on. They stay set until a palette and a
// picture have gone through, so a skipped picture doesn't lose the request.
void netPictureFull(NetPictureEncoder* enc) {
    enc->forceFull = 1;
    enc->paletteDirty = 1;
}

// One palettising pass; false when a colour did not fit.
static bool palettise(NetPictureEncoder* enc) {
    // The colour table lives on between pictures. Within one palette version a colour keeps its
    // index and new ones are only appended, so tiles sent earlier stay right when the palette
    // grows.
    size_t pixels = (size_t)NET_PICTURE_WIDTH * NET_PICTURE_HEIGHT;
    bool fits = true;
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t* p = enc->rgba + i * 4;
        uint32_t key = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
        // The product wraps at 32 bits and its top 10 bits, 0 to 1023, choose where the search
        // starts. Alpha is not part of the key.
        uint32_t slot = (uint32_t)(key * 0x9E3779B1u) >> 22;
        uint8_t index = 0;
        for (int probe = 0; probe < NET_COLOUR_SLOTS; probe++) {
            NetColourSlot* s = &enc->colours[(slot + (uint32_t)probe) % NET_COLOUR_SLOTS];
            if (s->used && s->key == key) {
                index = s->index;
                break;
            }
            // Entries are never removed one by one, so the first unused slot proves the colour is
            // new.
            if (!s->used) {
                if (enc->paletteCount < NET_PALETTE_MAX) {
                    s->used = 1;
                    s->key = key;
                    s->index = (uint8_t)enc->paletteCount;
                    memcpy(enc->palette + 3 * enc->paletteCount, p, 3);
                    index = s->index;
                    enc->paletteCount++;
                } else {
                    // The pixel falls back to index 0 and the pass goes on; the caller doesn't
                    // send the result of such a pass.
                    fits = false;
                }
                break;
            }
        }
        enc->current[i] = index;
    }
    return fits;
}

// Writes the tile number, a pairs flag, a mask of repeated rows, then the rows not in the mask. In
// a one-coloured tile rows 1 to 15 repeat and pixels pair up, so it takes 5 + 8 = 13 bytes; the
// worst case is 5 + 16 * 16 = 261.
size_t netTileRecordBuild(const uint8_t* indexes, int stride, int tile, uint8_t out[NET_TILE_RECORD_MAX]) {
    int perRow = stride / NET_TILE;
    const uint8_t* origin = indexes + (size_t)(tile / perRow) * NET_TILE * stride + (size_t)(tile % perRow) * NET_TILE;
    bool pairs = true;
    uint16_t mask = 0;
    for (int r = 0; r < NET_TILE; r++) {
        const uint8_t* row = origin + (size_t)r * stride;
        // One unequal pair anywhere makes the whole tile use full rows, since the flag covers all
        // of it.
        for (int x = 0; x < NET_TILE && pairs; x += 2)
            if (row[x] != row[x + 1]) pairs = false;
        // Row 0 has nothing above it inside the tile, so bit 0 stays clear; netTilesDecode takes a
        // set bit 0 as damage.
        if (r > 0 && memcmp(row, row - stride, NET_TILE) == 0) mask |= (uint16_t)(1u << r);
    }
    put16(out, (uint16_t)tile);
    out[2] = pairs ? 1 : 0;
    put16(out + 3, mask);
    size_t at = 5;
    for (int r = 0; r < NET_TILE; r++) {
        if (mask & (1u << r)) continue;
        const uint8_t* row = origin + (size_t)r * stride;
        if (pairs) {
            for (int x = 0; x < NET_TILE; x += 2) out[at++] = row[x];
        } else {
            memcpy(out + at, row, NET_TILE);
            at += NET_TILE;
        }
    }
    return at;
}

// Packs the records into one payload, and when they don't fit splits them in halves and tries each
// again. ends[i] is the offset just past record i. Returns the bytes to charge, multiplied by the
// number send reports.
size_t netTilesSend(const uint8_t* records, const size_t* ends, int count, const uint8_t header[NET_TILES_HEADER],
                    NetSender* sender) {
    if (count <= 0) return 0;
    size_t begin = 0;  // ends are offsets from records
    size_t length = ends[count - 1] - begin;
    uint8_t payload[NET_TILES_HEADER + 1 + NET_LZ4_MAX];
    // LZ4_compress_default returns 0 when the result would not fit in NET_LZ4_MAX, and that leads
    // to the split below.
    int packed = length <= (size_t)LZ4_MAX_INPUT_SIZE
                     ? LZ4_compress_default((const char*)records, (char*)payload + NET_TILES_HEADER + 1, (int)length,
                                            (int)NET_LZ4_MAX)
                     : 0;
    if (packed > 0) {
        memcpy(payload, header, NET_TILES_HEADER);
        payload[NET_TILES_HEADER] = (uint8_t)count;
        int reached = sender->send(sender->user, payload, NET_TILES_HEADER + 1 + (size_t)packed);
        return (size_t)reached * ((size_t)packed + NET_CHARGE_TILES);
    }
    // A single record can't be split further, so it is left out and nothing is charged. This also
    // ends the recursion.
    if (count == 1) return 0;
    int half = count / 2;
    size_t charged = netTilesSend(records, ends, half, header, sender);
    size_t split = ends[half - 1];
    size_t rest[NET_GROUP_RECORDS];
    // The second half starts at its own first record, so its offsets are rebased. With ends 13,
    // 26, 159, 172 the split is 26, and the rest becomes 133, 146 counted from records + 26.
    for (int i = half; i < count; i++) rest[i - half] = ends[i] - split;
    return charged + netTilesSend(records + split, rest, count - half, header, sender);
}

// Works from enc->rgba: colours become indexes, the palette goes out when due, then the chosen
// tiles are grouped into packets. Returns the bytes charged, or 0 for a skipped picture.
size_t netPictureEncode(NetPictureEncoder* enc, uint64_t now, NetSender* sender) {
    if (!palettise(enc)) {
        // The palette filled up, perhaps with colours of earlier pictures. Starting again from
        // empty gives indexes new meanings, so the version changes and everything is sent again.
        memset(enc->colours, 0, sizeof enc->colours);
        enc->paletteCount = 0;
        enc->paletteVersion++;
        netPictureFull(enc);
        // A second failure means this picture alone has too many colours. The full-picture flags
        // stay set for the next one that fits, and only the first skip is logged.
        if (!palettise(enc)) {
            if (enc->skipped++ == 0) LOGF(LOG_INFO, "net: a picture with more than 256 colours was skipped");
            enc->lastPictureNs = now;
            return 0;
        }
    }
    size_t charge = 0;
    // Sent when asked for, when the version or count changed, and again at intervals, so a guest
    // that missed one gets it later. It goes before the tiles that use it.
    if (enc->paletteDirty || enc->paletteVersion != enc->sentVersion || enc->paletteCount != enc->sentCount ||
        now >= enc->paletteDeadlineNs) {
        uint8_t payload[4 + NET_PALETTE_MAX * 3];
        payload[0] = NET_PACKET_PALETTE;
        put16(payload + 1, enc->paletteVersion);
        // Stored less one so that 256 colours fit in a byte as 255. A picture has at least one
        // colour, so the count is never 0 here.
        payload[3] = (uint8_t)(enc->paletteCount - 1);
        memcpy(payload + 4, enc->palette, (size_t)enc->paletteCount * 3);
        int reached = sender->send(sender->user, payload, 4 + (size_t)enc->paletteCount * 3);
        charge += (size_t)reached * (3 * (size_t)enc->paletteCount + NET_CHARGE_PALETTE);
        enc->sentVersion = enc->paletteVersion;
        enc->sentCount = enc->paletteCount;
        enc->paletteDirty = 0;
        enc->paletteDeadlineNs = now + NET_PALETTE_EVERY_NS;
    }
    // Tiles that changed, in order, then a few unchanged ones in turn.
    int listed = 0;
    for (int t = 0; t < NET_PICTURE_TILES; t++) {
        bool changed = enc->forceFull != 0;
        if (!changed) {
            // Index of the tile's top left pixel: whole rows of tiles above it, then the tiles to
            // its left.
            size_t base = (size_t)(t / NET_TILES_PER_ROW) * NET_TILE * NET_PICTURE_WIDTH + (size_t)(t % NET_TILES_PER_ROW) * NET_TILE;
            for (int r = 0; r < NET_TILE && !changed; r++) {
                size_t at = base + (size_t)r * NET_PICTURE_WIDTH;
                changed = memcmp(enc->current + at, enc->previous + at, NET_TILE) != 0;
            }
        }
        enc->selected[t] = changed ? 1 : 0;
        if (changed) enc->list[listed++] = (uint16_t)t;
    }
    // A few tiles go out even when unchanged, which in time repairs a tile a guest has missed.
    // selected keeps one already listed as changed from being sent twice.
    for (int k = 0; k < NET_ROUND_ROBIN; k++) {
        int t = (enc->roundRobin + k) % NET_PICTURE_TILES;
        if (!enc->selected[t]) enc->list[listed++] = (uint16_t)t;
    }
    enc->roundRobin = (enc->roundRobin + NET_ROUND_ROBIN) % NET_PICTURE_TILES;
    if (enc->encoded == 0)
        LOGF(LOG_INFO, "net: first picture %dx%d, %d tiles, palette %d colours", NET_PICTURE_WIDTH, NET_PICTURE_HEIGHT,
             listed, enc->paletteCount);

    uint8_t header[NET_TILES_HEADER];
    header[0] = NET_PACKET_TILES;
    put16(header + 1, enc->paletteVersion);
    put16(header + 3, NET_PICTURE_WIDTH);
    put16(header + 5, NET_PICTURE_HEIGHT);
    // A group is closed as soon as it passes NET_GROUP_CLOSE, so at most that much is in use when
    // a record is added, and the extra NET_TILE_RECORD_MAX always holds it.
    uint8_t group[NET_GROUP_CLOSE + NET_TILE_RECORD_MAX];
    size_t ends[NET_GROUP_RECORDS];
    int records = 0;
    size_t used = 0;
    for (int i = 0; i < listed; i++) {
        used += netTileRecordBuild(enc->current, NET_PICTURE_WIDTH, enc->list[i], group + used);
        ends[records++] = used;
        // The limit on records protects ends, and the last listed tile flushes whatever is left.
        if (used > NET_GROUP_CLOSE || records == NET_GROUP_RECORDS || i == listed - 1) {
            charge += netTilesSend(group, ends, records, header, sender);
            records = 0;
            used = 0;
        }
    }
    // Done whatever send reported. A tile that got lost comes again when it changes, when its
    // round-robin turn comes, or with a full picture.
    memcpy(enc->previous, enc->current, (size_t)NET_PICTURE_WIDTH * NET_PICTURE_HEIGHT);
    enc->forceFull = 0;
    enc->encoded++;
    enc->periodPictures++;
    enc->periodBytes += charge;
    enc->lastPictureNs = now;
    return charge;
}

size_t netSendFrame(NetPictureEncoder* enc, PlaySession* play, uint64_t now, NetSender* sender) {
    {
        // The lock covers only the copy, so whoever else takes frameMutex doesn't wait for
        // encoding and sending.
        std::lock_guard<std::mutex> hold(play->frameMutex);
        if (!play->frame) return 0;
        memcpy(enc->rgba, play->frame, (size_t)NET_PICTURE_WIDTH * NET_PICTURE_HEIGHT * 4);
    }
    size_t charge = netPictureEncode(enc, now, sender);
    // Measured from the caller's now, so any wait for the lock counts too.
    uint64_t took = clockNowNs() - now;
    if (took > enc->slowestNs) enc->slowestNs = took;
    return charge;
}

// Writes whole tiles into indexes and lists their numbers in tiles, which needs room for
// recordCount entries. Damaged data ends the loop, and the tiles decoded before it are kept. width
// must be a multiple of the tile size.
int netTilesDecode(const uint8_t* data, size_t length, int recordCount, uint8_t* indexes, int width, int height,
                   uint16_t* tiles) {
    int perRow = width / NET_TILE, tileCount = perRow * (height / NET_TILE);
    size_t at = 0;
    int read = 0, decoded = 0;
    // A record has at least 5 bytes of header. The subtraction can't wrap, because at moves only
    // by sizes checked against what is left.
    while (length - at > 4 && read < recordCount) {
        const uint8_t* r = data + at;
        int tile = get16(r);
        bool pairs = r[2] != 0;
        uint16_t mask = get16(r + 3);
        // Row 0 can't repeat the row above: that lies outside the tile and, for the top tiles,
        // before the buffer.
        if (mask & 1) break;
        int rows = NET_TILE - __builtin_popcount(mask);
        // Each mask bit is a row without data. Mask 0xFFFE has 15 bits set, so one row is stored:
        // 13 bytes with pairs, 21 without.
        size_t size = 5 + (size_t)rows * (pairs ? 8 : 16);
        if (size > length - at) break;
        read++;
        at += size;
        // A tile outside the picture is passed over, but its bytes were already counted, so the
        // next record still reads correctly.
        if (tile >= tileCount) continue;
        uint8_t* origin = indexes + (size_t)(tile / perRow) * NET_TILE * width + (size_t)(tile % perRow) * NET_TILE;
        const uint8_t* src = r + 5;
        for (int y = 0; y < NET_TILE; y++) {
            uint8_t* row = origin + (size_t)y * width;
            if (mask & (1u << y)) {
                // Rows are filled from the top, so the row above is already final, even when it
                // was a repeat itself.
                memcpy(row, row - width, NET_TILE);
            } else if (pairs) {
                for (int x = 0; x < 8; x++) row[2 * x] = row[2 * x + 1] = src[x];
                src += 8;
            } else {
                memcpy(row, src, NET_TILE);
                src += NET_TILE;
            }
        }
        tiles[decoded++] = (uint16_t)tile;
    }
    return decoded;
}

// ---- sound ----

static const int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the whole code. Both halves are alike, so the sign bit doesn't affect the step; small
// differences lower it by one and large ones raise it by up to 8.
static const int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Applies one 4-bit code to the running state. Encoder and decoder share it, so both reach the
// same predictor. With s = 16, code 5 adds 2 + 16 + 4 = 22 and raises the step index by 4. The
// clamps keep the sample in 16 bits and the index inside the table.
static void adpcmStep(int16_t* predictor, uint8_t* step, int code) {
    int s = kStepTable[*step];
    int diff = s >> 3;
    if (code & 4) diff += s;
    if (code & 2) diff += s >> 1;
    if (code & 1) diff += s >> 2;
    int p = *predictor + ((code & 8) ? -diff : diff);
    *predictor = (int16_t)std::clamp(p, -32768, 32767);
    *step = (uint8_t)std::clamp((int)*step + kIndexTable[code], 0, 88);
}

// Finds the code greedily, comparing the difference with s, s/2 and s/4. From predictor 0 with s =
// 16, sample 20 gives code 5 and the predictor becomes 22. Going on from that decoded value, not
// from the true sample, keeps rounding errors from piling up.
static int adpcmEncode(int16_t* predictor, uint8_t* step, int sample) {
    int s = kStepTable[*step];
    int diff = sample - *predictor;
    int code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    if (diff >= s) {
        code |= 4;
        diff -= s;
    }
    if (diff >= s >> 1) {
        code |= 2;
        diff -= s >> 1;
    }
    if (diff >= s >> 2) code |= 1;
    adpcmStep(predictor, step, code);
    return code;
}

// count is in samples, left and right in turn. A partly filled block waits in enc->buffer for the
// next call, so callers may pass any amount.
size_t netSoundEncode(NetSoundEncoder* enc, const int16_t* samples, size_t count, NetSender* sender) {
    size_t charge = 0;
    for (size_t i = 0; i < count; i++) {
        enc->buffer[enc->fill++] = samples[i];
        if (enc->fill < NET_SOUND_SAMPLES) continue;
        uint8_t payload[NET_SOUND_SIZE];
        payload[0] = NET_PACKET_SOUND;
        // The header holds predictors and steps as they are before this block is encoded. A guest
        // can then decode each packet alone, even when the one before was lost.
        put32(payload + 1, enc->sequence);
        put16(payload + 5, (uint16_t)enc->predictor[0]);
        payload[7] = enc->step[0];
        put16(payload + 8, (uint16_t)enc->predictor[1]);
        payload[10] = enc->step[1];
        for (int f = 0; f < NET_SOUND_BLOCK_FRAMES; f++) {
            int left = adpcmEncode(&enc->predictor[0], &enc->step[0], enc->buffer[2 * f]);
            int right = adpcmEncode(&enc->predictor[1], &enc->step[1], enc->buffer[2 * f + 1]);
            payload[11 + f] = (uint8_t)(left | right << 4);
        }
        // Counts frames, not packets, so a guest can place a block by its number.
        enc->sequence += NET_SOUND_BLOCK_FRAMES;
        enc->fill = 0;
        charge += (size_t)sender->send(sender->user, payload, sizeof payload) * NET_CHARGE_SOUND;
    }
    return charge;
}

// Moves new sound from the session's shared ring to the encoder in pieces until less than one
// frame is left. The lock is held only to copy a piece, never while encoding or sending. readPos
// belongs to the caller and is kept between calls.
size_t netSoundDrain(NetSoundEncoder* enc, PlaySession* play, uint64_t* readPos, NetSender* sender) {
    size_t charge = 0;
    for (;;) {
        uint8_t bytes[NET_SHARE_TAKE];
        size_t take;
        {
            std::lock_guard<std::mutex> hold(play->ringMutex);
            if (!play->shareRing) return charge;
            // Both positions are running byte totals and only the mask turns them into ring
            // indexes. A reader too far behind jumps ahead and loses sound, rather than falling
            // further back.
            uint64_t available = play->shareWritten - *readPos;
            if (available > NET_SHARE_BEHIND_MAX) {
                *readPos = play->shareWritten - NET_SHARE_SKIP_TO;
                take = NET_SHARE_TAKE;
            } else if (available >= NET_SHARE_TAKE) {
                take = NET_SHARE_TAKE;
            } else {
                // Cut to whole frames of two 16-bit samples: with 7 bytes waiting it takes 4 and
                // leaves 3. A half frame would swap left and right from then on.
                take = (size_t)available & ~(size_t)3;
            }
            if (take < 4) return charge;
            for (size_t i = 0; i < take; i++) bytes[i] = play->shareRing[(*readPos + i) & PLAY_SHARE_RING_MASK];
            *readPos += take;
        }
        int16_t samples[NET_SHARE_TAKE / 2];
        memcpy(samples, bytes, take);
        charge += netSoundEncode(enc, samples, take / 2, sender);
    }
}

// Starts from the state in the packet and keeps nothing between calls. Steps over 88 are refused
// because they index kStepTable. On false, sequence and out are untouched.
bool netSoundDecode(const uint8_t* payload, size_t length, uint32_t* sequence, int16_t out[NET_SOUND_SAMPLES]) {
    if (length < NET_SOUND_SIZE || payload[7] > 88 || payload[10] > 88) return false;
    *sequence = get32(payload + 1);
    int16_t predictor[2] = {(int16_t)get16(payload + 5), (int16_t)get16(payload + 8)};
    uint8_t step[2] = {payload[7], payload[10]};
    for (int f = 0; f < NET_SOUND_BLOCK_FRAMES; f++) {
        uint8_t b = payload[11 + f];
        // The low half of the byte is left and the high half right, as netSoundEncode packed them.
        adpcmStep(&predictor[0], &step[0], b & 15);
        adpcmStep(&predictor[1], &step[1], b >> 4);
        out[2 * f] = predictor[0];
        out[2 * f + 1] = predictor[1];
    }
    return true;
}

// ---- picture, guest ----

void netGuestTileDirty(NetGuestPictureState* picture, int tile) {
    // Colours one tile if the palette of its version is here, otherwise marks it as waiting. A
    // waiting tile keeps its old pixels in rgba until a fitting palette arrives. A count of 0
    // marks an empty palette slot.
    uint16_t version = picture->tileVersion[tile];
    const NetGuestPalette* palette = nullptr;
    if (picture->palettes[1].count && picture->palettes[1].version == version) palette = &picture->palettes[1];
    else if (picture->palettes[0].count && picture->palettes[0].version == version) palette = &picture->palettes[0];
    if (!palette) {
        picture->waiting[tile] = 1;
        return;
    }
    int width = picture->width, perRow = width / NET_TILE;
    size_t origin = (size_t)(tile / perRow) * NET_TILE * width + (size_t)(tile % perRow) * NET_TILE;
    // The stored palette may be an earlier, shorter one of the same version. All indexes are
    // checked before any pixel is painted, so a tile is never half coloured.
    for (int y = 0; y < NET_TILE; y++)
        for (int x = 0; x < NET_TILE; x++)
            if (picture->index[origin + (size_t)y * width + x] >= palette->count) {
                picture->waiting[tile] = 1;
                return;
            }
    picture->waiting[tile] = 0;
    for (int y = 0; y < NET_TILE; y++)
        for (int x = 0; x < NET_TILE; x++) {
            size_t at = origin + (size_t)y * width + x;
            const uint8_t* c = palette->rgb + 3 * picture->index[at];
            uint8_t* p = picture->rgba + at * 4;
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 255;
        }
}

bool netGuestTilesApply(NetGuestPictureState* picture, const uint8_t* payload, size_t length) {
    // Eight header bytes come first: kind, version, width, height and record count. The size is
    // checked before anything is written, since it decides where tiles land in the buffers.
    if (length <= 8) return false;
    uint16_t version = get16(payload + 1);
    int width = get16(payload + 3), height = get16(payload + 5), count = payload[7];
    if (width < 1 || width > NET_GUEST_MAX_WIDTH || height < 1 || height > NET_GUEST_MAX_HEIGHT) return false;
    if (width % NET_TILE || height % NET_TILE || count == 0) return false;
    uint8_t raw[NET_TILES_RAW_MAX];
    // Never writes past raw and returns a negative number for damaged input.
    int got = LZ4_decompress_safe((const char*)payload + 8, (char*)raw, (int)(length - 8), (int)sizeof raw);
    if (got <= 0) return false;
    // Tile positions depend on the width, so old contents mean nothing at a new size and are
    // cleared, along with the waiting marks.
    if (width != picture->width || height != picture->height) {
        size_t pixels = (size_t)NET_GUEST_MAX_WIDTH * NET_GUEST_MAX_HEIGHT;
        memset(picture->index, 0, pixels);
        memset(picture->rgba, 0, pixels * 4);
        memset(picture->waiting, 0, NET_GUEST_TILES);
        picture->width = width;
        picture->height = height;
        LOGF(LOG_INFO, "net: picture size %dx%d", width, height);
    }
    // The record count came from one byte, so at most 255 tiles are listed.
    uint16_t tiles[256];
    int decoded = netTilesDecode(raw, (size_t)got, count, picture->index, width, height, tiles);
    for (int i = 0; i < decoded; i++) {
        // The version has to be set first, as netGuestTileDirty picks the palette by it.
        picture->tileVersion[tiles[i]] = version;
        netGuestTileDirty(picture, tiles[i]);
    }
    picture->received++;
    return true;
}

// Two palettes are kept so that tiles and palettes of neighbouring versions may arrive in either
// order. Accepting one also repaints the tiles that were waiting for it.
bool netGuestPaletteApply(NetGuestPictureState* picture, const uint8_t* payload, size_t length) {
    if (length <= 3) return false;
    int count = payload[3] + 1;
    if (length < 3 * (size_t)count + 4) return false;
    uint16_t version = get16(payload + 1);
    NetGuestPalette* slot = nullptr;
    for (int i = 0; i < 2; i++)
        if (picture->palettes[i].count && picture->palettes[i].version == version) slot = &picture->palettes[i];
    if (slot) {
        // Within a version the palette only grows, so a copy with no more colours brings nothing
        // new.
        if (count <= slot->count) return true;  // the stored one is at least as complete
    } else {
        // An unknown version replaces the slot that isn't marked newer.
        int other = 1 - picture->newer;
        slot = &picture->palettes[other];
        const NetGuestPalette& newer = picture->palettes[picture->newer];
        // The signed 16-bit difference survives the version wrapping round: 1 after 65535 gives 2,
        // so it counts as newer. An older version that arrives late is stored without taking the
        // mark.
        bool becomesNewer = !newer.count || (int16_t)(version - newer.version) > 0;
        if (becomesNewer) picture->newer = other;
    }
    slot->version = version;
    slot->count = count;
    memcpy(slot->rgb, payload + 4, 3 * (size_t)count);
    // The width is 0 until the first tile packet, and then no tile can be waiting.
    if (picture->width > 0) {
        int tiles = (picture->width / NET_TILE) * (picture->height / NET_TILE);
        for (int t = 0; t < tiles; t++)
            if (picture->waiting[t]) netGuestTileDirty(picture, t);
    }
    picture->received++;
    return true;
}

// Places one block in the ring by its frame number, so blocks may come out of order. Positions are
// 32-bit and wrap, so they are compared by signed difference: with readPos 0xFFFFFFF0 and an end
// of 0x10 the distance is 32.
void netGuestSoundWrite(NetGuestSound* sound, uint32_t first, const int16_t* frames, uint64_t now) {
    if (sound->lastBlockNs && now - sound->lastBlockNs > sound->longestGapNs) sound->longestGapNs = now - sound->lastBlockNs;
    sound->lastBlockNs = now;
    if (!sound->started) {
        // Playback starts from the first block that arrives, whatever its number.
        sound->readPos = sound->writeEnd = first;
        sound->started = 1;
    }
    uint32_t end = first + NET_SOUND_BLOCK_FRAMES;
    // The whole block lies before the read position, so it is only counted as late.
    if ((int32_t)(end - sound->readPos) <= 0) {
        sound->lateBlocks++;
        return;
    }
    // The block doesn't fit ahead of the reader. The ring is cleared and both positions restart at
    // this block, with playing set back to 0.
    if ((int32_t)(end - sound->readPos) > NET_SOUND_RING_FRAMES) {
        memset(sound->ring, 0, sizeof(int16_t) * 2 * NET_SOUND_RING_FRAMES);
        sound->readPos = sound->writeEnd = first;
        sound->playing = 0;
    }
    for (int j = 0; j < NET_SOUND_BLOCK_FRAMES; j++) {
        uint32_t frame = first + (uint32_t)j;
        // Part of the block may already be behind the reader; writing it would put old sound where
        // later frames belong.
        if ((int32_t)(frame - sound->readPos) < 0) continue;
        size_t at = (frame % NET_SOUND_RING_FRAMES) * 2;
        sound->ring[at] = frames[2 * j];
        sound->ring[at + 1] = frames[2 * j + 1];
    }
    // Moves only forward, so a block that arrives after a later one doesn't shorten the buffered
    // stretch.
    if ((int32_t)(end - sound->writeEnd) > 0) sound->writeEnd = end;
    sound->blocks++;
    sound->lastFirst[0] = frames[0];
    sound->lastFirst[1] = frames[1];
}
