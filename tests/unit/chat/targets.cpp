// Which entries of a list that another user publishes the chat sends
// punches and messages to.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/addresses.h"
#include "chat/net.h"

namespace {

// Runs address lists through chatListTargets and checks which entries come back as socket
// addresses. This helper turns the addresses back into "ip:port" text, so results compare directly
// with the strings put in. Its buffer holds CHAT_LIST_TARGETS_MAX + 1 addresses, so a test must
// not pass a larger max. The table test switches a process-wide loopback setting and has to put it
// back when done.
std::vector<std::string> targets(const char* list, int max = CHAT_LIST_TARGETS_MAX) {
    sockaddr_in out[CHAT_LIST_TARGETS_MAX + 1];
    int n = chatListTargets(list, out, max);
    std::vector<std::string> kept;
    for (int i = 0; i < n; i++) {
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &out[i].sin_addr, ip, sizeof ip);
        kept.push_back(std::string(ip) + ":" + std::to_string(ntohs(out[i].sin_port)));
    }
    return kept;
}

struct Case {
    const char* entry;
    bool kept;
    bool keptWithLoopbackSeam;
};

// Only the two loopback rows differ between the columns: the seam opens 127.x.x.x and leaves the
// other refusals as they are. With it the joined list has seven usable entries, so
// CHAT_LIST_TARGETS_MAX must be at least 7 for the order check to hold.
const Case kCases[] = {
    {"127.0.0.1:47830", false, true},      // loopback
    {"127.45.6.7:47830", false, true},
    {"0.0.0.0:47830", false, false},       // unspecified
    {"224.0.0.251:5353", false, false},    // multicast
    {"239.255.255.250:1900", false, false},
    {"255.255.255.255:47830", false, false},  // broadcast
    {"169.254.12.1:47830", false, false},  // link-local
    {"10.0.0.5:47830", true, true},        // private ranges: play on a LAN
    {"172.16.4.2:47830", true, true},
    {"192.168.1.20:47830", true, true},
    {"100.64.0.1:47830", true, true},
    {"203.0.113.7:3478", true, true},
    {"1.2.3.4:0", false, false},           // no port
    {"1.2.3.4", false, false},             // malformed
    {"", false, false},
    {"nimi:47830", false, false},
};

TEST(ChatTargets, OnlyAddressesAPeerCanBeAt) {
    for (int seam = 0; seam < 2; seam++) {
        chatTestAllowLoopback(seam);
        std::string list;
        std::vector<std::string> expected;
        for (const Case& c : kCases) {
            bool kept = seam ? c.keptWithLoopbackSeam : c.kept;
            EXPECT_EQ(targets(c.entry).size(), kept ? 1u : 0u) << c.entry << " seam " << seam;
            // The empty entry leaves two commas in a row here, so the joined list also shows that
            // a gap does not stop the parsing of what follows.
            list += std::string(list.empty() ? "" : ",") + c.entry;
            if (kept) expected.push_back(c.entry);
        }
        // In one list: the usable ones, in list order.
        EXPECT_EQ(targets(list.c_str()), expected) << "seam " << seam;
    }
    // The setting outlives this test, and left on it would let loopback entries through in later
    // ones.
    chatTestAllowLoopback(0);
}

TEST(ChatTargets, AtMostMaxAndSafeOnOddLists) {
    std::string list;
    // Forty entries must stay more than CHAT_LIST_TARGETS_MAX, or the cap is not reached. The list
    // also ends in a comma.
    for (int i = 1; i <= 40; i++) list += "10.0.0." + std::to_string(i) + ":1,";
    EXPECT_EQ(targets(list.c_str()).size(), (size_t)CHAT_LIST_TARGETS_MAX);
    std::vector<std::string> three = targets(list.c_str(), 3);
    ASSERT_EQ(three.size(), 3u);
    // The entries kept under a smaller max are the first ones in list order.
    EXPECT_EQ(three[2], "10.0.0.3:1");
    EXPECT_TRUE(targets(",,,").empty());
    EXPECT_EQ(targets(",10.0.0.1:9,,").size(), 1u);
    sockaddr_in out[1];
    EXPECT_EQ(chatListTargets(nullptr, out, 1), 0);
}

}  // namespace
