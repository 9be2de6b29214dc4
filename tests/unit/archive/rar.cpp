// The RAR reader against archives of the test encoder, checked where it can
// by an independent reader (bsdtar): every method, filters, solid chains,
// names, the DOS-path profile and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "archive/archive.h"
#include "archive/rar.h"
#include "rar_encoder.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds repeatable text-like data: a linear congruential generator picks words, and after about
// one word in 13 a stray byte taken from the state follows, so the result is not purely a small
// vocabulary. Equal arguments give equal bytes, and a shorter request with the same seed is a
// prefix of a longer one, because resize only cuts the last word.
Bytes textData(size_t n, uint32_t seed) {
    // The list must keep 16 entries, since the index below is taken modulo 16.
    static const char* words[] = {"game ", "launcher ", "sound ", "blaster ", "dos ", "wine ", "\r\n", "0x1F ",
                                  "setup.exe ", "README ", "ruvva ", "level ", "map ", "save ", "tile ", "  "};
    Bytes out;
    uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % 16];
        out.insert(out.end(), w, w + strlen(w));
        if ((x >> 8) % 13 == 0) out.push_back((uint8_t)(x >> 3));
    }
    out.resize(n);
    return out;
}

// Fills n bytes with the top byte of each generator state. The high bits are used because the low
// bits of a generator modulo a power of two repeat after very short periods, which would let the
// tokenizer find matches in what should be incompressible.
Bytes noise(size_t n, uint32_t seed) {
    Bytes out(n);
    uint32_t x = seed;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = (uint8_t)(x >> 24);
    }
    return out;
}

// Describes a compressed member whose packed bytes were made beforehand. Size and checksum are
// taken from data, the bytes expected after any filter has run, so a filtered member has to be
// passed its original data and not the transformed copy. Solid followers pass 0x10 in flags.
RarEncFile packed29(const std::string& name, const Bytes& data, const Bytes& packed, uint32_t flags = 0) {
    RarEncFile f;
    f.name = name;
    f.packed = packed;
    f.unpackedSize = (uint32_t)data.size();
    f.crc = rarEncCrc(data);
    f.version = 29;
    f.flags = flags;
    return f;
}

// Same header as packed29 with only the version changed, so the reader picks the RAR 2.0 method
// for the packed bytes.
RarEncFile packed20(const std::string& name, const Bytes& data, const Bytes& packed, uint32_t flags = 0) {
    RarEncFile f = packed29(name, data, packed, flags);
    f.version = 20;
    return f;
}

// Unpacks with rarUnpack into a fresh folder and compares every file.
void expectUnpacks(const Bytes& archive, const std::map<std::string, Bytes>& files) {
    // An ASSERT in this helper leaves only the helper, so the calling test goes on after a failure
    // here. Files are compared by size first and then with EXPECT_TRUE on the equality, which
    // keeps a mismatch from printing megabytes of binary data into the log.
    TempDir dir;
    char reason[200] = "";
    ASSERT_EQ(rarUnpack(archive.data(), archive.size(), dir.path.c_str(), reason, sizeof(reason)), 1) << reason;
    for (const auto& [name, data] : files) {
        std::string got = readFile(dir.file(name));
        ASSERT_EQ(got.size(), data.size()) << name;
        EXPECT_TRUE(got == std::string(data.begin(), data.end())) << name;
    }
}

// The same archive through bsdtar, to prove the encoder against another reader.
void expectBsdtarReads(const Bytes& archive, const std::map<std::string, Bytes>& files) {
    // The archive lies beside the out folder and not in it, so the unpacked names cannot collide
    // with a.rar. The folder is made first because bsdtar's -C changes into a directory that has
    // to exist.
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("a.rar"), std::string(archive.begin(), archive.end())));
    std::string out = dir.file("out");
    RunResult mk = runProgram({"/bin/mkdir", out});
    ASSERT_EQ(mk.status, 0);
    RunResult r = runProgram({"/usr/bin/bsdtar", "-x", "-f", dir.file("a.rar"), "-C", out});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [name, data] : files) {
        std::string got = readFile(out + "/" + name);
        ASSERT_EQ(got.size(), data.size()) << name;
        EXPECT_TRUE(got == std::string(data.begin(), data.end())) << name;
    }
}

// Unpacks an archive that has to be refused and hands back the reason for the caller to compare. A
// result other than 0 is reported here already; the text is returned even then, so the caller's
// own comparison still runs.
std::string unpackReason(const Bytes& archive) {
    TempDir dir;
    char reason[200] = "";
    EXPECT_EQ(rarUnpack(archive.data(), archive.size(), dir.path.c_str(), reason, sizeof(reason)), 0);
    return reason;
}

TEST(RarUnpack, StoredMembersAndFolders) {
    // The empty member goes through the same size and content comparison as the others, so both
    // readers have to cope with a stored file of zero bytes.
    Bytes a = textData(3000, 1), empty;
    RarEncArchive arc;
    arc.files = {rarEncFolder("docs"), rarEncStored("docs/readme.txt", a), rarEncStored("empty.bin", empty)};
    Bytes archive = rarEncArchive(arc);
    expectUnpacks(archive, {{"docs/readme.txt", a}, {"empty.bin", empty}});
    expectBsdtarReads(archive, {{"docs/readme.txt", a}, {"empty.bin", empty}});
}

TEST(RarUnpack, Lz29LiteralsMatchesAndTableChanges) {
    Bytes a = textData(200000, 2);
    // The tokenizer takes the whole window and the position to start at. For a first member the
    // window is just the member itself, starting at 0; solid members later in these tests pass a
    // longer window and a later start.
    std::vector<uint8_t> window = a;
    RarEnc29 e;
    auto tokens = rarEncTokenize(window, 0, 4u << 20);
    // A table change halfway through.
    RarEncToken change;
    change.kind = RarEncToken::NEW_TABLE;
    // A table token produces no output, so it can go between any two tokens without changing the
    // expected bytes. The decoder has to switch codes in mid-member while the window and its
    // position carry on.
    tokens.insert(tokens.begin() + (long)(tokens.size() / 2), change);
    Bytes packed = rarEnc29(e, tokens);
    ASSERT_FALSE(packed.empty());
    // Noise sent purely as literals covers a member with no matches at all. It gets an encoder of
    // its own so that nothing from the first member carries over into it.
    Bytes lits = noise(5000, 3);
    RarEnc29 e2;
    Bytes packedLits = rarEnc29(e2, rarEncLiterals(lits));
    RarEncArchive arc;
    arc.files = {packed29("text.txt", a, packed), packed29("noise.bin", lits, packedLits)};
    Bytes archive = rarEncArchive(arc);
    expectUnpacks(archive, {{"text.txt", a}, {"noise.bin", lits}});
    expectBsdtarReads(archive, {{"text.txt", a}, {"noise.bin", lits}});
}


// Literals skewed enough that the rarest get codes longer than the quick
// lookup holds, and repeats of every period from 1 to 24 (copies that
// overlap their own output, 8-byte steps, tails), past the 4 MiB window so
// matches also cross its wrap; both profiles must give the source back.
TEST(RarUnpack, Lz29EveryCopyFormAndLongCodes) {
    // Byte b goes into the pool max(1, 4000 >> (b / 16)) times: 0 to 15 appear 4000 times each, 16
    // to 31 appear 2000 times, and from 176 on just once. Without the max, the shift would give 0
    // from 192 on and those bytes would never be drawn, taking the rarest and longest codes with
    // them.
    Bytes pool;
    for (int b = 0; b < 256; b++) pool.insert(pool.end(), (size_t)std::max(1, 4000 >> (b / 16)), (uint8_t)b);
    Bytes data;
    uint32_t x = 77;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    // The last round may run past the limit and nothing is trimmed, so the checks below use
    // data.size() and not this figure.
    while (data.size() < (4u << 20) + 300000) {
        for (int k = 0; k < 30; k++) data.push_back(pool[next() % pool.size()]);
        // Periods are 1 to 24 and lengths 2 to 301. The 30 literals just added guarantee that a
        // period always has enough bytes before it, so the subtraction below cannot go under zero.
        size_t period = 1 + next() % 24, length = 2 + next() % 300;
        size_t from = data.size() - period;
        // Reading while appending is what makes the overlap: with period 3 and length 8, a tail of
        // "abc" grows by "abcabcab", the later bytes coming from ones this same loop wrote.
        // Copying the source range in one go could not produce this.
        for (size_t k = 0; k < length; k++) data.push_back(data[from + k]);
    }
    RarEnc29 e;
    Bytes packed = rarEnc29(e, rarEncTokenize(data, 0, 4u << 20));
    ASSERT_FALSE(packed.empty());
    RarEncArchive arc;
    arc.files = {packed29("mixed.bin", data, packed)};
    Bytes archive = rarEncArchive(arc);
    expectUnpacks(archive, {{"mixed.bin", data}});
    // The same archive now goes through rarOpen and rarExtract, which return one member in memory
    // and never touch a folder.
    RarArchive list;
    char reason[200] = "";
    ASSERT_TRUE(rarOpen(archive.data(), archive.size(), &list, reason, sizeof(reason))) << reason;
    ASSERT_EQ(list.count, 1u);
    uint8_t* out = nullptr;
    ASSERT_TRUE(rarExtract(&list.members[0], &out, reason, sizeof(reason))) << reason;
    EXPECT_TRUE(memcmp(out, data.data(), data.size()) == 0);
    // The extracted buffer belongs to the caller and is released with free, separately from the
    // list that rarClose handles.
    free(out);
    rarClose(&list);
}

