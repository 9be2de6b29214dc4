// Picture and sound streams: what the host sends for a picture, and what a
// guest rebuilds from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/session.h"
#include "net/streams.h"

namespace {

// Records every payload as one guest would receive it.
struct Recorder {
    std::vector<std::vector<uint8_t>> packets;
    int guests = 1;
};
int recordSend(void* user, const uint8_t* payload, size_t length) {
    Recorder* r = (Recorder*)user;
    r->packets.emplace_back(payload, payload + length);
    return r->guests;
}

struct Encoder {
    NetPictureEncoder* enc = (NetPictureEncoder*)calloc(1, sizeof(NetPictureEncoder));
    Recorder rec;
    NetSender sender{recordSend, &rec};
    Encoder() { EXPECT_TRUE(netPictureEncoderInit(enc)); }
    ~Encoder() {
        netPictureEncoderFree(enc);
        free(enc);
    }
    void fill(uint32_t rgb) {
        for (int i = 0; i < NET_PICTURE_WIDTH * NET_PICTURE_HEIGHT; i++) pixel(i, rgb);
    }
    void pixel(int i, uint32_t rgb) {
        uint8_t* p = enc->rgba + (size_t)i * 4;
        p[0] = (uint8_t)(rgb >> 16), p[1] = (uint8_t)(rgb >> 8), p[2] = (uint8_t)rgb, p[3] = 255;
    }
    void rect(int x0, int y0, int w, int h, uint32_t rgb) {
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) pixel(y * NET_PICTURE_WIDTH + x, rgb);
    }
    int count(uint8_t kind) const {
        int n = 0;
        for (const auto& p : rec.packets) n += p[0] == kind;
        return n;
    }
};

struct Guest {
    NetGuestPictureState p{};
    Guest() {
        size_t pixels = (size_t)NET_GUEST_MAX_WIDTH * NET_GUEST_MAX_HEIGHT;
        p.index = (uint8_t*)calloc(pixels, 1);
        p.rgba = (uint8_t*)calloc(pixels, 4);
        p.tileVersion = (uint16_t*)calloc(NET_GUEST_TILES, 2);
        p.waiting = (uint8_t*)calloc(NET_GUEST_TILES, 1);
    }
    ~Guest() {
        free(p.index), free(p.rgba), free(p.tileVersion), free(p.waiting);
    }
    void apply(const Recorder& r) {
        for (const auto& pk : r.packets) {
            if (pk[0] == NET_PACKET_TILES) EXPECT_TRUE(netGuestTilesApply(&p, pk.data(), pk.size()));
            if (pk[0] == NET_PACKET_PALETTE) EXPECT_TRUE(netGuestPaletteApply(&p, pk.data(), pk.size()));
        }
    }
    uint32_t at(int x, int y) const {
        const uint8_t* q = p.rgba + ((size_t)y * p.width + x) * 4;
        return (uint32_t)q[0] << 16 | (uint32_t)q[1] << 8 | q[2];
    }
};

TEST(Streams, AGuestRebuildsTheHostsPicture) {
    Encoder e;
    e.fill(0x204080);
    e.rect(260, 190, 200, 100, 0xff0000);
    for (int x = 0; x < 720; x++) e.pixel(5 * 720 + x, (uint32_t)(x & 63) * 0x010203);  // a row of 64 shades
    size_t charge = netPictureEncode(e.enc, 1000, &e.sender);
    EXPECT_GT(charge, 0u);
    ASSERT_EQ(e.rec.packets[0][0], NET_PACKET_PALETTE);  // the palette before any tile
    for (const auto& p : e.rec.packets) EXPECT_LE(p.size(), NET_PAYLOAD_MAX);
    Guest g;
    g.apply(e.rec);
    ASSERT_EQ(g.p.width, 720);
    ASSERT_EQ(g.p.height, 480);
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 720; x += 5) {
            const uint8_t* s = e.enc->rgba + ((size_t)y * 720 + x) * 4;
            ASSERT_EQ(g.at(x, y), (uint32_t)s[0] << 16 | (uint32_t)s[1] << 8 | s[2]) << x << "," << y;
        }
    // Unchanged: only the 20 round-robin tiles, and no palette until it is due.
    e.rec.packets.clear();
    netPictureEncode(e.enc, 2000, &e.sender);
    EXPECT_EQ(e.count(NET_PACKET_PALETTE), 0);
    ASSERT_EQ(e.count(NET_PACKET_TILES), 1);
    EXPECT_EQ(e.rec.packets[0][7], NET_ROUND_ROBIN);
    // A change: its tiles are sent, and the guest follows.
    e.rec.packets.clear();
    e.rect(0, 0, 16, 16, 0xff0000);
    netPictureEncode(e.enc, 3000, &e.sender);
    g.apply(e.rec);
    EXPECT_EQ(g.at(3, 3), 0xff0000u);
}

