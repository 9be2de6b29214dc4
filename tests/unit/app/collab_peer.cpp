// The collaboration peer layer without a relay: messages sealed here as
// other members would seal them go in through the transport's data
// callback, member notices through the transport's frame dispatch.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <lz4.h>
#include <netinet/in.h>
#include <sodium.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "app/collab_payload.h"
#include "app/collab_peer.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds the peer layer what a relay would deliver and checks what its callbacks report. Keys are
// derived from names, so a message from any member can be made here: a payload gets its inner
// header, perhaps after being cut into chunks, is sealed for bob and handed to the transport's
// data callback, while member notices go in as whole frames. The callbacks append to one global
// record, which the fixture empties before it sets up bob as the local member. The default seal
// counter keeps rising across tests. The last two tests use the queue and the compression helpers
// alone.
struct Received {
    std::string sender;
    Bytes payload;
};

// What the callbacks reported, each list in order of arrival.
struct Events {
    std::vector<Received> data;
    std::vector<std::string> joinedNames, leftNames, errors;
    int joined = 0;
};

// Global because the callbacks are lambdas without captures, which have nowhere else to put their
// results.
Events g_events;
const char* const kKnown[] = {"alice", "bob", "carol", "dave", "mallory"};

// The secret is a hash of the name, so the sealing side and the key lookup arrive at matching keys
// without sharing any table.
void secretFor(const std::string& name, uint8_t out[COLLAB_KEY]) {
    crypto_generichash(out, COLLAB_KEY, (const uint8_t*)name.data(), name.size(), nullptr, 0);
}

// Returns nothing because ASSERT_TRUE leaves the function with a plain return.
void publicFor(const std::string& name, uint8_t out[COLLAB_KEY]) {
    uint8_t secret[COLLAB_KEY];
    secretFor(name, secret);
    ASSERT_TRUE(collabPublicKey(secret, out));
}

// The key lookup given to the peer layer: 1 with the key filled in for a known member, 0
// otherwise. A name such as "zed" gets 0, and the tests expect its messages to be dropped.
int memberKey(const char* name, uint8_t publicKey[COLLAB_KEY], void*) {
    // A crowd of members for the tests that need more senders than a room.
    if (strncmp(name, "crowd", 5) == 0) {
        publicFor(name, publicKey);
        return 1;
    }
    for (const char* known : kKnown) {
        if (strcmp(known, name) == 0) {
            publicFor(name, publicKey);
            return 1;
        }
    }
    return 0;
}

// Multiplies by 33 and adds each byte, wrapping at 32 bits: "a" gives 5381 * 33 + 97 = 177670. The
// bytes are taken as unsigned so that those above 127 do not subtract.
uint32_t djb2(const std::string& name) {
    uint32_t h = 5381;
    for (unsigned char c : name) h = h * 33 + c;
    return h;
}

// The plain message before sealing: header, then payload. The length field has 16 bits, so a
// payload must stay below 65536 bytes for the header to be true.
Bytes inner(const std::string& sender, const Bytes& payload, uint8_t flags = 2, int version = 2) {
    Bytes m(COLLAB_PEER_HEADER + payload.size());
    collabHeaderWrite(m.data(), 0, flags, 0, djb2(sender), (uint16_t)payload.size());
    // Replaces only the upper half of the first byte, so version 3 with kind 0 becomes 0x30. This
    // lets a test send a version that the header writer does not produce.
    m[0] = (uint8_t)((version << 4) | (m[0] & 0x0F));
    std::copy(payload.begin(), payload.end(), m.begin() + COLLAB_PEER_HEADER);
    return m;
}

