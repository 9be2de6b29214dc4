// Several 7z unpacks at once, as the install and Wine workers run them: each
// must come out whole, sharing nothing but the constant CRC-32 table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "archive_fixtures.h"
#include "archive/sevenzip.h"
#include "test_util.h"

// Packs one fixture tree with five sets of 7z options, loads the archives into memory, then
// unpacks each one twice, all ten jobs in parallel, and compares every output folder with the
// source tree. Each thread writes its own folder and its own slot in the result vectors. The
// checks wait until all threads are joined.
TEST(SevenZipThreads, SeveralArchivesAtOnce) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    std::string src = tmp.file("src");
    fixtureMakeTree(src);
    ASSERT_EQ(mkdir((src + "/hollow").c_str(), 0700), 0);
    const std::vector<std::vector<std::string>> methods = {
        {"-m0=LZMA", "-ms=on"},
        {"-m0=LZMA2", "-ms=off", "-mhc=off"},
        {"-mf=BCJ2"},
        {"-m0=Delta:2", "-m1=LZMA2:d=64k", "-mf=off"},
        {"-m0=Copy"},
    };
    std::vector<std::string> archives;
    for (size_t i = 0; i < methods.size(); i++) {
        std::string name = "a" + std::to_string(i) + ".7z";
        std::vector<std::string> argv = {"7zz", "a", "-bd"};
        argv.insert(argv.end(), methods[i].begin(), methods[i].end());
        // The tool runs inside src, so the archive goes one level up and never becomes part of the
        // tree being packed.
        argv.push_back("../" + name);
        argv.push_back(".");
        ASSERT_EQ(fixtureRun(argv, src), 0);
        archives.push_back(readFile(tmp.file(name)));
        ASSERT_GT(archives.back().size(), 32u);
    }

    constexpr int kRounds = 2;
    const size_t jobs = archives.size() * kRounds;
    std::vector<std::string> outs(jobs);
    // A vector of char, not bool: vector<bool> packs neighbours into shared bytes, so two threads
    // setting their own flags would race.
    std::vector<char> ok(jobs, 0);
    std::vector<std::string> messages(jobs);
    for (size_t j = 0; j < jobs; j++) {
        outs[j] = tmp.file("out" + std::to_string(j));
        ASSERT_EQ(mkdir(outs[j].c_str(), 0700), 0);
    }
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (size_t j = 0; j < jobs; j++) {
        // j is copied because the loop changes it; the rest is borrowed and outlives the threads,
        // which are joined below.
        threads.emplace_back([&, j] {
            // Start together so the unpacks overlap; bounded wait.
            ready.fetch_add(1);
            waitFor(10000, [&] { return ready.load() >= (int)jobs; }, 0);
            // With five archives, jobs 2 and 7 read the same bytes at once.
            const std::string& data = archives[j % archives.size()];
            char message[SEVENZIP_MESSAGE_SIZE] = {};
            ok[j] = sevenZipExtract((const uint8_t*)data.data(), data.size(), outs[j].c_str(), message) ? 1 : 0;
            messages[j] = message;
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t j = 0; j < jobs; j++) {
        SCOPED_TRACE(j);
        EXPECT_TRUE(ok[j]) << messages[j];
        std::string why;
        EXPECT_TRUE(fixtureTreesEqual(src, outs[j], &why)) << why;
    }
}
