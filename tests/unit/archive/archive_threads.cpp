// Several readers unpacking at once, as the install and Wine workers do:
// they share only the constant CRC-32 table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/zip.h"
#include "archive_fixtures.h"
#include "archive/arj.h"
#include "test_util.h"
#include "archive/unzip.h"

namespace {

// Six threads unpack the same in-memory archives at the same time, and each result is compared
// with the source tree. The main thread first builds one zip and two ARJ archives and reads them
// into constant strings, so the workers share input they do not change. Each worker runs up to
// three rounds through one of three readers, chosen by its index, and leaves its verdict in its
// own array slots. The gtest checks wait until the threads are joined.
TEST(ArchiveThreads, ReadersRunSideBySide) {
    TempDir dir;
    std::string src = dir.file("src");
    fixtureMakeTree(src);
    ASSERT_EQ(fixtureRun({"zip", "-q", "-r", "-9", dir.file("t.zip"), "."}, src), 0);
    ASSERT_EQ(fixtureRun({"arj", "a", "-m1", "-r", "-y", "-i", dir.file("t1.arj"), "*"}, src), 0);
    ASSERT_EQ(fixtureRun({"arj", "a", "-m4", "-r", "-y", "-i", dir.file("t4.arj"), "*"}, src), 0);
    const std::string zip = readFile(dir.file("t.zip"));
    const std::string arj1 = readFile(dir.file("t1.arj"));
    const std::string arj4 = readFile(dir.file("t4.arj"));
    const std::string readme = readFile(src + "/readme.txt");

    constexpr int kWorkers = 6;
    constexpr int kRounds = 3;
    // Plain arrays give each worker separate elements to write, so no lock is needed. The main
    // thread reads them after the joins.
    bool ok[kWorkers] = {};
    std::string message[kWorkers];
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; w++) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, so the threads must be joined before these locals go away.
        workers.emplace_back([&, w] {
            bool good = true;
            for (int round = 0; round < kRounds && good; round++) {
                std::string out = dir.file("out" + std::to_string(w) + "_" + std::to_string(round));
                char reason[240] = "";
                switch (w % 3) {
                case 0:
                    good = zipUnpackAll(zip.data(), zip.size(), out.c_str(), true, nullptr, reason, sizeof reason);
                    break;
                case 1: {
                    // Workers 1 and 4 get here: 1 is odd and takes the method 1 archive, 4 is even
                    // and takes the method 4 one.
                    const std::string& arj = (w & 1) ? arj1 : arj4;
                    good = arjExtract(arj.data(), arj.size(), out.c_str(), reason);
                    break;
                }
                default: {
                    ZipArchive* archive = zipOpenMemory(zip.data(), zip.size());
                    good = archive != nullptr;
                    for (int i = 0; good && i < zipCount(archive); i++) {
                        if (std::string(zipName(archive, i)) != "readme.txt") continue;
                        size_t size = 0;
                        char* bytes = zipExtract(archive, i, &size);
                        good = bytes && std::string(bytes, size) == readme;
                        free(bytes);
                    }
                    zipClose(archive);
                    snprintf(reason, sizeof reason, "in-memory reader");
                    break;
                }
                }
                if (!good) message[w] = reason;
            }
            ok[w] = good;
        });
    }
    for (std::thread& t : workers) t.join();
    for (int w = 0; w < kWorkers; w++) {
        EXPECT_TRUE(ok[w]) << w << ": " << message[w];
        // Workers 2 and 5 compared readme.txt in memory and wrote no folder.
        if (w % 3 == 2) continue;
        std::string why;
        for (int round = 0; round < kRounds; round++) {
            std::string out = dir.file("out" + std::to_string(w) + "_" + std::to_string(round));
            EXPECT_TRUE(fixtureTreesEqual(src, out, &why)) << w << ": " << why;
        }
    }
}

}  // namespace