// Low byte first, whatever the host's own byte order.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// One piece of a transfer: the marker, four 32-bit numbers, then n bytes of data starting at from.
// The numbers are not checked against each other, so tests can build chunks that contradict
// themselves; only from + n has to stay within data.
Bytes chunk(uint32_t transfer, uint32_t index, uint32_t count, uint32_t total, const Bytes& data, size_t from,
            size_t n) {
    Bytes c(COLLAB_CHUNK_HEADER + n);
    memcpy(c.data(), "1CRF", 4);
    put32(c.data() + 4, transfer);
    put32(c.data() + 8, index);
    put32(c.data() + 12, count);
    put32(c.data() + 16, total);
    if (n) memcpy(c.data() + COLLAB_CHUNK_HEADER, data.data() + from, n);
    return c;
}

uint64_t g_counter;  // each message sealed here is newer than the one before

// Sealed with sealer's key pair for recipient, naming sender and recipient.
Bytes sealed(const std::string& sealer, const std::string& sender, const std::string& recipient, const Bytes& m,
             const std::string& keyPeer = "bob", uint64_t counter = 0) {
    // Who seals, whose public key is used and which two names go into the seal are separate
    // arguments. Honest messages have them agree, and the tests of refused messages set them
    // apart.
    uint8_t secret[COLLAB_KEY], own[COLLAB_KEY], peer[COLLAB_KEY], key[COLLAB_KEY];
    secretFor(sealer, secret);
    EXPECT_TRUE(collabPublicKey(secret, own));
    publicFor(keyPeer, peer);
    EXPECT_TRUE(collabPairKey(secret, own, peer, key));
    Bytes out(m.size() + COLLAB_SEAL_OVERHEAD);
    // A counter of 0 stands for the next one from g_counter. Replay tests pass their own numbers
    // to fix which message is newer.
    EXPECT_TRUE(collabSeal(key, sender.c_str(), recipient.c_str(), counter ? counter : ++g_counter, m.data(),
                           m.size(), out.data()));
    return out;
}

void arrive(const std::string& sender, const Bytes& message) {
    // The name passed here is the one the relay claims, which need not be the one inside the seal.
    collabTransOnData(sender.c_str(), message.data(), (int32_t)message.size());
}

// A genuine message from sender to bob.
void from(const std::string& sender, const Bytes& m) { arrive(sender, sealed(sender, sender, "bob", m)); }

Bytes random(size_t n, uint32_t seed) {
    Bytes b(n);
    // The generator needs a seed of exactly 32 bytes, hence the repeated character. The same seed
    // gives the same bytes on each run, and irregular data shows up chunks put in the wrong place.
    randombytes_buf_deterministic(b.data(), n, (const uint8_t*)std::string(32, (char)seed).data());
    return b;
}

// The leading length counts itself and the type byte: a body of 6 bytes makes a frame that says
// 11.
Bytes frame(uint8_t type, const Bytes& body) {
    Bytes f(5 + body.size());
    put32(f.data(), (uint32_t)f.size());
    f[4] = type;
    std::copy(body.begin(), body.end(), f.begin() + 5);
    return f;
}

// Each name follows its own length byte. Member lists have a count in front, while the notices for
// a single member do not.
Bytes names(const std::vector<std::string>& list, bool counted) {
    Bytes body;
    if (counted) body.push_back((uint8_t)list.size());
    for (const std::string& n : list) {
        body.push_back((uint8_t)n.size());
        body.insert(body.end(), n.begin(), n.end());
    }
    return body;
}

// The dispatcher returns how many bytes it used, so equality means the frame was taken whole.
void dispatch(const Bytes& f) { ASSERT_EQ(collabTransDispatch(f.data(), f.size()), (int)f.size()); }

// Binds to port 0 so that the system picks a free port, reads the number back and closes the
// socket without ever listening. A connection to it is then refused at once and needs no waiting.
int refusedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (struct sockaddr*)&a, sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, (struct sockaddr*)&a, &length);
    close(s);
    return ntohs(a.sin_port);
}

class CollabPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        // Emptied before the callbacks are set, so nothing from an earlier test is counted.
        g_events = Events();
        collabPeerInit();
        CollabPeerCallbacks callbacks = {};
        callbacks.joined = [](void*) { g_events.joined++; };
        callbacks.memberJoined = [](const char* n, void*) { g_events.joinedNames.push_back(n); };
        callbacks.memberLeft = [](const char* n, void*) { g_events.leftNames.push_back(n); };
        callbacks.error = [](const char* t, void*) { g_events.errors.push_back(t); };
        callbacks.data = [](const char* s, const uint8_t* p, int32_t n, void*) {
            // The bytes are copied so that a test can compare them after the callback has
            // returned.
            g_events.data.push_back({s, Bytes(p, p + n)});
        };
        callbacks.memberKey = memberKey;
        collabPeerSetCallbacks(&callbacks);
        uint8_t secret[COLLAB_KEY];
        secretFor("bob", secret);
        // The secret belongs to bob, the name joined with below; messages sealed for bob's public
        // key can be opened only with it.
        ASSERT_EQ(collabPeerSetSecret(secret), 0);
        // Nothing listens there: the join fails, but the own name is set,
        // which is all the receiving side needs.
        StderrCapture quiet;
        ASSERT_EQ(collabPeerJoin("127.0.0.1", refusedPort(), "room", "bob"), -1);
        ASSERT_STREQ(collabPeerSelfName(), "bob");
        // The failed join reports exactly one error. It is checked and then removed, so that each
        // test starts with an empty list.
        ASSERT_EQ(g_events.errors.size(), 1u);
        EXPECT_EQ(g_events.errors[0], "connect() failed");
        g_events.errors.clear();
    }
    void TearDown() override { collabPeerShutdown(); }
};

TEST_F(CollabPeerTest, OnlyMessagesSealedByTheNamedSenderForUsArrive) {
    Bytes m = inner("alice", {'h', 'i'});
    Bytes genuine = sealed("alice", "alice", "bob", m);
    Bytes flipped = genuine;
    // Changes one bit behind the nonce, so the sealed content itself is damaged.
    flipped[COLLAB_SEAL_NONCE + 3] ^= 1;
    Bytes truncated(genuine.begin(), genuine.end() - 1);
    // The claimed name is what the relay says, the message what was really sealed. The rows break
    // the tie between claimed sender, sealing key and the names in the seal, or spoil the bytes.
    struct Case {
        const char* what;
        std::string claimed;
        Bytes message;
    } refused[] = {
        {"sealed by another member under alice's name", "alice", sealed("mallory", "mallory", "bob", m)},
        {"mallory's seal naming alice as sender", "alice", sealed("mallory", "alice", "bob", m)},
        {"alice's message relabelled as carol's", "carol", genuine},
        {"alice's message for carol's name", "alice", sealed("alice", "alice", "carol", m)},
        {"bob's own message to alice turned back", "alice", sealed("bob", "bob", "alice", m, "alice")},
        {"changed on the way", "alice", flipped},
        {"cut short", "alice", truncated},
        {"no key known for the sender", "zed", sealed("zed", "zed", "bob", m)},
        {"not sealed at all", "alice", m},
        {"empty", "alice", {}},
    };
    StderrCapture log;
    for (const Case& c : refused) {
        arrive(c.claimed, c.message);
        EXPECT_TRUE(g_events.data.empty()) << c.what;
    }
    std::string text = log.take();
    EXPECT_NE(text.find("did not pass its check"), std::string::npos);
    // Sealed before most of the refused messages, so its counter is lower than theirs, and the
    // damaged copies carry the same one. It arrives only because a message that fails its check
    // does not move alice's counter forward.
    arrive("alice", genuine);
    ASSERT_EQ(g_events.data.size(), 1u);
    EXPECT_EQ(g_events.data[0].sender, "alice");
    EXPECT_EQ(g_events.data[0].payload, (Bytes{'h', 'i'}));
}