// Members above the huge-page size: text and noise past the 4 MiB window,
// a table change in their middle and a solid member that reaches back into
// the big one's last bytes, through both profiles.
TEST(RarUnpack, LargeMembersAndASolidFollowerUnpackExactly) {
    Bytes big = textData(9u << 20, 31);
    Bytes mixed = noise(4096, 32);
    // The same noise lands at 1, 4 and 7 MiB. The copies are 3 MiB apart, so a later one lies
    // within the 4 MiB reach of the one before and may be sent as very long-distance matches,
    // while the first has to go out mostly as literals.
    for (size_t at = 1u << 20; at + mixed.size() < big.size(); at += 3u << 20)
        std::copy(mixed.begin(), mixed.end(), big.begin() + (long)at);
    // The follower is the end of the big member with every 777th byte changed, starting with the
    // first. The changes break the repeat into pieces of at most 776 bytes, so many separate
    // matches reach back across the member border instead of a few long ones.
    Bytes tail(big.end() - 70000, big.end());
    for (size_t i = 0; i < tail.size(); i += 777) tail[i] ^= 0x21;
    RarEnc29 e;
    Bytes window = big;
    std::vector<RarEncToken> tokens = rarEncTokenize(window, 0, 4u << 20);
    RarEncToken change;
    change.kind = RarEncToken::NEW_TABLE;
    tokens.insert(tokens.begin() + (long)(tokens.size() / 2), change);
    // The tables are kept for the follower, which is encoded with the same encoder object. The two
    // calls must stay in this order, because the second stream relies on the state the first one
    // leaves behind.
    Bytes packedBig = rarEnc29(e, tokens, /*keepTables=*/true);
    // The follower is appended to the window and tokenized from big.size() on. Its tokens cover
    // only the tail, yet their distances may point into the big member.
    window.insert(window.end(), tail.begin(), tail.end());
    Bytes packedTail = rarEnc29(e, rarEncTokenize(window, big.size(), 4u << 20));
    RarEncArchive arc;
    arc.solid = true;
    arc.files = {packed29("big.bin", big, packedBig), packed29("tail.bin", tail, packedTail, 0x10)};
    expectUnpacks(rarEncArchive(arc), {{"big.bin", big}, {"tail.bin", tail}});

    // rarOpen refuses solid archives, so the big member is put alone into a plain one. Its packed
    // bytes can be reused as they are because it came first in the chain and depends on nothing
    // before it.
    RarEncArchive alone;
    alone.files = {packed29("big.bin", big, packedBig)};
    Bytes archive = rarEncArchive(alone);
    RarArchive list;
    char reason[200] = "";
    ASSERT_TRUE(rarOpen(archive.data(), archive.size(), &list, reason, sizeof(reason))) << reason;
    ASSERT_EQ(list.count, 1u);
    uint8_t* out = nullptr;
    ASSERT_TRUE(rarExtract(&list.members[0], &out, reason, sizeof(reason))) << reason;
    EXPECT_TRUE(memcmp(out, big.data(), big.size()) == 0);
    free(out);
    rarClose(&list);
}

// Random pictures of what games hold: noise, text, runs of every short
// period (copies that overlap their output, below and above one 8-byte
// step) and repeats of far earlier bytes, in solid chains of random
// sizes; the fast copy and lookup paths must give what the source was,
// through both profiles.
TEST(RarUnpack, RandomChainsUnpackExactlyThroughBothProfiles) {
    for (uint32_t seed = 1; seed <= 6; seed++) {
        // Multiplying by a large odd constant (modulo 2^32) puts neighbouring seeds at distant
        // starting states, so the six rounds do not begin with similar draws.
        uint32_t x = seed * 2654435761u;
        auto next = [&x] {
            x = x * 1103515245u + 12345u;
            return x >> 8;
        };
        // Builds one member of exactly the given size by adding pieces until it is long enough and
        // then cutting the excess. Repeats look back only within the member itself; matches across
        // members come from textData's shared vocabulary.
        auto member = [&](size_t size) {
            Bytes data;
            while (data.size() < size) {
                switch (next() % 4) {
                case 0: {
                    Bytes n = noise(1 + next() % 2000, next());
                    data.insert(data.end(), n.begin(), n.end());
                    break;
                }
                case 1: {
                    Bytes t = textData(1 + next() % 5000, next());
                    data.insert(data.end(), t.begin(), t.end());
                    break;
                }
                // Draws 2 and 3 both end up here, so about half of the pieces are repeats.
                default: {
                    // A repeat needs at least one earlier byte, so a member that starts with one
                    // gets a random byte first.
                    if (data.empty()) data.push_back((uint8_t)next());
                    // Half of the repeats look back at most 40 bytes, where copies mostly overlap
                    // their own output. The others may reach up to 300000 bytes or the start of
                    // the member, whichever is nearer. The second min below keeps the short kind
                    // inside a member that holds fewer than 40 bytes.
                    size_t reach = next() % 2 ? 40 : std::min<size_t>(data.size(), 300000);
                    size_t period = std::min<size_t>(1 + next() % reach, data.size());
                    size_t length = 2 + next() % 600, from = data.size() - period;
                    for (size_t k = 0; k < length; k++) data.push_back(data[from + k]);
                    break;
                }
                }
            }
            data.resize(size);
            return data;
        };
        Bytes parts[3] = {member(1 + next() % 400000), member(1 + next() % 200000), member(1 + next() % 300000)};
        RarEnc29 e;
        Bytes window;
        RarEncArchive arc;
        arc.solid = true;
        std::map<std::string, Bytes> want;
        for (int i = 0; i < 3; i++) {
            size_t start = window.size();
            window.insert(window.end(), parts[i].begin(), parts[i].end());
            // Half of the members may match through the full 4 MiB; the others are held to a
            // random reach of 1 to 70000, which forces more literals and shorter distances out of
            // the same bytes.
            uint32_t reach = next() % 2 ? 4u << 20 : 1u + next() % 70000;
            // Whether the tables are kept is random too, so a follower sometimes goes on with the
            // codes of the member before it and sometimes brings new ones. All three members share
            // one encoder and have to be packed in archive order.
            Bytes packed = rarEnc29(e, rarEncTokenize(window, start, reach), /*keepTables=*/next() % 2 == 0);
            std::string name = "m" + std::to_string(i);
            arc.files.push_back(packed29(name, parts[i], packed, i > 0 ? 0x10 : 0));
            want[name] = parts[i];
        }
        SCOPED_TRACE(seed);
        expectUnpacks(rarEncArchive(arc), want);

        // The first member alone, through the DOS path too.
        RarEncArchive alone;
        // Member 0 is the one that can stand alone: it carries no solid flag, which rarOpen would
        // refuse, and none of its matches can reach outside itself.
        alone.files = {arc.files[0]};
        Bytes archive = rarEncArchive(alone);
        RarArchive list;
        char reason[200] = "";
        ASSERT_TRUE(rarOpen(archive.data(), archive.size(), &list, reason, sizeof(reason))) << reason;
        ASSERT_EQ(list.count, 1u);
        uint8_t* out = nullptr;
        ASSERT_TRUE(rarExtract(&list.members[0], &out, reason, sizeof(reason))) << reason;
        EXPECT_TRUE(memcmp(out, parts[0].data(), parts[0].size()) == 0);
        free(out);
        rarClose(&list);
    }
}

// What one member's decoding left: its result, where the reader stopped,
// the output and the window, and the state a solid follower starts from.
struct DecodeRecord {
    // ok, reason, bitPos and outCount are what a caller would notice. The fields after them catch
    // differences that would show only later, in the next solid member.
    bool ok;
    std::string reason;
    uint64_t bitPos, outCount, windowCount;
    Bytes out;
    // A checksum of the complete window buffer, so a stray write anywhere in it shows up, not just
    // in the part this member filled. It stays 0 on the DOS path, which runs without a window.
    uint32_t windowCrc;
    uint32_t oldDist[4], lastLength, prevLowDist, lowDistRepeat, filters;
    int tablesRead;
    // The defaulted comparison goes member by member, arrays included, so a field added to the
    // record is compared without further changes.
    bool operator==(const DecodeRecord&) const = default;
};

// One member as handed to the decoder, damage included. The size and the packed bytes need not
// agree, and firstRoom may be smaller than size so that the output has to grow while decoding.
struct DecodeMember {
    Bytes packed;
    uint32_t size;       // as the header claims
    uint32_t firstRoom;  // the output buffer's first size
    bool solid;
};

