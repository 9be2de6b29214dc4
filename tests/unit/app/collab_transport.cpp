// The relay's frames as the transport takes them apart: lengths, the five
// types, names that run past their frame, and streams out of step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/collab_transport.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The callbacks set in SetUp capture nothing, so they reach the tests through this global. Each
// appends one line per event, which lets a test compare kind, content and order at once.
std::vector<std::string> g_log;

// Least significant byte first, whatever the host's own order: 0x0102 becomes 02 01 00 00.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// The length field counts itself and the type byte as well as the body. text("cy") is 3 bytes, so
// its frame is 8 bytes long and starts with 08 00 00 00.
Bytes frame(uint8_t type, const Bytes& body) {
    Bytes f(5 + body.size());
    put32(f.data(), (uint32_t)f.size());
    f[4] = type;
    std::copy(body.begin(), body.end(), f.begin() + 5);
    return f;
}

// One length byte, then the characters with no terminator: "ann" gives 3, 'a', 'n', 'n'. The
// vector is first filled with the length and then overwritten from index 1. The length must fit in
// a byte, so names here stay below 256 characters.
Bytes text(const std::string& s) {
    Bytes b(1 + s.size(), (uint8_t)s.size());
    std::copy(s.begin(), s.end(), b.begin() + 1);
    return b;
}

// The left side is taken by value and extended, so chains such as text(..) + text(..) + u32(..)
// build a body from left to right.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes u32(uint32_t v) {
    Bytes b(4);
    put32(b.data(), v);
    return b;
}

class CollabTransportTest : public ::testing::Test {
protected:
    // Runs before each test, so events of an earlier one cannot leak into its log.
    void SetUp() override {
        g_log.clear();
        collabTransSetCallbacks([] { g_log.push_back("done"); },
                                [](const char* n) { g_log.push_back("joined " + std::string(n)); },
                                [](const char* n) { g_log.push_back("left " + std::string(n)); },
                                [](const char* s, const uint8_t* p, int32_t n) {
                                    // The payload carries no terminator, so the string is built
                                    // from pointer and count. The target name in the frame is not
                                    // among the arguments, which is why the expected lines show
                                    // the sender alone.
                                    g_log.push_back("data " + std::string(s) + " " +
                                                    std::string((const char*)p, (size_t)n));
                                },
                                [](const char* t) { g_log.push_back("error " + std::string(t)); });
    }
};

// Damaged bodies keep what can still be read: a list that claims 5 names but holds 3 reports those
// 3 and then "done", and data that claims 1000 bytes but holds 10 delivers the 10. Where a name or
// the data length itself is cut off, that item gives no event.
TEST_F(CollabTransportTest, FramesOfEachType) {
    struct Case {
        const char* what;
        Bytes frame;
        std::vector<std::string> events;
    } cases[] = {
        {"member list", frame(2, Bytes{2} + text("ann") + text("bo")), {"joined ann", "joined bo", "done"}},
        {"member list shorter than its count", frame(2, Bytes{5} + text("a") + text("b") + text("c")),
         {"joined a", "joined b", "joined c", "done"}},
        {"member list with a name past the end", frame(2, Bytes{2} + text("a") + Bytes{9, 'x'}), {"joined a", "done"}},
        {"empty member list", frame(2, Bytes{0}), {"done"}},
        {"joined", frame(3, text("cy")), {"joined cy"}},
        {"joined, name past the end", frame(3, Bytes{3, 'c', 'y'}), {}},
        {"left", frame(4, text("dee")), {"left dee"}},
        {"data", frame(5, text("eve") + text("") + u32(5) + Bytes{'h', 'e', 'l', 'l', 'o'}), {"data eve hello"}},
        {"data shorter than its length says",
         frame(5, text("eve") + text("me") + u32(1000) + Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}),
         {"data eve 0123456789"}},
        {"data with an empty payload", frame(5, text("eve") + text("") + u32(0)), {}},
        {"data without its length", frame(5, text("eve") + text("") + Bytes{1, 0}), {}},
        {"data with a sender past the end", frame(5, Bytes{40, 'e'}), {}},
        {"data with a target past the end", frame(5, text("eve") + Bytes{7, 'x'}), {}},
        {"a type the client does not know", frame(9, Bytes{1, 2, 3}), {}},
        {"a join sent back", frame(1, text("room") + text("me")), {}},
        {"empty body", frame(2, Bytes{}), {}},
    };
    for (const Case& c : cases) {
        g_log.clear();
        // The whole frame counts as consumed even when its body is malformed or its type unknown,
        // so the next frame would still start at the right byte.
        EXPECT_EQ(collabTransDispatch(c.frame.data(), c.frame.size()), (int)c.frame.size()) << c.what;
        EXPECT_EQ(g_log, c.events) << c.what;
    }
}