// The relay holds every sealed message it passed on: handing one back, or
// an older one after a newer, delivers nothing, while each sender's newer
// messages pass, whatever the others' counters are.
TEST_F(CollabPeerTest, ReplayedAndOlderMessagesAreDropped) {
    // Lists the deliveries as sender and first payload byte, such as "alice:1 ", so one comparison
    // covers content and order. A payload must not be empty here.
    auto payloads = [] {
        std::string out;
        for (const Received& r : g_events.data) out += r.sender + ":" + std::to_string(r.payload[0]) + " ";
        return out;
    };
    Bytes a1 = sealed("alice", "alice", "bob", inner("alice", {1}), "bob", 100);
    Bytes a2 = sealed("alice", "alice", "bob", inner("alice", {2}), "bob", 101);
    Bytes a3 = sealed("alice", "alice", "bob", inner("alice", {3}), "bob", 205);
    Bytes c1 = sealed("carol", "carol", "bob", inner("carol", {7}), "bob", 5);
    StderrCapture log;
    arrive("alice", a1);
    arrive("alice", a1);  // the same message again
    // Once 205 is in, 101 counts as old although it was never delivered: a skipped message cannot
    // be made up for later.
    arrive("alice", a3);
    arrive("alice", a2);  // older than one already had
    arrive("alice", a3);
    arrive("carol", c1);  // a lower counter from another sender is that sender's own
    arrive("carol", c1);
    // Names longer than a member row holds are told apart whole.
    std::string longName = "crowd" + std::string(120, 'x');
    Bytes l1 = sealed(longName, longName, "bob", inner(longName, {8}), "bob", 50);
    arrive(longName, l1);
    arrive(longName, l1);
    // Counter 40 is below the 50 of the other long name, so this arrives only if the two names,
    // which differ in their last letter, have separate counters. Were they cut to the same length,
    // it would be dropped.
    arrive(longName + "y", sealed(longName + "y", longName + "y", "bob", inner(longName, {9}), "bob", 40));
    EXPECT_EQ(payloads(), "alice:1 alice:3 carol:7 " + longName + ":8 " + longName + "y:9 ");
    // Takes the two long names off the record to keep the last comparison short.
    g_events.data.resize(3);
    std::string text = log.take();
    EXPECT_NE(text.find("collab: a message from alice was not newer than one already had and was dropped"),
              std::string::npos)
        << text;
    // Leaving and joining again forgets nothing.
    collabPeerLeave();
    StderrCapture quiet;
    // Fails to connect as in SetUp, but sets the own name again so that messages can be received.
    EXPECT_EQ(collabPeerJoin("127.0.0.1", refusedPort(), "room", "bob"), -1);
    arrive("alice", a1);
    arrive("alice", a3);
    // 206 is one above alice's highest from before leaving, so it passes while 100 and 205 stay
    // refused.
    arrive("alice", sealed("alice", "alice", "bob", inner("alice", {4}), "bob", 206));
    EXPECT_EQ(payloads(), "alice:1 alice:3 carol:7 alice:4 ");
}

// More senders than the counters list keeps: those pushed out leave their
// highest counter as the floor for every sender not in the list, so their
// old messages still do not come back (counters follow the senders' clocks,
// so what they send now is above it).
TEST_F(CollabPeerTest, ASenderPushedOutOfTheCountersStaysGuarded) {
    StderrCapture quiet;
    Bytes old = sealed("alice", "alice", "bob", inner("alice", {1}), "bob", 1000);
    arrive("alice", old);
    // These counters start at 2000, above alice's 1000, so the floor left by the senders pushed
    // out is well above anything alice has sent.
    for (int i = 0; i < 3 * COLLAB_MEMBERS_MAX; i++) {
        std::string name = "crowd" + std::to_string(i);
        arrive(name, sealed(name, name, "bob", inner(name, {2}), "bob", 2000 + (uint64_t)i));
    }
    ASSERT_EQ(g_events.data.size(), 1u + 3 * COLLAB_MEMBERS_MAX);
    arrive("alice", old);
    EXPECT_EQ(g_events.data.size(), 1u + 3 * COLLAB_MEMBERS_MAX);
    // Newer than alice's own 1000 but still refused: alice is no longer in the list, so the floor
    // of 2000 or more applies instead.
    arrive("alice", sealed("alice", "alice", "bob", inner("alice", {4}), "bob", 1001));
    EXPECT_EQ(g_events.data.size(), 1u + 3 * COLLAB_MEMBERS_MAX);
    // Above the crowd's counters, so it clears the floor wherever that ended up.
    arrive("alice", sealed("alice", "alice", "bob", inner("alice", {5}), "bob", 5000));
    ASSERT_EQ(g_events.data.size(), 2u + 3 * COLLAB_MEMBERS_MAX);
    EXPECT_EQ(g_events.data.back().payload, Bytes{5});
}