// Decodes members one after another as rarUnpack does (the window carried
// over, the RAR 2.9 state reset unless solid), stopping at the first
// failure; dos: each member alone through the DOS-path loop instead.
std::vector<DecodeRecord> decodeChain(const std::vector<DecodeMember>& members, bool dos) {
    std::vector<DecodeRecord> records;
    // The decoder and the window start zeroed. The window checksum also covers bytes that were
    // never written, so memory with leftover contents would make two equal runs look different.
    RarDecoder* d = (RarDecoder*)calloc(1, sizeof(RarDecoder));
    uint8_t* window = dos ? nullptr : (uint8_t*)calloc(1, RAR_WINDOW_BUFFER);
    rarDecoderInit(d, window, dos ? 1 : 0);
    for (const DecodeMember& m : members) {
        // The reader only borrows the packed bytes, so the members vector has to stay alive and
        // unchanged during the loop. The bit position goes back to 0 because each member's data
        // starts in a buffer of its own.
        d->br.data = m.packed.data();
        d->br.size = (uint32_t)m.packed.size();
        d->br.bitPos = 0;
        // The buffer starts with firstRoom bytes although outSize may ask for more. Decoding can
        // replace it with a larger one, so after the call only d->out and d->outCapacity are
        // valid, never a pointer saved before it.
        d->out = rarOutputAlloc(m.firstRoom);
        d->outSize = m.size;
        d->outCapacity = m.firstRoom;
        d->outCount = 0;
        // Cleared for each member so that a reason found afterwards belongs to this one; the
        // record turns a null reason into an empty string.
        d->reason = nullptr;
        // A solid member skips the reset and starts from the old distances, last length and tables
        // of the member before. The first member of a chain therefore must not be marked solid.
        if (!m.solid && !dos) rarReset29(d);
        DecodeRecord r;
        r.ok = dos ? rarDecodeMemberDos(d) : rarDecodeMember29(d);
        r.reason = d->reason ? d->reason : "";
        r.bitPos = d->br.bitPos;
        r.outCount = d->outCount;
        r.windowCount = d->windowCount;
        // The smaller of count and capacity bounds the copy, so the record never reads past the
        // buffer even when a damaged member leaves the two out of step.
        r.out.assign(d->out, d->out + std::min<uint64_t>(d->outCount, d->outCapacity));
        r.windowCrc = window ? archiveCrc32(window, RAR_WINDOW_BUFFER) : 0;
        memcpy(r.oldDist, d->r29.oldDist, sizeof(r.oldDist));
        r.lastLength = d->r29.lastLength;
        r.prevLowDist = d->r29.prevLowDist;
        r.lowDistRepeat = d->r29.lowDistRepeat;
        r.filters = d->filters.pendingCount;
        r.tablesRead = d->r29.tablesRead;
        free(d->out);
        // The buffer is gone, so the decoder must not keep pointing at it when the next member
        // starts or when rarDecoderFree runs.
        d->out = nullptr;
        // The record is stored before the loop can stop, so a failed member is the last entry and
        // its partial state is compared as well.
        records.push_back(r);
        if (!r.ok) break;
    }
    rarDecoderFree(d);
    free(d);
    // The window was allocated here and is released here; on the DOS path it is null, which free
    // accepts.
    free(window);
    return records;
}

// The usual loop skips the per-symbol checks while they cannot matter;
// the plain loop makes them all. On random chains, whole or damaged (bytes
// flipped, cut short, claiming more or less than they hold), with table
// changes and filter records inside and output buffers that must grow,
// both leave exactly the same.
TEST(RarUnpack, FastLoopLeavesWhatThePlainLoopLeaves) {
    uint32_t x = 977;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    for (int round = 0; round < 24; round++) {
        SCOPED_TRACE(round);
        RarEnc29 e;
        Bytes window;
        std::vector<DecodeMember> members;
        for (int i = 0; i < 3; i++) {
            // A quarter of the members hold only 1 to 60 bytes, which puts their start and end
            // close together; the others run up to 90000 bytes.
            size_t size = next() % 4 == 0 ? 1 + next() % 60 : 1 + next() % 90000;
            Bytes part = next() % 3 == 0 ? noise(size, next()) : textData(size, next());
            // Plants short-period repeats at random places, overwriting what was there. Writing k
            // + 300 < size instead of subtracting keeps the unsigned arithmetic from wrapping on
            // small parts, which simply get no repeats.
            for (size_t k = 0; k + 300 < part.size(); k += 1 + next() % 3000) {
                size_t period = 1 + next() % 12, length = 2 + next() % 280;
                for (size_t j = 0; j < length && k + period + j < part.size(); j++)
                    part[k + period + j] = part[k + j];
            }
            size_t start = window.size();
            window.insert(window.end(), part.begin(), part.end());
            std::vector<RarEncToken> tokens = rarEncTokenize(window, start, next() % 2 ? 4u << 20 : 1 + next() % 5000);
            // Tables or records anywhere, and one among the last symbols,
            // where the data ends a few bytes after it.
            std::vector<size_t> at;
            // Insertion points are 1 to 3000 tokens apart, so a long member gets many tables and
            // records and a short one may get none.
            for (size_t k = 1 + next() % 500; k < tokens.size(); k += 1 + next() % 3000) at.push_back(k);
            // The extra point lies 0 to 3 tokens before the end, where 0 means after the last
            // token. The size test keeps the subtraction above zero.
            if (tokens.size() > 4) at.push_back(tokens.size() - next() % 4);
            // Inserting at k moves every token from k on, so the points are handled from the last
            // to the first; going forward, each insertion would shift the places drawn for the
            // later ones.
            for (size_t n = at.size(); n-- > 0;) {
                size_t k = at[n];
                RarEncToken t;
                if (next() % 2) {
                    t.kind = RarEncToken::NEW_TABLE;
                } else {
                    uint32_t regs[7] = {};
                    // The block starts at an offset of 0 to 3999 and is 1 to 2000 bytes long, so
                    // near the end of a member it can run past the data. That is wanted, as both
                    // loops have to treat such a record alike.
                    t = rarEncFilterRecord(0, next() % 4000, 1 + next() % 2000, 0, regs,
                                           rarEncStandardProgram(RAR_FILTER_E8));
                }
                tokens.insert(tokens.begin() + (long)k, t);
            }
            Bytes packed = rarEnc29(e, tokens, /*keepTables=*/next() % 2 == 0);
            uint32_t claimed = (uint32_t)part.size();
            // One case in six flips a single bit, one cuts the data to a random shorter length
            // (possibly nothing), one claims 1 to 700 bytes too many and one claims fewer; the
            // last two draws leave the member whole. Claiming fewer subtracts at most claimed - 1,
            // so the size never drops to 0.
            switch (next() % 6) {
                case 0: packed[next() % packed.size()] ^= (uint8_t)(1u << (next() % 8)); break;
                case 1: packed.resize(next() % packed.size()); break;
                case 2: claimed += 1 + next() % 700; break;
                case 3: claimed -= (uint32_t)(next() % claimed); break;
                default: break;
            }
            // Half of the buffers start at the full claimed size, the others at a random smaller
            // one. The draw can give claimed + 1, which the min below brings back, so the first
            // room lies between 1 and the claimed size.
            uint32_t room = next() % 2 ? claimed : 1 + next() % (claimed + 1);
            members.push_back({packed, claimed, std::min(room, claimed), i > 0});
        }
        // Both paths get the same members, so the solid flags set above matter only to the unpack
        // path; the DOS path takes every member by itself.
        for (bool dos : {false, true}) {
            SCOPED_TRACE(dos ? "DOS path" : "unpack path");
            // The switch outlives the call, so the plain run comes first and the fast run turns it
            // off again before any ASSERT can leave the test. In the other order a failure could
            // leave later tests on the plain loop.
            rarTestPlainLoop(true);
            std::vector<DecodeRecord> plain = decodeChain(members, dos);
            rarTestPlainLoop(false);
            std::vector<DecodeRecord> fast = decodeChain(members, dos);
            // The chains stop at the first failure, so unequal lengths mean that one loop failed
            // where the other did not. The check is an ASSERT because the loop below indexes both
            // vectors.
            ASSERT_EQ(plain.size(), fast.size());
            for (size_t i = 0; i < plain.size(); i++) {
                // These four are compared one by one for a readable message; the comparison of
                // whole records at the end covers the output, the window checksum and the
                // carried-over state.
                EXPECT_EQ(plain[i].ok, fast[i].ok) << i;
                EXPECT_EQ(plain[i].reason, fast[i].reason) << i;
                EXPECT_EQ(plain[i].bitPos, fast[i].bitPos) << i;
                EXPECT_EQ(plain[i].outCount, fast[i].outCount) << i;
                EXPECT_TRUE(plain[i] == fast[i]) << i;
            }
        }
    }
}