TEST(Streams, PaletteVersionsAndTooManyColours) {
    Encoder e;
    e.fill(0x000000);
    e.rect(0, 0, 16, 16, 0x112233);
    netPictureEncode(e.enc, 1000, &e.sender);
    uint16_t version = e.enc->paletteVersion;
    EXPECT_EQ(e.enc->paletteCount, 2);
    // A new colour grows the palette under the same version and resends it.
    e.rec.packets.clear();
    e.rect(16, 0, 16, 16, 0x445566);
    netPictureEncode(e.enc, 2000, &e.sender);
    EXPECT_EQ(e.enc->paletteVersion, version);
    EXPECT_EQ(e.enc->paletteCount, 3);
    EXPECT_EQ(e.count(NET_PACKET_PALETTE), 1);
    // 257 colours: the picture is skipped.
    e.rec.packets.clear();
    for (int i = 0; i < 257; i++) e.pixel(i, 0x010000u * (uint32_t)(i & 255) + (uint32_t)(i >> 8));
    EXPECT_EQ(netPictureEncode(e.enc, 3000, &e.sender), 0u);
    EXPECT_TRUE(e.rec.packets.empty());
    // 200 colours after it: a fresh palette with a new version, every tile.
    e.fill(0);
    for (int i = 0; i < 199; i++) e.pixel(i, 0x000100u * (uint32_t)(i + 1));
    netPictureEncode(e.enc, 4000, &e.sender);
    EXPECT_NE(e.enc->paletteVersion, version);
    EXPECT_EQ(e.enc->paletteCount, 200);
    int tiles = 0;
    for (const auto& p : e.rec.packets)
        if (p[0] == NET_PACKET_TILES) tiles += p[7];
    EXPECT_EQ(tiles, NET_PICTURE_TILES);
}

TEST(Streams, TileRecords) {
    std::vector<uint8_t> indexes(720 * 480, 7);
    uint8_t record[NET_TILE_RECORD_MAX];
    // Uniform: pairs and every row repeated.
    EXPECT_EQ(netTileRecordBuild(indexes.data(), 720, 0, record), 13u);
    EXPECT_EQ(record[2], 1);
    EXPECT_EQ(record[3] | record[4] << 8, 0xFFFE);
    // Noise: every byte of every row.
    for (size_t i = 0; i < indexes.size(); i++) indexes[i] = (uint8_t)(i * 7 + i / 720);
    EXPECT_EQ(netTileRecordBuild(indexes.data(), 720, 46, record), 5u + 256u);
    // Decoding it reproduces the tile; a record running past the end stops.
    std::vector<uint8_t> out(720 * 480, 0);
    uint16_t tiles[256];
    ASSERT_EQ(netTilesDecode(record, 261, 1, out.data(), 720, 480, tiles), 1);
    EXPECT_EQ(tiles[0], 46);
    for (int y = 16; y < 32; y++) EXPECT_EQ(memcmp(&out[(size_t)y * 720 + 16], &indexes[(size_t)y * 720 + 16], 16), 0);
    EXPECT_EQ(netTilesDecode(record, 260, 1, out.data(), 720, 480, tiles), 0);
    // A mask with bit 0 set is refused; a tile past the picture is skipped.
    record[3] |= 1;
    EXPECT_EQ(netTilesDecode(record, 261, 1, out.data(), 720, 480, tiles), 0);
    record[3] &= 0xFE;
    record[0] = 0x46, record[1] = 0x05;  // 1,350
    EXPECT_EQ(netTilesDecode(record, 261, 1, out.data(), 720, 480, tiles), 0);
}