TEST_F(CollabPeerTest, UnknownVersionIsDroppedAndWarnedOncePerMemberList) {
    auto count = [](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find("protocol version 3"); at != std::string::npos;
             at = text.find("protocol version 3", at + 1))
            n++;
        return n;
    };
    StderrCapture log;
    from("alice", inner("alice", {1}, 2, 3));
    from("alice", inner("alice", {2}, 2, 3));
    EXPECT_TRUE(g_events.data.empty());
    // A new member list allows the warning again. The two messages before it give one warning and
    // the one after it another, so the text is found twice.
    dispatch(frame(COLLAB_FRAME_MEMBERS, names({"alice"}, true)));
    from("alice", inner("alice", {3}, 2, 3));
    from("alice", inner("alice", {4}, 2, 2));
    std::string text = log.take();
    EXPECT_EQ(count(text), 2u) << text;
    ASSERT_EQ(g_events.data.size(), 1u);
    EXPECT_EQ(g_events.data[0].payload, Bytes{4});
}

TEST_F(CollabPeerTest, ShortAndCompressedMessages) {
    Bytes text(3000, 'a');
    Bytes block(LZ4_compressBound((int)text.size()));
    int n = LZ4_compress_default((const char*)text.data(), (char*)block.data(), (int)text.size(), (int)block.size());
    ASSERT_GT(n, 0);
    // A compressed payload starts with its unpacked size in four bytes, and the LZ4 block follows.
    Bytes payload(4 + (size_t)n);
    put32(payload.data(), (uint32_t)text.size());
    std::copy(block.begin(), block.begin() + n, payload.begin() + 4);
    // Flags 3 is the usual 2 with the lowest bit added, and that bit marks the payload as
    // compressed.
    from("alice", inner("alice", payload, 3));
    ASSERT_EQ(g_events.data.size(), 1u);
    EXPECT_EQ(g_events.data[0].payload, text);

    Bytes tooLarge = payload;
    // The block is intact and only the announced size is one over the limit, so the refusal rests
    // on that number.
    put32(tooLarge.data(), COLLAB_DECOMPRESS_MAX + 1);
    Bytes garbage = payload;
    // The block begins at byte 4, so this spoils the compressed data and leaves the size in front
    // correct.
    garbage[6] = 0xFF;
    garbage[7] = 0xFF;
    Bytes shortLength = inner("alice", payload);
    shortLength[2] = 0xFF;  // says more than is there
    // Also here: three bytes, too few for the size field, and eleven bytes, one short of a header.
    const Bytes cases[] = {inner("alice", tooLarge, 3), inner("alice", {1, 2, 3}, 3),
                           inner("alice", garbage, 3), shortLength, Bytes(11, 0x20)};
    for (const Bytes& m : cases) from("alice", m);
    // Still only the good message from above; nothing was delivered in part.
    EXPECT_EQ(g_events.data.size(), 1u);
}