TEST(RarUnpack, SolidChainReachesIntoEarlierMembers) {
    Bytes a = textData(50000, 4);
    Bytes b = a;  // the second member repeats the first: all matches reach back
    // Every 1000th byte differs, so no match into the first member can run for more than 999 bytes
    // and many separate ones are needed.
    for (size_t i = 0; i < b.size(); i += 1000) b[i] ^= 0x55;
    Bytes c = textData(30000, 5);
    RarEnc29 e;
    Bytes window = a;
    // The first member keeps its tables for the second, while the second does not keep them for
    // the third, so one chain covers both ways a solid member can begin. The three calls share an
    // encoder and depend on their order.
    Bytes pa = rarEnc29(e, rarEncTokenize(window, 0, 4u << 20), /*keepTables=*/true);
    window.insert(window.end(), b.begin(), b.end());
    Bytes pb = rarEnc29(e, rarEncTokenize(window, a.size(), 4u << 20), /*keepTables=*/false);
    window.insert(window.end(), c.begin(), c.end());
    Bytes pc = rarEnc29(e, rarEncTokenize(window, a.size() + b.size(), 4u << 20));
    RarEncArchive arc;
    arc.solid = true;
    arc.files = {packed29("a", a, pa), packed29("b", b, pb, 0x10), packed29("c", c, pc, 0x10)};
    Bytes archive = rarEncArchive(arc);
    expectUnpacks(archive, {{"a", a}, {"b", b}, {"c", c}});  // bsdtar here refuses solid archives

    // The second member on its own has nothing to reach back to.
    RarEncArchive alone;
    RarEncFile fb = packed29("b", b, pb);
    alone.files = {fb};
    std::string why = unpackReason(rarEncArchive(alone));
    // Only the member's name in front of the reason is checked. The packed bytes miss both the
    // tables and the data of the first member, and which of the two is noticed first is not fixed
    // here.
    EXPECT_EQ(why.rfind("b: ", 0), 0u) << why;
}

TEST(RarUnpack, RepeatedLowDistanceAndShortMatches) {
    // Every long distance shares its low four bits, so the low-distance
    // repeat symbol is used; short and repeated distances appear too.
    Bytes base = noise(4096, 6);
    Bytes data = base;
    std::vector<RarEncToken> tokens = rarEncLiterals(base);
    for (int k = 0; k < 60; k++) {
        // The sum gives 326 to 422 in steps of 16 (0x146, 0x156 and so on). Changing the step
        // would vary the low four bits and the repeat symbol would no longer come up.
        uint32_t dist = 0x46 + 16u * (uint32_t)(k % 7) + 0x100;
        uint32_t len = 5 + (uint32_t)k % 9;
        RarEncToken t;
        t.kind = RarEncToken::MATCH;
        t.length = len;
        t.distance = dist;
        tokens.push_back(t);
        // The expected output is built by hand next to the tokens, byte by byte, so a token and
        // its copy loop must be changed together.
        for (uint32_t i = 0; i < len; i++) data.push_back(data[data.size() - dist]);
        RarEncToken s;
        s.kind = RarEncToken::MATCH;
        s.length = 2;
        // These distances run from 1 to 237 and never equal the long ones. The match in between
        // therefore always becomes the latest distance, and sending t again has to go back to an
        // older one.
        s.distance = 1 + (uint32_t)k * 4;
        tokens.push_back(s);
        for (uint32_t i = 0; i < 2; i++) data.push_back(data[data.size() - s.distance]);
        tokens.push_back(t);  // repeats: 258 or an old distance
        for (uint32_t i = 0; i < len; i++) data.push_back(data[data.size() - dist]);
    }
    RarEnc29 e;
    e.useLowRepeat = true;
    Bytes packed = rarEnc29(e, tokens);
    ASSERT_FALSE(packed.empty());
    RarEncArchive arc;
    arc.files = {packed29("m", data, packed)};
    Bytes archive = rarEncArchive(arc);
    expectUnpacks(archive, {{"m", data}});
    expectBsdtarReads(archive, {{"m", data}});
}

// One filter to try. r0 and r1 are given both to the forward transform and to the first two
// registers of the filter record, so the two sides agree; bsdtar tells whether the other reader
// checks the result too.
struct FilterCase {
    const char* name;
    int kind;
    uint32_t r0, r1;
    bool bsdtar;
};

// Output data for a filter: bytes the transform really changes.
Bytes filterData(int kind, size_t n) {
    Bytes d = noise(n, 40 + (uint32_t)kind);
    if (kind == RAR_FILTER_E8 || kind == RAR_FILTER_E8E9)
        for (size_t i = 0; i + 5 < n; i += 37) {
            // Alternating the two opcodes shows the difference between the filters: the E8 filter
            // has to leave operands after 0xE9 alone, while the E8E9 filter changes both.
            d[i] = (i / 37) % 2 ? 0xE9 : 0xE8;
            // This is the top byte of the 32-bit little-endian operand after the opcode. 0x00 or
            // 0xFF keeps the value within 16 MiB of zero, the size of address the filter is
            // concerned with; a random top byte would get there only twice in 256 tries.
            d[i + 4] = (i / 37) % 3 ? 0x00 : 0xFF;
        }
    // The first byte of every 16-byte bundle cycles through 0x10 to 0x1F. Its low five bits select
    // the bundle's template, and this is the range holding the templates with branch instructions,
    // which are what the filter changes.
    if (kind == RAR_FILTER_ITANIUM)
        for (size_t i = 0; i + 16 <= n; i += 16) d[i] = (uint8_t)(0x10 + (i / 16) % 16);
    // A slow ramp with 0 to 3 of noise on top: neighbouring samples stay close, as in sound or
    // pixels, so differences and predictions come out small without being constant.
    if (kind == RAR_FILTER_RGB || kind == RAR_FILTER_AUDIO || kind == RAR_FILTER_DELTA)
        for (size_t i = 0; i < n; i++) d[i] = (uint8_t)(i * 3 + (i / 9) + (d[i] & 3));
    return d;
}

TEST(RarUnpack, EveryStandardFilterRoundTrips) {
    const FilterCase cases[] = {
        {"e8", RAR_FILTER_E8, 0, 0, true},        {"e8e9", RAR_FILTER_E8E9, 0, 0, true},
        {"itanium", RAR_FILTER_ITANIUM, 0, 0, false}, {"delta", RAR_FILTER_DELTA, 3, 0, true},
        {"rgb", RAR_FILTER_RGB, 3 * 40, 0, true},  {"audio", RAR_FILTER_AUDIO, 2, 0, true},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The 700 bytes of text before the filtered block give it a start other than 0 and would
        // show a filter that touches bytes in front of its block.
        Bytes head = textData(700, 7);
        Bytes body = filterData(c.kind, 12000);
        Bytes original = head;
        original.insert(original.end(), body.begin(), body.end());
        // Only the coded copy is transformed and packed, while the header is made from the
        // original. The member passes its checksum only if the reader undoes the transform
        // exactly.
        Bytes coded = original;
        uint32_t start = (uint32_t)head.size(), len = (uint32_t)body.size();
        switch (c.kind) {
            case RAR_FILTER_E8: rarEncE8Forward(coded, start, len, false); break;
            case RAR_FILTER_E8E9: rarEncE8Forward(coded, start, len, true); break;
            case RAR_FILTER_ITANIUM: rarEncItaniumForward(coded, start, len); break;
            case RAR_FILTER_DELTA: rarEncDeltaForward(coded, start, len, c.r0); break;
            case RAR_FILTER_RGB: rarEncRgbForward(coded, start, len, c.r0, c.r1); break;
            case RAR_FILTER_AUDIO: rarEncAudioForward(coded, start, len, c.r0); break;
        }
        std::vector<RarEncToken> tokens = rarEncTokenize(coded, 0, 4u << 20);
        uint32_t regs[7] = {c.r0, c.r1, 0, 0, 0, 0, 0};
        // One bit for each register the record sends: 1 sends only r0, 3 sends r0 and r1, and 0
        // sends none. It has to fit the program in use, since the transform takes its parameters
        // from these registers.
        uint32_t mask = (c.kind == RAR_FILTER_DELTA || c.kind == RAR_FILTER_AUDIO) ? 1u
                        : c.kind == RAR_FILTER_RGB                                  ? 3u
                                                                                    : 0u;
        // The record goes in front of all data and names a block that starts 700 bytes later, so
        // the reader has to keep it pending until that output exists.
        tokens.insert(tokens.begin(), rarEncFilterRecord(0, start, len, mask, regs, rarEncStandardProgram(c.kind)));
        RarEnc29 e;
        Bytes packed = rarEnc29(e, tokens);
        RarEncArchive arc;
        arc.files = {packed29("f.bin", original, packed)};
        Bytes archive = rarEncArchive(arc);
        expectUnpacks(archive, {{"f.bin", original}});
        if (c.bsdtar) expectBsdtarReads(archive, {{"f.bin", original}});
    }
}

TEST(RarUnpack, FilterPastTheMemberIsSkippedAndSlotsAreReused) {
    Bytes data = filterData(RAR_FILTER_E8, 4000);
    Bytes coded = data;
    // Only the first 2000 bytes are transformed, in line with the block of the first record.
    rarEncE8Forward(coded, 0, 2000, false);
    std::vector<RarEncToken> tokens;
    uint32_t none[7] = {};
    // Slot 1 defined with E8 over the first half; the slot used last again
    // (no number) for a block that runs past the member: skipped.
    tokens.push_back(rarEncFilterRecord(0, 0, 2000, 0, none, rarEncStandardProgram(RAR_FILTER_E8)));
    // No program is given because the slot already has one. The block would end at 3000 + 5000 =
    // 8000 in a member of 4000 bytes.
    tokens.push_back(rarEncFilterRecord(-1, 3000, 5000, 0, none, {}));
    auto rest = rarEncTokenize(coded, 0, 4u << 20);
    tokens.insert(tokens.end(), rest.begin(), rest.end());
    RarEnc29 e;
    RarEncArchive arc;
    arc.files = {packed29("x", data, rarEnc29(e, tokens))};
    // The second half was packed untransformed and also contains E8 opcodes. If the skipped record
    // were applied to it after all, those operands would change and the comparison would fail.
    expectUnpacks(rarEncArchive(arc), {{"x", data}});
}