TEST(Streams, GuestPaletteRules) {
    Guest g;
    // A tile whose palette has not come waits, and is drawn when it comes.
    Encoder e;
    e.fill(0x00ff00);
    netPictureEncode(e.enc, 1000, &e.sender);
    std::vector<uint8_t> palette = e.rec.packets[0];
    for (size_t i = 1; i < e.rec.packets.size(); i++)
        ASSERT_TRUE(netGuestTilesApply(&g.p, e.rec.packets[i].data(), e.rec.packets[i].size()));
    EXPECT_EQ(g.p.waiting[0], 1);
    EXPECT_EQ(g.at(0, 0), 0u);
    ASSERT_TRUE(netGuestPaletteApply(&g.p, palette.data(), palette.size()));
    EXPECT_EQ(g.p.waiting[0], 0);
    EXPECT_EQ(g.at(0, 0), 0x00ff00u);
    // The same version with fewer colours changes nothing.
    uint8_t smaller[4 + 3] = {NET_PACKET_PALETTE, palette[1], palette[2], 0, 1, 2, 3};
    palette.resize(4 + 3 * 2);
    palette[3] = 1;
    ASSERT_TRUE(netGuestPaletteApply(&g.p, palette.data(), palette.size()));  // more colours: replaced
    ASSERT_TRUE(netGuestPaletteApply(&g.p, smaller, sizeof smaller));
    EXPECT_EQ(g.p.palettes[g.p.newer].count, 2);
    EXPECT_EQ(g.p.palettes[g.p.newer].rgb[0], 0);
    // Too short for its colour count: refused.
    uint8_t shortPalette[6] = {NET_PACKET_PALETTE, 9, 0, 1, 1, 2};
    EXPECT_FALSE(netGuestPaletteApply(&g.p, shortPalette, sizeof shortPalette));
}

TEST(Streams, SoundBlocksRoundTrip) {
    NetSoundEncoder enc{};
    Recorder rec;
    NetSender sender{recordSend, &rec};
    std::vector<int16_t> samples(3 * NET_SOUND_SAMPLES);
    for (size_t i = 0; i < samples.size(); i++) samples[i] = (int16_t)((i % 2) ? -8000 : 8000 + (int)(i % 200));
    EXPECT_EQ(netSoundEncode(&enc, samples.data(), 700, &sender), 320u);  // one block so far
    EXPECT_EQ(netSoundEncode(&enc, samples.data() + 700, samples.size() - 700, &sender), 640u);
    ASSERT_EQ(rec.packets.size(), 3u);
    for (int b = 0; b < 3; b++) {
        ASSERT_EQ(rec.packets[b].size(), NET_SOUND_SIZE);
        uint32_t sequence = 0;
        int16_t out[NET_SOUND_SAMPLES];
        ASSERT_TRUE(netSoundDecode(rec.packets[b].data(), NET_SOUND_SIZE, &sequence, out));
        EXPECT_EQ(sequence, (uint32_t)b * 256u);
        // Each block decodes on its own; the coder settles within a few frames.
        for (int i = 2 * 32; i < NET_SOUND_SAMPLES; i++)
            EXPECT_NEAR(out[i], samples[(size_t)b * NET_SOUND_SAMPLES + (size_t)i], 400) << b << ":" << i;
    }
    rec.packets[0][7] = 89;
    uint32_t sequence;
    int16_t out[NET_SOUND_SAMPLES];
    EXPECT_FALSE(netSoundDecode(rec.packets[0].data(), NET_SOUND_SIZE, &sequence, out));
}

// Tones and noise through the coder: what a guest decodes stays close to the
// source (signal to noise over each block after the coder has settled).
TEST(Streams, DecodedSoundAgainstItsSource) {
    struct Case {
        const char* what;
        double frequency;  // Hz at 44100 frames a second; 0 for noise
        double amplitude;
        double leastSnrDb;
    } cases[] = {
        {"440 Hz, loud", 440, 20000, 35},
        {"3 kHz", 3000, 12000, 20},
        {"110 Hz, quiet", 110, 600, 40},
        {"noise", 0, 6000, 10},
    };
    for (const Case& c : cases) {
        NetSoundEncoder enc{};
        Recorder rec;
        NetSender sender{recordSend, &rec};
        const int blocks = 8;
        std::vector<int16_t> samples((size_t)blocks * NET_SOUND_SAMPLES);
        srand(7);
        for (size_t i = 0; i < samples.size(); i++) {
            size_t frame = i / 2;
            double v = c.frequency > 0 ? c.amplitude * sin(2 * M_PI * c.frequency * (double)frame / 44100.0 + (i % 2))
                                       : c.amplitude * ((double)rand() / RAND_MAX * 2 - 1);
            samples[i] = (int16_t)lrint(v);
        }
        netSoundEncode(&enc, samples.data(), samples.size(), &sender);
        ASSERT_EQ(rec.packets.size(), (size_t)blocks) << c.what;
        double signal = 0, noise = 0;
        for (int b = 0; b < blocks; b++) {
            uint32_t sequence = 0;
            int16_t out[NET_SOUND_SAMPLES];
            ASSERT_TRUE(netSoundDecode(rec.packets[(size_t)b].data(), rec.packets[(size_t)b].size(), &sequence, out));
            for (int i = 2 * 32; i < NET_SOUND_SAMPLES; i++) {
                double want = samples[(size_t)b * NET_SOUND_SAMPLES + (size_t)i], error = out[i] - want;
                signal += want * want;
                noise += error * error;
            }
        }
        double snr = 10 * log10(signal / (noise > 0 ? noise : 1e-9));
        EXPECT_GT(snr, c.leastSnrDb) << c.what;
    }
}