TEST_F(CollabPeerTest, ChunksReassembleExactlyPerSender) {
    // A full chunk holds 65500 bytes. 100000 splits into 65500 + 34500 and 65501 into 65500 + 1,
    // so one transfer ends in a single byte.
    Bytes a = random(100000, 1), c = random(65501, 2);
    uint32_t ca = 2, cc = 2;
    from("alice", inner("alice", chunk(7, 0, ca, 100000, a, 0, 65500)));
    // Carol's last chunk comes first, and under the same transfer number as alice's. Chunks are
    // placed by index and kept apart by sender.
    from("carol", inner("carol", chunk(7, 1, cc, 65501, c, 65500, 1)));
    from("carol", inner("carol", chunk(7, 0, cc, 65501, c, 0, 65500)));
    ASSERT_EQ(g_events.data.size(), 1u);
    EXPECT_EQ(g_events.data[0].sender, "carol");
    EXPECT_EQ(g_events.data[0].payload, c);
    // Alice's first half was kept while carol's transfer started and finished.
    from("alice", inner("alice", chunk(7, 1, ca, 100000, a, 65500, 34500)));
    ASSERT_EQ(g_events.data.size(), 2u);
    EXPECT_EQ(g_events.data[1].sender, "alice");
    EXPECT_EQ(g_events.data[1].payload, a);
}

TEST_F(CollabPeerTest, ANewTransferDiscardsTheUnfinishedOneAndRepeatsCountOnce) {
    // Exactly two full chunks each: 2 * 65500 = 131000.
    Bytes one = random(131000, 3), two = random(131000, 4);
    from("alice", inner("alice", chunk(1, 0, 2, 131000, one, 0, 65500)));
    from("alice", inner("alice", chunk(2, 0, 2, 131000, two, 0, 65500)));
    // Counting arrivals instead of distinct chunks would make this the second of two and deliver a
    // transfer whose second half is missing.
    from("alice", inner("alice", chunk(2, 0, 2, 131000, two, 0, 65500)));  // the same chunk again
    EXPECT_TRUE(g_events.data.empty());
    from("alice", inner("alice", chunk(2, 1, 2, 131000, two, 65500, 65500)));
    ASSERT_EQ(g_events.data.size(), 1u);
    EXPECT_EQ(g_events.data[0].payload, two);
    // The first transfer's remaining chunk starts it over and completes nothing.
    from("alice", inner("alice", chunk(1, 1, 2, 131000, one, 65500, 65500)));
    EXPECT_EQ(g_events.data.size(), 1u);
}

TEST_F(CollabPeerTest, ChunksThatDoNotAddUpAreDropped) {
    Bytes d = random(201000, 5);  // room for the chunk that is one byte too long
    // 200000 bytes need four chunks: three of 65500 make 196500 and 3500 are left. So 5 is too
    // many, and a last chunk of 3501 is too long. 200001 also needs four, so 3 is too few.
    struct Case {
        const char* what;
        Bytes chunk;
    } dropped[] = {
        {"a count too large for the total", chunk(1, 0, 5, 200000, d, 0, 65500)},
        {"a count too small for the total", chunk(1, 0, 3, 200001, d, 0, 65500)},
        {"a short middle chunk", chunk(1, 1, 4, 200000, d, 65500, 100)},
        {"a long last chunk", chunk(1, 3, 4, 200000, d, 196500, 3501)},
    };
    for (const Case& c : dropped) {
        from("alice", inner("alice", c.chunk));
        EXPECT_TRUE(g_events.data.empty()) << c.what;
    }
    // Not chunks at all: passed whole.
    Bytes zeroCount = chunk(1, 0, 0, 10, d, 0, 10);
    Bytes indexOut = chunk(1, 2, 2, 10, d, 0, 10);
    from("alice", inner("alice", zeroCount));
    from("alice", inner("alice", indexOut));
    ASSERT_EQ(g_events.data.size(), 2u);
    EXPECT_EQ(g_events.data[0].payload, zeroCount);
    EXPECT_EQ(g_events.data[1].payload, indexOut);
}