TEST(RarUnpack, FilterWithAnUnknownProgramStopsTheMember) {
    Bytes data = textData(100, 8);
    std::vector<RarEncToken> tokens = rarEncLiterals(data);
    Bytes program = rarEncStandardProgram(RAR_FILTER_E8);
    // One changed bit is enough for a refusal: the program has to be one of the standard ones, and
    // a near match does not count.
    program[3] ^= 1;
    uint32_t none[7] = {};
    tokens.insert(tokens.begin(), rarEncFilterRecord(0, 0, 50, 0, none, program));
    RarEnc29 e;
    RarEncArchive arc;
    arc.files = {packed29("x", data, rarEnc29(e, tokens))};
    EXPECT_EQ(unpackReason(rarEncArchive(arc)),
              "x: the archive uses a filter program that is not one of RAR's standard filters");
}

// ---- RAR 2.0 ----

TEST(RarUnpack, Rar20LzAudioMixedAndSolid) {
    Bytes text = textData(80000, 9);
    Bytes wave(30000);
    // Two interleaved channels: each is a square wave of 60 above and below 128 with a period of
    // 50 samples, the odd one raised by 7, plus a ripple of 0 to 4. The values stay between 68 and
    // 199, so the cast never wraps.
    for (size_t i = 0; i < wave.size(); i++)
        wave[i] = (uint8_t)(128 + 60 * ((i / 2) % 50 < 25 ? 1 : -1) + (int)(i % 2) * 7 + (int)((i * 13) % 5));
    Bytes text2 = textData(20000, 10);

    RarEnc20 e;
    RarEnc20Segment lz;
    lz.tokens = rarEncTokenize(text, 0, 1u << 20);
    Bytes p1 = rarEnc20(e, {lz});
    RarEnc20Segment audio;
    audio.audio = true;
    audio.channels = 2;
    audio.bytes = wave;
    // Audio output goes into the window like any other, so the wave has to lie between the two
    // texts. Leaving it out would make every distance from the second text into the first too
    // short by 30000.
    Bytes window = text;
    window.insert(window.end(), wave.begin(), wave.end());
    window.insert(window.end(), text2.begin(), text2.end());
    RarEnc20Segment lz2;
    lz2.tokens = rarEncTokenize(window, text.size() + wave.size(), 1u << 20);
    Bytes mixed = wave;
    mixed.insert(mixed.end(), text2.begin(), text2.end());
    // Both segments make up one member, so the reader has to switch from audio to LZ in
    // mid-stream. The same encoder continues from the first member, which has to be packed before
    // this one.
    Bytes p2 = rarEnc20(e, {audio, lz2});  // solid: audio, then LZ reaching back into the first member

    RarEncArchive arc;
    arc.solid = true;
    arc.files = {packed20("t.txt", text, p1), packed20("m.bin", mixed, p2, 0x10)};
    expectUnpacks(rarEncArchive(arc), {{"t.txt", text}, {"m.bin", mixed}});

    // Audio alone with four channels, and an empty member that reads nothing.
    RarEnc20 e2;
    RarEnc20Segment a4;
    a4.audio = true;
    a4.channels = 4;
    // 9999 is 4 * 2499 + 3, so the data ends partway through a round of the four channels.
    a4.bytes = Bytes(wave.begin(), wave.begin() + 9999);
    Bytes p3 = rarEnc20(e2, {a4});
    RarEncArchive arc2;
    arc2.files = {packed20("a4", a4.bytes, p3), packed20("zero", {}, {})};
    expectUnpacks(rarEncArchive(arc2), {{"a4", a4.bytes}, {"zero", {}}});
}

// ---- PPMd ----

// The model's symbols for output bytes: the escape byte is sent as the
// escape and 1; a run and a long match use escapes 5 and 4; 2 ends.
Bytes ppmdSymbols(const Bytes& out, int esc, bool end) {
    // For example, the single byte 2 with escape 2 and an end gives 2, 1, 2, 2: the escaped byte,
    // then the end code. Callers that still want to add a run or a match pass end as false and
    // append the end code themselves.
    Bytes s;
    for (uint8_t b : out) {
        s.push_back(b);
        if (b == esc) s.push_back(1);
    }
    if (end) {
        s.push_back((uint8_t)esc);
        s.push_back(2);
    }
    return s;
}

TEST(RarUnpack, PpmdBlocksOfSeveralOrdersAndMemories) {
    struct Case {
        int order, mem;
        size_t size;
    } cases[] = {{2, 4, 60000}, {16, 8, 60000}, {31, 1, 1500000}};  // RAR has no order 32; 7zz none above it
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << " memory " << c.mem);
        Bytes out = textData(c.size, 11 + (uint32_t)c.order);
        // 2 is also the escape value given to the encoder below, so about 200 bytes of a
        // 60000-byte member have to travel in escaped form.
        for (size_t i = 0; i < out.size(); i += 301) out[i] = 2;  // escape bytes in the data
        Bytes syms = ppmdSymbols(out, 2, true);
        // With an empty list of splits all symbols go into a single member.
        auto members = rarEncPpmd(dir.path, syms, c.order, c.mem, 2, {});
        ASSERT_EQ(members.size(), 1u);
        RarEncArchive arc;
        arc.files = {packed29("p.txt", out, members[0])};
        Bytes archive = rarEncArchive(arc);
        expectUnpacks(archive, {{"p.txt", out}});
        if (c.size < 100000) expectBsdtarReads(archive, {{"p.txt", out}});
    }
}

TEST(RarUnpack, PpmdEscapesAndASolidChainContinuingTheModel) {
    TempDir dir;
    const int esc = 0x7E;
    Bytes first = textData(20000, 12);
    // The end code is left out because the run and the match still have to follow the text.
    Bytes syms = ppmdSymbols(first, esc, false);
    // A run of 20 copies of the last byte (escape 5) and a 40-byte match
    // 1000 back (escape 4), then the end.
    Bytes expected = first;
    // The count byte is 4 less than the run it stands for: 16 gives 20 copies.
    syms.insert(syms.end(), {(uint8_t)esc, 5, 16});
    for (int i = 0; i < 20; i++) expected.push_back(expected.back());
    // The distance is sent in three bytes, highest first: 0x0003E6 is 3 * 256 + 230 = 998.
    syms.insert(syms.end(), {(uint8_t)esc, 4, 0, 0x03, 0xE6, 8});  // distance 998 + 2, length 8 + 32
    for (int i = 0; i < 40; i++) expected.push_back(expected[expected.size() - 1000]);
    syms.insert(syms.end(), {(uint8_t)esc, 2});
    // The split is taken after the end code of the first member, so the symbols from here on form
    // the second. They are packed in one go with the first ones, which is why the second member
    // continues the model instead of starting a new one.
    size_t split = syms.size();
    Bytes second = textData(15000, 13);
    Bytes syms2 = ppmdSymbols(second, esc, true);
    syms.insert(syms.end(), syms2.begin(), syms2.end());
    auto members = rarEncPpmd(dir.path, syms, 8, 2, esc, {split});
    ASSERT_EQ(members.size(), 2u);
    RarEncArchive arc;
    arc.solid = true;
    arc.files = {packed29("one", expected, members[0]), packed29("two", second, members[1], 0x10)};
    Bytes archive = rarEncArchive(arc);
    expectUnpacks(archive, {{"one", expected}, {"two", second}});
    RarEncArchive firstOnly;
    // The first member needs nothing before it and has no solid flag, so the other reader can
    // check the run and the match even though it refuses the chain.
    firstOnly.files = {arc.files[0]};
    expectBsdtarReads(rarEncArchive(firstOnly), {{"one", expected}});
}

TEST(RarUnpack, PpmdHeaderFaults) {
    // Serves only to give the header a plausible size and checksum. Both streams are refused at
    // their block header, so no output is ever compared with it.
    Bytes data = textData(100, 14);
    struct Case {
        Bytes packed;
        const char* reason;
    } cases[] = {
        {{0xA0, 0x00, 0, 0, 0, 0}, "p: a PPMd block has order 1"},
        {{0x85, 0, 0, 0, 0}, "p: a PPMd block continues a model that was never made"},
    };
    for (const Case& c : cases) {
        RarEncArchive arc;
        arc.files = {packed29("p", data, c.packed)};
        EXPECT_EQ(unpackReason(rarEncArchive(arc)), c.reason);
    }
}

// ---- container, names, refusals ----

TEST(RarUnpack, FindsTheArchiveBehindASelfExtractor) {
    Bytes a = textData(5000, 15);
    RarEncArchive arc;
    arc.prefix = noise(300 * 1024, 16);
    // A whole 7-byte marker inside the prefix would have to start at one of these positions. With
    // no 0x52 left there, the first marker found is the real one and not a chance hit in the
    // noise.
    for (size_t i = 0; i + 7 <= arc.prefix.size(); i++)
        if (arc.prefix[i] == 0x52) arc.prefix[i] = 0x53;
    arc.files = {rarEncStored("a.txt", a)};
    Bytes archive = rarEncArchive(arc);
    expectUnpacks(archive, {{"a.txt", a}});
    // rarOpen does not search: the marker has to be at the very start, so the file that rarUnpack
    // just accepted is refused here.
    RarArchive list;
    char reason[200];
    EXPECT_FALSE(rarOpen(archive.data(), archive.size(), &list, reason, sizeof(reason)));
    EXPECT_STREQ(reason, "the file is not a RAR archive");
}

