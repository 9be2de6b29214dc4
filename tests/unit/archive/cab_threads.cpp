// Several cabinets unpacked at once on worker threads, as the Wine workers
// do: each reader keeps its own state, so every result matches its source.
#include "archive/cab.h"
#include "lzx_encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds six good cabinets and one damaged one, then reads each three times on its own thread. The
// cabinets stay unchanged while the threads run, and each read has its own cursor and message
// buffer, so the failure counter is the only thing the workers write in common.
struct Job {
    std::vector<uint8_t> cab;
    std::vector<CabTestFile> files;
    const char* wantMsg = nullptr;  // a damaged cabinet's reason
};

struct Check {
    const Job* job;
    size_t next = 0;
    bool same = true;
};

int compare(void* user, const char* name, const uint8_t* data, size_t size) {
    Check* c = (Check*)user;
    if (c->next >= c->job->files.size()) {
        c->same = false;
        return 0;
    }
    const CabTestFile& f = c->job->files[c->next++];
    // The size test keeps memcmp away from empty files, whose data pointer may be null. A mismatch
    // is only recorded, so later files are still counted.
    if (f.name != name || f.data.size() != size || (size && memcmp(f.data.data(), data, size) != 0)) c->same = false;
    return 1;
}

TEST(CabinetThreads, SeveralCabinetsAtOnce) {
    std::vector<Job> jobs;
    for (int k = 0; k < 6; k++) {
        Job j;
        CabTestFolder lzx;
        lzx.method = 3;
        lzx.lzx.windowBits = 15 + k;
        lzx.lzx.e8Size = k % 2 ? 12000000 : 0;
        uint32_t n = 100000 + 5000 * k;
        // Block kinds rotate with k: k = 1 gives kinds 2 and 3, each 52500 bytes. Both blocks,
        // like the two files in folder 0, must add up to n.
        lzx.lzx.blocks = {{1 + k % 3, n / 2}, {1 + (k + 1) % 3, n - n / 2}};
        j.files = {{"one.bin", 0, cabTestData(n / 3, k, k % 2)},
                   {"stored.txt", 1, cabTestData(40000, 10 + k)},
                   {"two.bin", 0, cabTestData(n - n / 3, 20 + k, k % 2)}};
        EXPECT_TRUE(cabTestBuild({lzx, CabTestFolder{}}, j.files, {}, &j.cab));
        jobs.push_back(std::move(j));
    }
    {
        Job bad;
        CabTestLayout layout;
        CabTestFolder lzx;
        lzx.method = 3;
        bad.files = {{"x", 0, cabTestData(80000, 99)}};
        EXPECT_TRUE(cabTestBuild({lzx}, bad.files, {}, &bad.cab, &layout));
        // 80000 bytes span three blocks (32768, 32768, 14464), so index 1 is a full middle block
        // whose uncompressed size is overwritten.
        cabTestPut16(bad.cab, layout.blocks[0][1] + 6, 30000);
        bad.files.clear();
        bad.wantMsg = "a cabinet data block has 30000 bytes";
        jobs.push_back(std::move(bad));
    }

    constexpr int kRounds = 3;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (const Job& job : jobs) {
        threads.emplace_back([&job, &failures] {
            for (int round = 0; round < kRounds; round++) {
                Check c{&job};
                char msg[CABINET_MESSAGE_SIZE] = "";
                bool ok = cabinetRead(job.cab.data(), job.cab.size(), compare, &c, msg, sizeof msg);
                // The count catches files that were never delivered, which compare alone cannot
                // notice.
                bool good = job.wantMsg ? (!ok && strcmp(msg, job.wantMsg) == 0)
                                        : (ok && c.same && c.next == job.files.size());
                if (!good) failures++;
            }
        });
    }
    // Joining first makes the count final and keeps jobs alive while workers hold references.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