TEST_F(CollabPeerTest, ReassemblyMemoryIsCappedPerSenderAndInTotal) {
    Bytes small = random(100000, 6);
    // The content does not matter: these transfers are never finished, and only the totals they
    // announce count.
    Bytes first(65500, 0x5A);
    StderrCapture log;
    // More than one sender may have held, in chunks that add up.
    uint32_t over = (uint32_t)COLLAB_REASSEMBLY_SENDER_MAX + 1;
    // Rounds up, so that the count fits the total and the size is the only ground for refusal.
    uint32_t overCount = (over + 65499) / 65500;
    from("mallory", inner("mallory", chunk(1, 0, overCount, over, first, 0, 65500)));
    // Two senders at the limit hold all the room there is...
    uint32_t full = (uint32_t)COLLAB_REASSEMBLY_SENDER_MAX;
    uint32_t fullCount = (full + 65499) / 65500;
    // One chunk is sent, yet the whole announced total is charged to the sender. Otherwise two
    // times 65500 bytes would leave dave plenty of room.
    from("alice", inner("alice", chunk(1, 0, fullCount, full, first, 0, 65500)));
    from("carol", inner("carol", chunk(1, 0, fullCount, full, first, 0, 65500)));
    // ...so a third is refused until one of them leaves.
    from("dave", inner("dave", chunk(1, 0, 2, 100000, small, 0, 65500)));
    // The rest of a refused transfer is dropped as well.
    from("dave", inner("dave", chunk(1, 1, 2, 100000, small, 65500, 34500)));
    EXPECT_TRUE(g_events.data.empty());
    std::string text = log.take();
    EXPECT_NE(text.find("a transfer of " + std::to_string(over) + " bytes from mallory refused"), std::string::npos)
        << text;
    EXPECT_NE(text.find("a transfer of 100000 bytes from dave refused"), std::string::npos) << text;

    // Carol's unfinished transfer goes with her and frees its room, while alice's stays. Dave has
    // to send both chunks again, since nothing of the refused attempt was kept.
    dispatch(frame(COLLAB_FRAME_LEFT, names({"carol"}, false)));
    from("dave", inner("dave", chunk(1, 0, 2, 100000, small, 0, 65500)));
    from("dave", inner("dave", chunk(1, 1, 2, 100000, small, 65500, 34500)));
    ASSERT_EQ(g_events.data.size(), 1u);
    EXPECT_EQ(g_events.data[0].sender, "dave");
    EXPECT_EQ(g_events.data[0].payload, small);
}

TEST_F(CollabPeerTest, MemberListLeavesOutTheOwnNameAndHoldsAtMost32) {
    // Bob and 33 others: one more than the list holds once the own name is left out.
    std::vector<std::string> list = {"bob"};
    for (int i = 0; i < 33; i++) list.push_back("m" + std::to_string(i));
    dispatch(frame(COLLAB_FRAME_MEMBERS, names(list, true)));
    EXPECT_EQ(g_events.joined, 1);
    EXPECT_EQ(g_events.joinedNames.size(), 33u);  // every name but the own one is reported
    // The callback also runs for m32, which found no place in the list.
    ASSERT_EQ(collabPeerMemberCount(), 32);
    EXPECT_STREQ(collabPeerMemberName(0), "m0");
    EXPECT_STREQ(collabPeerMemberName(31), "m31");
    EXPECT_EQ(collabPeerMemberName(32), nullptr);
    EXPECT_EQ(collabPeerMemberName(-1), nullptr);
    EXPECT_STREQ(collabPeerMemberLabel(3), "m3");
    EXPECT_EQ(collabPeerMemberLabel(32), nullptr);

    dispatch(frame(COLLAB_FRAME_JOINED, names({"m5"}, false)));  // already listed
    EXPECT_EQ(collabPeerMemberCount(), 32);
    // Those behind m1 move down by one: m2 goes to index 1 and m31 to 30. The name that did not
    // fit earlier is not brought in, so 31 are left.
    dispatch(frame(COLLAB_FRAME_LEFT, names({"m1"}, false)));
    ASSERT_EQ(collabPeerMemberCount(), 31);
    EXPECT_STREQ(collabPeerMemberName(1), "m2");
    EXPECT_STREQ(collabPeerMemberName(30), "m31");
    EXPECT_EQ(g_events.leftNames, std::vector<std::string>{"m1"});
    dispatch(frame(COLLAB_FRAME_JOINED, names({"bob"}, false)));
    EXPECT_EQ(collabPeerMemberCount(), 31);
    // 33 from the list and one for m5, whose second joining is reported though it adds no row.
    // Bob's own is not reported.
    EXPECT_EQ(g_events.joinedNames.size(), 34u);
    // The connection never opened: joined once the list came, but not usable.
    EXPECT_EQ(collabPeerIsJoined(), 0);
    EXPECT_EQ(collabPeerSend((const uint8_t*)"x", 1, nullptr), -1);
    EXPECT_EQ(collabPeerSendPlain((const uint8_t*)"x", 1, "m2"), -1);
}