TEST(RarUnpack, NamesUnicodeUtf8AndCodePage437) {
    Bytes a = {'x'};
    // "Ää.txt" in RAR's packed Unicode: raw "Aa.txt", then high byte 0,
    // flags 0b00'00'11'xx: units 0xC4, 0xE4 as plain bytes, then a copy of 4
    // raw bytes from the current position.
    std::string uni = std::string("Aa.txt") + '\0' + std::string("\x00\x0C\xC4\xE4\x02", 5);
    // The decoded name grows unit by unit: 0xC4 and 0xE4 come first, and the copy then takes raw
    // positions 2 to 5, ".txt". The explicit length 5 above is needed because the packed part
    // begins with a zero byte, where a plain string literal would end.
    RarEncFile f1 = rarEncStored(uni, a);
    // This flag tells the reader that a packed Unicode part follows the raw name after the zero
    // byte.
    f1.flags = 0x200;
    RarEncFile f2 = rarEncStored("\xC3\xA9t\xC3\xA9.txt", a);  // valid UTF-8 stays
    // 0x82 cannot begin a UTF-8 sequence, so the name falls back to the code page, where 0x82 is e
    // with an acute and 0x8A e with a grave accent.
    RarEncFile f3 = rarEncStored("\x82\x8A.txt", a);            // code page 437
    RarEncArchive arc;
    arc.files = {f1, f2, f3};
    expectUnpacks(rarEncArchive(arc),
                  {{"\xC3\x84\xC3\xA4.txt", a}, {"\xC3\xA9t\xC3\xA9.txt", a}, {"\xC3\xA9\xC3\xA8.txt", a}});
}

TEST(RarUnpack, UnsafeNamesAndFolderEntries) {
    Bytes a = {'y'};
    RarEncArchive arc;
    // An unsafe folder entry is passed over and the unpacking still succeeds, whereas an unsafe
    // file further down makes it fail.
    arc.files = {rarEncFolder("../x"), rarEncFolder("a/b"), rarEncStored("ok.txt", a)};
    TempDir top;  // the destination is inside it, so "../x" would land in it
    std::string dest = top.file("dest");
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    Bytes archive = rarEncArchive(arc);
    char reason[200];
    ASSERT_EQ(rarUnpack(archive.data(), archive.size(), dest.c_str(), reason, sizeof(reason)), 1) << reason;
    EXPECT_TRUE(pathExists(dest + "/a/b"));
    EXPECT_FALSE(pathExists(top.file("x")));

    RarEncArchive bad;
    // The backslash counts as a separator on this side too, so the name climbs out of the folder
    // just as a slash would.
    bad.files = {rarEncStored("first.txt", a), rarEncStored("..\\x.dll", a)};
    TempDir dir2;
    archive = rarEncArchive(bad);
    EXPECT_EQ(rarUnpack(archive.data(), archive.size(), dir2.path.c_str(), reason, sizeof(reason)), 0);
    EXPECT_STREQ(reason, "unsafe member ..\\x.dll");
    EXPECT_TRUE(pathExists(dir2.file("first.txt")));  // members before stay
}

TEST(RarUnpack, RefusalsAndDamage) {
    Bytes a = textData(64, 17);
    auto with = [&](RarEncFile f) {
        RarEncArchive arc;
        arc.files = {f};
        return rarEncArchive(arc);
    };
    RarEncFile enc = rarEncStored("e", a);
    enc.flags = 0x04;
    RarEncFile vol = rarEncStored("v", a);
    vol.flags = 0x02;
    RarEncFile big = rarEncStored("g", a);
    big.bigSizes = true;
    big.highUnpacked = 1;
    RarEncFile v15 = rarEncStored("old", a);
    // The method must be other than stored, since it is the compression that the old version makes
    // unreadable; the stored members in this test have no such limit.
    v15.method = 0x33;
    v15.version = 15;
    RarEncFile wrong = rarEncStored("w", a);
    // One more than the 64 bytes stored, so the sizes in the header contradict each other.
    wrong.unpackedSize = 65;
    RarEncFile crc = rarEncStored("c", a);
    crc.crc ^= 1;
    RarEncFile huge = rarEncStored("h", a);
    // One byte over the limit. Claiming compression keeps the stored-size check from refusing the
    // member first.
    huge.unpackedSize = (1u << 30) + 1;
    huge.method = 0x33;
    huge.version = 29;
    Bytes rar5 = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    Bytes shortHeader = with(rarEncStored("s", a));
    shortHeader.resize(7 + 13 + 20);
    Bytes ends = with(rarEncStored("s", a));
    ends.resize(ends.size() - 20);
    const struct {
        Bytes archive;
        const char* reason;
    } cases[] = {
        {rar5, "no RAR archive was found"},
        {with(enc), "encrypted files are not supported"},
        {with(vol), "multi-part archives are not supported"},
        {with(big), "a file larger than 4 GB is not supported"},
        {with(v15), "old: only RAR 2.0 and 2.9 compression are supported"},
        {with(wrong), "w: a stored file has the wrong size"},
        {with(crc), "c: the unpacked file fails its checksum"},
        {with(huge), "h: the file is larger than 1 GB"},
        {ends, "the archive ends early"},
    };
    // Reasons with a name in front arise while that member is unpacked; those without one concern
    // the archive as a whole and arise while its blocks are listed.
    for (const auto& c : cases) EXPECT_EQ(unpackReason(c.archive), c.reason);

    // Packed data cut short, and a claimed size far beyond what the data holds.
    RarEnc29 e29;
    Bytes lits = textData(3000, 20);
    RarEncFile cut = packed29("cut", lits, rarEnc29(e29, rarEncLiterals(lits)));
    cut.packed.resize(cut.packed.size() / 2);
    EXPECT_EQ(unpackReason(with(cut)), "cut: the packed data does not end where the file does");
    RarEnc29 e29b;
    RarEncFile claim = packed29("claim", lits, rarEnc29(e29b, rarEncLiterals(lits)));
    // Exactly 1 GiB still passes the size limit, which refuses only what is above it, so the bound
    // taken from the packed length is what answers here.
    claim.unpackedSize = 1u << 30;
    EXPECT_EQ(unpackReason(with(claim)), "claim: the file is larger than its packed data can hold");
    claim.unpackedSize = 5000;  // possible, but more than the data holds
    EXPECT_EQ(unpackReason(with(claim)), "claim: the packed data ends early");

    // A CRC mismatch writes nothing for that member.
    TempDir dir;
    Bytes bad = with(crc);
    char reason[200];
    rarUnpack(bad.data(), bad.size(), dir.path.c_str(), reason, sizeof(reason));
    // The checksum is compared before the file is created, so a damaged member leaves nothing
    // behind under its name.
    EXPECT_FALSE(pathExists(dir.file("c")));

    // A first block header of size 5 lists nothing and succeeds.
    Bytes tiny = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00, 0, 0, 0x73, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    TempDir dir3;
    // An archive that lists no members is a success and not an error.
    EXPECT_EQ(rarUnpack(tiny.data(), tiny.size(), dir3.path.c_str(), reason, sizeof(reason)), 1);

    // More than 20,000 members.
    RarEncArchive many;
    // Folders carry no data, so the count is the only thing here that can be refused.
    for (int i = 0; i < 20001; i++) many.files.push_back(rarEncFolder("d" + std::to_string(i)));
    EXPECT_EQ(unpackReason(rarEncArchive(many)), "the archive lists 20001 files");
}

// With encrypted block headers only the marker and the main header can be
// read; salt and ciphertext follow. A main header that says so is refused
// even when the blocks after it happen to read.
std::vector<Bytes> encryptedHeaderArchives() {
    Bytes a = textData(500, 30);
    RarEncArchive arc;
    arc.mainFlags = 0x80;
    arc.files = {rarEncStored("secret.txt", a), rarEncStored("more.txt", a)};
    Bytes plain = rarEncArchive(arc);
    Bytes cipher = plain;
    // The replaced part starts at 20, after the 7-byte marker and the 13-byte main header, which
    // stay readable.
    Bytes tail = noise(cipher.size() - 20, 31);
    std::copy(tail.begin(), tail.end(), cipher.begin() + 20);
    arc.prefix = noise(5000, 32);
    // Takes every 0x52 out of the prefix so that no marker can appear in it before the real one.
    for (uint8_t& c : arc.prefix)
        if (c == 0x52) c = 0x53;
    arc.mainFlags = 0x80 | 0x100;  // with the first-volume flag of later versions
    // The order matters to the caller: index 1 is the archive whose blocks are readable and which
    // has nothing in front of its marker.
    return {cipher, plain, rarEncArchive(arc)};
}

