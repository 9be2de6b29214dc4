// The collaboration queue between one producer and one consumer thread:
// every message arrives once, whole and in order, while the queue runs full
// and empty many times.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sched.h>
#include <thread>
#include <vector>

#include "app/collab_peer.h"

namespace {

constexpr int kMessages = 20000;

// Message i: its index, then bytes derived from it, of a length that varies
// up to the slot's size.
int32_t lengthOf(int i) { return 4 + (int32_t)((uint32_t)i * 2654435761u % (COLLAB_QUEUE_BYTES - 4 + 1)); }

void fill(int i, uint8_t* out, int32_t length) {
    memcpy(out, &i, 4);
    for (int32_t k = 4; k < length; k++) out[k] = (uint8_t)(i * 31 + k);
}

TEST(CollabQueueThreads, OneProducerOneConsumerLoseNothing) {
    collabQueueClear();
    std::atomic<bool> producerDone{false};
    std::thread producer([&] {
        std::vector<uint8_t> message(COLLAB_QUEUE_BYTES);
        bool failed = false;
        for (int i = 0; i < kMessages && !failed; i++) {
            int32_t length = lengthOf(i);
            fill(i, message.data(), length);
            for (;;) {
                int rc = collabQueuePush(message.data(), length);
                if (rc == 0) break;
                if (rc != -2) {
                    ADD_FAILURE() << "push gave " << rc;
                    failed = true;
                    break;
                }
                sched_yield();
            }
        }
        producerDone.store(true);
    });
    std::vector<uint8_t> got(COLLAB_QUEUE_BYTES), want(COLLAB_QUEUE_BYTES);
    int next = 0;
    bool ok = true;
    while (next < kMessages && ok) {
        int32_t length = -1;
        int rc = collabQueuePop(got.data(), &length, (int32_t)got.size());
        if (rc == 0) {
            if (!producerDone.load()) {
                sched_yield();
                continue;
            }
            // Everything pushed before the producer finished is visible now.
            rc = collabQueuePop(got.data(), &length, (int32_t)got.size());
            if (rc == 0) break;
        }
        ASSERT_EQ(rc, 1);
        int32_t expect = lengthOf(next);
        fill(next, want.data(), expect);
        ok = length == expect && memcmp(got.data(), want.data(), (size_t)expect) == 0;
        EXPECT_TRUE(ok) << "message " << next;
        next++;
    }
    producer.join();
    EXPECT_EQ(next, kMessages);
    EXPECT_TRUE(producerDone.load());
    int32_t length = 0;
    EXPECT_EQ(collabQueuePop(got.data(), &length, (int32_t)got.size()), 0);
}

}  // namespace
