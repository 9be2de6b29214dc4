// Senders on several threads share one peer: every packet carries its own
// counter, so every one opens once at the receiver.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "net/session_packets.h"
#include "test_util.h"

// Lets four threads send 100 packets each through one NetPeer while the main thread collects the
// datagrams, then opens them after sorting. The receiving peer refuses a counter it has seen, so a
// counter taken twice lowers the number opened as well as the number of distinct counters.
TEST(SessionPacketThreads, CountersStayUnique) {
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender, 0);
    int buffer = 4 << 20;
    // Asks for room for a burst of 400 datagrams, since UDP drops what does not fit while the main
    // thread is slow to read.
    setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, (sockaddr*)&to, sizeof to), 0);
    socklen_t size = sizeof to;
    getsockname(receiver, (sockaddr*)&to, &size);

    uint8_t keys[64];
    for (int i = 0; i < 32; i++) keys[i] = keys[32 + i] = (uint8_t)(i * 9 + 1);  // same key both ways
    NetPeer out, in;
    out.socket = sender;
    out.address = to;
    out.active = 1;
    netPeerKeysSet(&out, keys);
    netPeerKeysSet(&in, keys);

    std::vector<std::thread> threads;
    std::atomic<int> sent{0};
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            uint8_t payload[NET_KEYS_SIZE] = {NET_PACKET_KEYS, (uint8_t)t};
            for (int i = 0; i < kEach; i++)
                if (netPacketSend(&out, payload, sizeof payload)) sent++;
        });
    // A sender may be preempted between taking its counter and sending, so
    // arrival order says nothing: gather everything, then open in counter order.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> received;
    // Reads that fail are skipped, and the cap of 800 rounds keeps them from looping on for ever.
    for (int i = 0; i < kThreads * kEach * 2 && (int)received.size() < kThreads * kEach; i++) {
        pollfd p = {receiver, POLLIN, 0};
        if (poll(&p, 1, scaledMs(10000)) != 1) break;
        uint8_t datagram[NET_DATAGRAM_MAX];
        ssize_t n = recv(receiver, datagram, sizeof datagram, 0);
        if (n <= 0) continue;
        uint64_t counter = 0;
        // The counter sits in bytes 1 to 8, lowest first, so the plain copy relies on a
        // little-endian machine.
        memcpy(&counter, datagram + 1, 8);
        received.emplace_back(counter, std::vector<uint8_t>(datagram, datagram + n));
    }
    // Pairs sort by counter first. Opened in rising order, no packet can fall 64 or more below the
    // highest and be refused as too old.
    std::sort(received.begin(), received.end());
    std::set<uint64_t> counters;
    int opened = 0;
    for (auto& [counter, bytes] : received) {
        counters.insert(counter);
        uint8_t payload[NET_PAYLOAD_MAX];
        size_t length = 0;
        if (netPacketOpen(&in, bytes.data(), bytes.size(), payload, &length)) opened++;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(sent.load(), kThreads * kEach);
    EXPECT_EQ(opened, kThreads * kEach);
    EXPECT_EQ(counters.size(), (size_t)(kThreads * kEach));
    // One step per send: 400 sends from 0 leave exactly 400.
    EXPECT_EQ(out.sendCounter, (uint64_t)(kThreads * kEach));
    close(receiver);
    close(sender);
}