TEST(RarUnpack, EncryptedBlockHeadersAreRefusedBeforeAnyMember) {
    for (const Bytes& archive : encryptedHeaderArchives()) {
        TempDir dir;
        // The folder is not created beforehand, so its absence at the end shows that the refusal
        // came before any preparation of the destination.
        std::string out = dir.file("out");
        char reason[200] = "";
        EXPECT_EQ(rarUnpack(archive.data(), archive.size(), out.c_str(), reason, sizeof(reason)), 0);
        EXPECT_STREQ(reason, "encrypted files are not supported");
        EXPECT_FALSE(pathExists(out));
    }
    // rarOpen needs the marker at the start, so the prefixed archive would be refused for another
    // reason. The readable one shows that the header flag alone decides.
    Bytes dos = encryptedHeaderArchives()[1];
    RarArchive list;
    char reason[200] = "";
    EXPECT_FALSE(rarOpen(dos.data(), dos.size(), &list, reason, sizeof(reason)));
    EXPECT_STREQ(reason, "encrypted files are not supported");
    // A failed open leaves no member list, so there is nothing to close.
    EXPECT_EQ(list.members, nullptr);
}

// The output buffer is made from the header's unpacked size, so a size that
// the packed data cannot produce is refused first: a 60-byte header block
// and two bytes of data claiming 1 GiB.
TEST(RarUnpack, SizeBeyondWhatThePackedDataCanHoldIsRefused) {
    const char* why = "the file is larger than its packed data can hold";
    struct Case {
        uint8_t version;
        uint32_t packed, unpacked;
    } cases[] = {{29, 2, 1u << 30}, {36, 2, 1u << 30}, {20, 2, 1u << 30}, {26, 100, 50u << 20}};
    // The filler bytes are not a meaningful stream. They never get decoded, because the refusal
    // rests on the packed length and the claimed size alone.
    auto archiveOf = [](const Case& c, uint32_t unpacked) {
        RarEncFile f = packed29("x", {}, Bytes(c.packed, 0x5A));
        f.version = c.version;
        f.unpackedSize = unpacked;
        RarEncArchive arc;
        arc.files = {f};
        return rarEncArchive(arc);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << (int)c.version << " packed " << c.packed);
        Bytes archive = archiveOf(c, c.unpacked);
        if (c.packed == 2) {
            EXPECT_EQ(archive.size(), 62u);
        }
        EXPECT_EQ(unpackReason(archive), std::string("x: ") + why);
        // rarExtract supports only the 2.9 method, so versions 20 and 26 would get a different
        // refusal there.
        if (c.version != 29 && c.version != 36) continue;
        // The DOS path, under its own 64 MiB limit.
        Bytes dos = archiveOf(c, std::min(c.unpacked, 60u << 20));
        RarArchive list;
        char reason[200];
        ASSERT_TRUE(rarOpen(dos.data(), dos.size(), &list, reason, sizeof(reason))) << reason;
        ASSERT_EQ(list.count, 1u);
        uint8_t* out = nullptr;
        EXPECT_FALSE(rarExtract(&list.members[0], &out, reason, sizeof(reason)));
        // The wording is the same as in rarUnpack but without the member's name, which only
        // rarUnpack puts in front.
        EXPECT_STREQ(reason, why);
        EXPECT_EQ(out, nullptr);
        rarClose(&list);
    }
}

// The bound is one real data can never pass: long runs packed as tightly as
// each method allows still unpack, PPMd's escaped runs far beyond LZ's.
TEST(RarUnpack, TightlyPackedRunsStillUnpack) {
    const size_t runs = 40000;
    // One literal and 40000 matches of 257 bytes make 10,280,001 zero bytes.
    Bytes zeros(1 + runs * 257, 0);
    // A default token is a literal, here of byte 0. It has to come first because a match at
    // distance 1 needs one byte before it.
    std::vector<RarEncToken> tokens(1);
    RarEncToken m;
    m.kind = RarEncToken::MATCH;
    m.length = 257;
    m.distance = 1;
    tokens.insert(tokens.end(), runs, m);
    RarEnc29 e29;
    Bytes lz29 = rarEnc29(e29, tokens);
    RarEnc20 e20;
    RarEnc20Segment seg;
    seg.tokens = tokens;
    Bytes lz20 = rarEnc20(e20, {seg});

    TempDir tmp;
    const int esc = 2;
    Bytes ppmdOut(1, 0);
    Bytes syms(1, 0);
    for (size_t i = 0; i < runs; i++) {
        syms.insert(syms.end(), {(uint8_t)esc, 5, 255});  // 259 copies of the byte before
        ppmdOut.insert(ppmdOut.end(), 259, 0);
    }
    syms.insert(syms.end(), {(uint8_t)esc, 2});
    auto ppmd = rarEncPpmd(tmp.path, syms, 8, 1, esc, {});
    ASSERT_EQ(ppmd.size(), 1u);
    // An LZ code takes at least a bit for at most 260 bytes.
    EXPECT_GT(ppmdOut.size() / ppmd[0].size(), 2080u);

    RarEncArchive arc;
    arc.files = {packed29("lz29", zeros, lz29), packed20("lz20", zeros, lz20), packed29("ppmd", ppmdOut, ppmd[0])};
    Bytes archive = rarEncArchive(arc);
    expectUnpacks(archive, {{"lz29", zeros}, {"lz20", zeros}, {"ppmd", ppmdOut}});

    RarArchive list;
    char reason[200];
    ASSERT_TRUE(rarOpen(archive.data(), archive.size(), &list, reason, sizeof(reason))) << reason;
    uint8_t* out = nullptr;
    ASSERT_TRUE(rarExtract(&list.members[0], &out, reason, sizeof(reason))) << reason;
    EXPECT_EQ(memcmp(out, zeros.data(), zeros.size()), 0);
    free(out);
    rarClose(&list);
}

// A header may claim up to what the packed bytes could ever give (PPMd: a
// gigabyte from 4.4 KB) while the data gives far less: the output
// buffer follows what is decoded, so the claim reserves nothing, and a
// member that really grows large is whole and exact.
TEST(RarUnpack, AClaimedSizeFarAboveTheDataReservesOnlyWhatIsProduced) {
    TempDir tmp;
    Bytes text = textData(60000, 13);
    auto ppmd = rarEncPpmd(tmp.path, ppmdSymbols(text, 2, true), 2, 4, 2, {});
    ASSERT_EQ(ppmd.size(), 1u);
    RarEnc29 e29;
    Bytes lz = rarEnc29(e29, rarEncTokenize(text, 0, 1u << 20));
    // Builds an archive whose header promises claimed bytes while the stream holds only the text.
    // The padding raises the packed length far enough for the claim to get past the size bound, so
    // that decoding really starts.
    auto claiming = [&](const char* name, Bytes packed, size_t padTo, uint32_t claimed) {
        packed.resize(std::max(packed.size(), padTo), 0);  // never read: the data ends with its end code
        RarEncFile f = packed29(name, text, packed);
        f.unpackedSize = claimed;
        RarEncArchive arc;
        arc.files = {f};
        return rarEncArchive(arc);
    };
    const uint64_t small = 2u << 20;
    Bytes bigPpmd, bigLz, dosLz;
    claiming("p", ppmd[0], 4400, 1u << 30).swap(bigPpmd);
    EXPECT_LT(bigPpmd.size(), 40000u);
    // The result is dropped on purpose: the call is made so that the larger outputs of earlier
    // tests do not count in the check below.
    rarTestLargestOutput();
    EXPECT_EQ(unpackReason(bigPpmd), "p: the packed data ends early");
    EXPECT_LE(rarTestLargestOutput(), small);

    claiming("z", lz, 32000, 64u << 20).swap(bigLz);
    EXPECT_EQ(unpackReason(bigLz), "z: the packed data ends early");
    EXPECT_LE(rarTestLargestOutput(), small);

    // The DOS path, under its own 64 MiB limit.
    claiming("d", lz, 32000, 64u << 20).swap(dosLz);
    RarArchive list;
    char reason[200];
    ASSERT_TRUE(rarOpen(dosLz.data(), dosLz.size(), &list, reason, sizeof(reason))) << reason;
    uint8_t* out = nullptr;
    EXPECT_FALSE(rarExtract(&list.members[0], &out, reason, sizeof(reason)));
    EXPECT_STREQ(reason, "the packed data ends early");
    EXPECT_LE(rarTestLargestOutput(), small);
    rarClose(&list);

    // Runs that do give 5 MiB from a few kilobytes: the buffer grows to the
    // member's size and no further, and the bytes come out exact.
    const size_t runs = 20400;
    Bytes zeros(1 + runs * 257, 7);
    std::vector<RarEncToken> tokens(1);
    tokens[0].literal = 7;
    RarEncToken m;
    m.kind = RarEncToken::MATCH;
    m.length = 257;
    m.distance = 1;
    tokens.insert(tokens.end(), runs, m);
    RarEnc29 e;
    RarEncArchive arc;
    arc.files = {packed29("runs", zeros, rarEnc29(e, tokens))};
    Bytes archive = rarEncArchive(arc);
    EXPECT_LT(archive.size(), 8000u);
    expectUnpacks(archive, {{"runs", zeros}});
    // Equality and not just an upper limit: growth has to stop at the member's size instead of
    // rounding up past it.
    EXPECT_EQ(rarTestLargestOutput(), zeros.size());
    ASSERT_TRUE(rarOpen(archive.data(), archive.size(), &list, reason, sizeof(reason))) << reason;
    ASSERT_TRUE(rarExtract(&list.members[0], &out, reason, sizeof(reason))) << reason;
    EXPECT_EQ(memcmp(out, zeros.data(), zeros.size()), 0);
    free(out);
    rarClose(&list);
    EXPECT_EQ(rarTestLargestOutput(), zeros.size());
}