TEST(Streams, GuestSoundRing) {
    NetGuestSound s;
    s.ring = (int16_t*)calloc(NET_SOUND_RING_FRAMES * 2, 2);
    s.readPos = s.writeEnd = 0;
    s.started = s.playing = 0;
    s.lateBlocks = 0;
    s.lastBlockNs = s.longestGapNs = 0;
    s.blocks = 0;
    int16_t frames[NET_SOUND_SAMPLES];
    for (int i = 0; i < NET_SOUND_SAMPLES; i++) frames[i] = (int16_t)(i + 1);
    netGuestSoundWrite(&s, 1000, frames, 1);
    EXPECT_EQ(s.readPos, 1000u);
    EXPECT_EQ(s.writeEnd, 1256u);
    EXPECT_EQ(s.ring[(1000 % NET_SOUND_RING_FRAMES) * 2], 1);
    // Played already: late.
    s.readPos = 1600;
    netGuestSoundWrite(&s, 1256, frames, 2);
    EXPECT_EQ(s.lateBlocks, 1);
    // Far ahead: the ring starts again there.
    s.playing = 1;
    netGuestSoundWrite(&s, 1600 + NET_SOUND_RING_FRAMES, frames, 3);
    EXPECT_EQ(s.readPos, 1600u + NET_SOUND_RING_FRAMES);
    EXPECT_EQ(s.playing, 0);
    free(s.ring);
}

TEST(Sharing, AddressParsing) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"192.0.2.1:47800", true}, {"192.0.2.1:0", false},   {"192.0.2.1:65536", false},
        {"host.example:5000", false}, {"192.0.2.1", false}, {"192.0.2.1:", false},
        {"192.0.2.1:12a", false},
    };
    for (const Case& c : cases) {
        sockaddr_in a;
        EXPECT_EQ(netAddrParse(c.text, &a), c.ok) << c.text;
    }
    std::string longHost = std::string(60, '1') + "1234:80";  // host part of 64 characters
    sockaddr_in a;
    EXPECT_FALSE(netAddrParse(longHost.c_str(), &a));
    NetAddrList list;
    netAddrListParse(&list, "192.0.2.1:1,bad,192.0.2.1:1,192.0.2.2:1,192.0.2.3:1,192.0.2.4:1,192.0.2.5:1,"
                            "192.0.2.6:1,192.0.2.7:1,192.0.2.8:1,192.0.2.9:1");
    EXPECT_EQ(list.count, 8);  // the repeat and the bad entry skipped, then cut
}

TEST(Sharing, GuestKeyFilter) {
    std::unique_ptr<NetSession> s{new NetSession()};
    auto press = [&](int slot, int usage) { s->slots[slot].keys[usage / 8] |= (uint8_t)(1u << (usage % 8)); };
    auto held = [](const uint8_t* m, int usage) { return (m[usage / 8] >> (usage % 8)) & 1; };
    s->slots[0].inUse = 1;
    s->slots[1].inUse = 1;
    press(0, 4);    // A
    press(1, 41);   // Escape
    press(1, 58);   // F1
    press(0, 227);  // left GUI
    press(1, 224);  // left Control
    press(1, 76);   // Delete
    uint8_t merged[32];
    netGuestKeysFilter(s.get(), 0, merged);
    EXPECT_TRUE(held(merged, 4));
    EXPECT_FALSE(held(merged, 41));
    EXPECT_FALSE(held(merged, 58));
    EXPECT_FALSE(held(merged, 227));
    EXPECT_TRUE(held(merged, 224));
    EXPECT_TRUE(held(merged, 76));  // Control alone does not block Delete
    // The host player holding Alt completes Control + Alt.
    netGuestKeysFilter(s.get(), 0x04, merged);
    EXPECT_FALSE(held(merged, 76));
    // A guest's GUI key never counts as a modifier; a removed slot's keys go.
    press(0, 43);  // Tab
    netGuestKeysFilter(s.get(), 0, merged);
    EXPECT_TRUE(held(merged, 43));
    press(0, 226);  // left Alt
    netGuestKeysFilter(s.get(), 0, merged);
    EXPECT_FALSE(held(merged, 43));
    s->slots[1].inUse = 0;
    netGuestKeysFilter(s.get(), 0, merged);
    EXPECT_FALSE(held(merged, 224));
}

}  // namespace