TEST_F(CollabTransportTest, PartialFramesWaitAndFollowingFramesGoInOrder) {
    // Both frames are 9 bytes: 4 of length, 1 of type, 1 of name length and 3 of name.
    Bytes two = frame(3, text("one")) + frame(4, text("two"));
    Bytes first = frame(3, text("one"));
    // Every cut inside the first frame dispatches nothing yet.
    for (size_t cut = 0; cut < first.size(); cut++) {
        g_log.clear();
        EXPECT_EQ(collabTransDispatch(two.data(), cut), 0) << cut;
        EXPECT_TRUE(g_log.empty()) << cut;
    }
    g_log.clear();
    // 12 bytes hold the first frame and 3 bytes of the second one's length field, so 9 are
    // consumed and the rest is left for a later call.
    EXPECT_EQ(collabTransDispatch(two.data(), first.size() + 3), (int)first.size());
    EXPECT_EQ(g_log, std::vector<std::string>{"joined one"});
    g_log.clear();
    EXPECT_EQ(collabTransDispatch(two.data(), two.size()), (int)two.size());
    EXPECT_EQ(g_log, (std::vector<std::string>{"joined one", "left two"}));
}

TEST_F(CollabTransportTest, ALengthOutOfRangeStopsTheStream) {
    struct Case {
        uint32_t length;
        bool accepted;
    } cases[] = {{0, false}, {3, false}, {4, false}, {5, true}, {131072, true}, {131073, false}, {0xFFFFFFFFu, false}};
    for (const Case& c : cases) {
        // Five bytes are given whatever the length claims. Length 5 is therefore a complete frame
        // with an empty body, 131072 is valid but still incomplete and returns 0, and 131073 is
        // refused at once without waiting for its body.
        Bytes bytes = u32(c.length) + Bytes{9};
        g_log.clear();
        int used = collabTransDispatch(bytes.data(), bytes.size());
        if (c.accepted) {
            EXPECT_EQ(used, c.length == 5 ? 5 : 0) << c.length;
        } else {
            EXPECT_EQ(used, -1) << c.length;
        }
        EXPECT_TRUE(g_log.empty());
    }
    // After a good frame, a bad length is still found and not skipped over:
    // the frame before it was dispatched.
    Bytes bytes = frame(3, text("ok")) + u32(3) + frame(3, text("hidden"));
    g_log.clear();
    // The result is -1 and not the 8 bytes of the good frame, so a caller learns of the broken
    // stream even though an event was already reported.
    EXPECT_EQ(collabTransDispatch(bytes.data(), bytes.size()), -1);
    EXPECT_EQ(g_log, std::vector<std::string>{"joined ok"});
}

TEST_F(CollabTransportTest, ClosedTransportSendsNothing) {
    EXPECT_EQ(collabTransIsOpen(), 0);
    EXPECT_EQ(collabTransSend((const uint8_t*)"x", 1, nullptr), -1);
    collabTransPoll();  // nothing to read, nothing reported
    EXPECT_TRUE(g_log.empty());
}

TEST_F(CollabTransportTest, ConnectFailuresAreReported) {
    StderrCapture err;
    struct Case {
        const char* host;
        int port;
        const char* text;
    } cases[] = {
        {"127.0.0.1/evil", 443, "host lookup failed"},
        {"user@127.0.0.1", 443, "host lookup failed"},
        {"", 443, "host lookup failed"},
        {"127.0.0.1", 0, "host lookup failed"},
    };
    for (const Case& c : cases) {
        g_log.clear();
        // A failed connect is reported in three ways: the return value, one error event and a line
        // on stderr. The transport must also be closed afterwards, or the next row would start
        // from a wrong state.
        EXPECT_EQ(collabTransConnect(c.host, c.port, "room", "me"), -1) << c.host;
        EXPECT_EQ(g_log, std::vector<std::string>{std::string("error ") + c.text}) << c.host;
        EXPECT_EQ(collabTransIsOpen(), 0);
    }
    std::string written = err.take();
    EXPECT_NE(written.find("collab_transport: host lookup failed\n"), std::string::npos);
}

}  // namespace