// ---- DOS path ----

TEST(RarDos, OpensAndExtractsRar29LzWithExecutableAndDeltaFilters) {
    Bytes plain = textData(30000, 18);
    Bytes exe = filterData(RAR_FILTER_E8, 6000);
    Bytes coded = exe;
    // Only bytes 100 to 5099 are transformed, the same block that the record below names; the
    // opcodes outside it have to come out as they are.
    rarEncE8Forward(coded, 100, 5000, false);
    std::vector<RarEncToken> tokens = rarEncTokenize(coded, 0, 4u << 20);
    uint32_t none[7] = {};
    tokens.insert(tokens.begin(), rarEncFilterRecord(0, 100, 5000, 0, none, rarEncStandardProgram(RAR_FILTER_E8)));
    // Each member has its own encoder because this path extracts them singly and in any order, so
    // none may depend on another.
    RarEnc29 e1, e2, e3;
    Bytes wave = filterData(RAR_FILTER_DELTA, 3000);
    Bytes wcoded = wave;
    rarEncDeltaForward(wcoded, 0, 3000, 2);
    std::vector<RarEncToken> wt = rarEncTokenize(wcoded, 0, 4u << 20);
    // The first register holds the number of channels, 2, matching the forward transform above;
    // the mask of 1 in the record sends just that register.
    uint32_t regs[7] = {2};
    wt.insert(wt.begin(), rarEncFilterRecord(0, 0, 3000, 1, regs, rarEncStandardProgram(RAR_FILTER_DELTA)));
    RarEncArchive arc;
    arc.files = {rarEncFolder("GAME"), packed29("GAME\\TEXT.DOC", plain, rarEnc29(e1, rarEncTokenize(plain, 0, 4u << 20))),
                 packed29("GAME\\GAME.EXE", exe, rarEnc29(e2, tokens)), packed29("GAME\\SND.RAW", wave, rarEnc29(e3, wt)),
                 rarEncStored("GAME\\EMPTY", {})};
    Bytes archive = rarEncArchive(arc);
    RarArchive list;
    char reason[200];
    ASSERT_TRUE(rarOpen(archive.data(), archive.size(), &list, reason, sizeof(reason))) << reason;
    ASSERT_EQ(list.count, 5u);
    EXPECT_EQ(list.members[0].folder, 1u);
    EXPECT_STREQ(list.members[2].name, "GAME\\GAME.EXE");
    // Index 0 is the folder, which is never extracted, so its entry stays null and the loop starts
    // at 1.
    const Bytes* want[5] = {nullptr, &plain, &exe, &wave, nullptr};
    Bytes none0;
    want[4] = &none0;
    for (uint32_t i = 1; i < 5; i++) {
        uint8_t* out = nullptr;
        ASSERT_TRUE(rarExtract(&list.members[i], &out, reason, sizeof(reason))) << reason;
        EXPECT_TRUE(std::string((char*)out, want[i]->size()) == std::string(want[i]->begin(), want[i]->end())) << i;
        free(out);
    }
    rarClose(&list);
}

TEST(RarDos, Refusals) {
    Bytes a = textData(3000, 19);
    char reason[200];
    // Open-time refusals.
    RarEncArchive solid;
    RarEncFile s = rarEncStored("s", a);
    // The flag is set on the member alone and not on the archive, and that is enough for the open
    // to fail.
    s.flags = 0x10;
    solid.files = {s};
    Bytes sa = rarEncArchive(solid);
    RarArchive list;
    EXPECT_FALSE(rarOpen(sa.data(), sa.size(), &list, reason, sizeof(reason)));
    EXPECT_STREQ(reason, "solid archives are not supported");
    // rarOpen names the newer format, whereas rarUnpack only says that no archive was found.
    Bytes rar5 = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00, 9};
    EXPECT_FALSE(rarOpen(rar5.data(), rar5.size(), &list, reason, sizeof(reason)));
    EXPECT_STREQ(reason, "the RAR 5 format is not supported");

    // Extract-time refusals.
    RarEnc20 e20;
    RarEnc20Segment seg;
    seg.tokens = rarEncLiterals(a);
    RarEncFile v20 = packed20("v20", a, rarEnc20(e20, {seg}));
    RarEnc29 e29;
    std::vector<RarEncToken> rgb = rarEncLiterals(a);
    uint32_t regs[7] = {30};
    rgb.insert(rgb.begin(), rarEncFilterRecord(0, 0, 300, 1, regs, rarEncStandardProgram(RAR_FILTER_RGB)));
    RarEncFile frgb = packed29("rgb", a, rarEnc29(e29, rgb));
    RarEncFile ppmd = packed29("ppmd", a, {0xA5, 0x00, 0, 0, 0, 0});
    RarEncFile huge = rarEncStored("huge", a);
    huge.unpackedSize = (64u << 20) + 1;
    RarEncFile cut = packed29("cut", a, rarEnc29(e29, rarEncLiterals(a)));
    cut.packed.resize(cut.packed.size() / 2);
    RarEncFile early = packed29("early", a, {});
    // The header still claims 3000 bytes while the stream encodes the first 100 and ends.
    early.packed = rarEnc29(e29, rarEncLiterals(Bytes(a.begin(), a.begin() + 100)));
    RarEncFile first = packed29("first", a, {});
    {
        std::vector<RarEncToken> t;
        RarEncToken m;
        m.kind = RarEncToken::MATCH;
        m.length = 10;
        m.distance = 1;
        t.push_back(m);
        RarEnc29 ef;
        first.packed = rarEnc29(ef, t);
    }
    RarEncArchive arc;
    // The order must match the expected reasons below, which are looked up by index.
    arc.files = {v20, frgb, ppmd, huge, cut, early, first};
    Bytes archive = rarEncArchive(arc);
    ASSERT_TRUE(rarOpen(archive.data(), archive.size(), &list, reason, sizeof(reason))) << reason;
    const char* expected[] = {"only RAR 2.9 compression is supported",
                              "a RAR filter other than the executable and delta filters is not supported",
                              "the PPMd compression mode is not supported",
                              "the file is larger than 64 MB",
                              nullptr,
                              "the packed data ends early",
                              "a match points before the start of the file"};
    for (uint32_t i = 0; i < list.count; i++) {
        uint8_t* out = nullptr;
        EXPECT_FALSE(rarExtract(&list.members[i], &out, reason, sizeof(reason))) << i;
        // The null entry belongs to the member cut in half: it has to fail, but where the cut
        // falls decides the reason, so the text is left open.
        if (expected[i]) {
            EXPECT_STREQ(reason, expected[i]) << i;
        }
        EXPECT_EQ(out, nullptr);
    }
    rarClose(&list);
}

TEST(RarUnpack, MemberEndingOnAByteWithoutEndCode) {
    // Literal members of growing size until one ends exactly on a byte.
    for (size_t n = 500; n < 700; n++) {
        Bytes data = textData(n, 21);
        RarEnc29 e;
        uint64_t bits = 0;
        // Leaves out the end code and reports the exact number of bits, so the loop can tell
        // whether the last symbol fills its byte.
        Bytes packed = rarEnc29(e, rarEncLiterals(data), false, /*endCode=*/false, &bits);
        // Other sizes leave padding bits behind the last symbol. Only a multiple of 8 has nothing
        // after it, and there the reader has to finish on the member's size without asking for
        // more input.
        if (bits % 8 != 0) continue;
        RarEncArchive arc;
        arc.files = {packed29("b", data, packed)};
        expectUnpacks(rarEncArchive(arc), {{"b", data}});
        return;
    }
    // Reached only if none of the 200 sizes fits, so the test cannot pass without having checked
    // anything.
    FAIL() << "no size ended on a byte";
}

TEST(RarUnpack, FirstSymbolMatchPointsBeforeTheData) {
    std::vector<RarEncToken> t;
    RarEncToken m;
    m.kind = RarEncToken::MATCH;
    m.length = 10;
    m.distance = 1;
    t.push_back(m);
    RarEnc29 e;
    // Ten zero bytes are also what such a match would copy out of an empty, zeroed window, so size
    // and checksum alone might not expose it; the distance itself has to be checked.
    Bytes data(10, 0);
    RarEncArchive arc;
    arc.files = {packed29("m", data, rarEnc29(e, t))};
    EXPECT_EQ(unpackReason(rarEncArchive(arc)), "m: a match points before the start of the data");
    // A literal first, then length 10 at distance 1 repeats it.
    RarEncToken lit;
    lit.literal = 'z';
    // With the literal in front the same match becomes valid, which shows that the refusal depends
    // on the position and not on the token. The result is 1 + 10 = 11 bytes.
    t.insert(t.begin(), lit);
    RarEnc29 e2;
    Bytes z(11, 'z');
    RarEncArchive arc2;
    arc2.files = {packed29("z", z, rarEnc29(e2, t))};
    expectUnpacks(rarEncArchive(arc2), {{"z", z}});
}

}  // namespace