TEST(CollabQueue, HoldsThirtyOneMessagesInOrder) {
    collabQueueClear();
    // One byte larger than a slot, for the refusal further down. The lengths pushed first differ
    // by one each, so a mixed-up order would show.
    uint8_t message[COLLAB_QUEUE_BYTES + 1] = {};
    for (int i = 0; i < COLLAB_QUEUE_SLOTS - 1; i++) {
        message[0] = (uint8_t)i;
        ASSERT_EQ(collabQueuePush(message, i + 1), 0) << i;
    }
    // One message fewer than there are slots is the most that fits. A full queue answers -2, a
    // message of unsuitable size -1.
    EXPECT_EQ(collabQueuePush(message, 1), -2);
    uint8_t out[64];
    int32_t length = 0;
    ASSERT_EQ(collabQueuePop(out, &length, sizeof out), 1);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(out[0], 0);
    // Space for one byte is too little for this message. It is not cut or lost, and the next call
    // with enough room gets it.
    ASSERT_EQ(collabQueuePop(out, &length, 1), -1);  // the second is 2 bytes long and stays
    ASSERT_EQ(collabQueuePop(out, &length, 2), 1);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(collabQueuePush(message, COLLAB_QUEUE_BYTES + 1), -1);
    EXPECT_EQ(collabQueuePush(message, COLLAB_QUEUE_BYTES), 0);
    collabQueueClear();
    // 0 means empty, as opposed to the -1 for a buffer that is too small.
    EXPECT_EQ(collabQueuePop(out, &length, sizeof out), 0);
}

TEST(CollabLz4, RefusesWhatItCannotDo) {
    uint8_t source[100] = {}, out[200];
    // The capacity goes in as the space available and comes back as the bytes used, so it must be
    // set again before each call.
    int32_t capacity = sizeof out;
    ASSERT_EQ(collabLz4Compress(source, sizeof source, out, &capacity), 0);
    uint8_t back[100];
    int32_t backCapacity = sizeof back;
    ASSERT_EQ(collabLz4Decompress(out, capacity, back, &backCapacity), 0);
    EXPECT_EQ(backCapacity, 100);
    backCapacity = 99;  // one byte too small
    EXPECT_EQ(collabLz4Decompress(out, capacity, back, &backCapacity), -1);
    int32_t negative = -1;
    EXPECT_EQ(collabLz4Compress(source, 10, out, &negative), -1);
    capacity = sizeof out;
    EXPECT_EQ(collabLz4Compress(nullptr, 10, out, &capacity), -1);
    EXPECT_EQ(collabLz4Compress(source, -1, out, &capacity), -1);
    // No size is valid for a negative length, so the bound is 0. For real input it is at least the
    // input's size, because data that does not compress still has to fit.
    EXPECT_EQ(collabLz4Bound(-1), 0);
    EXPECT_GE(collabLz4Bound(1000), 1000);
}

}  // namespace
