// Several RAR unpacks at once, as the unpack and Wine workers run them:
// each call keeps its own state and shares only the CRC-32 table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "archive/rar.h"
#include "rar_encoder.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds n bytes of repeatable, compressible data: a multiplicative generator started from seed
// picks one of six words, and on some steps adds a raw byte so that non-text values appear too.
// The same n and seed give the same bytes; the last word is cut by the resize.
Bytes textData(size_t n, uint32_t seed) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "launcher ", "sound "};
    Bytes out;
    uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % 6];
        out.insert(out.end(), w, w + strlen(w));
        if ((x >> 9) % 11 == 0) out.push_back((uint8_t)(x >> 2));
    }
    out.resize(n);
    return out;
}

// The size and CRC are taken from the plain data, not from the packed bytes, so they describe what
// an unpack must produce.
RarEncFile packedFile(const std::string& name, const Bytes& data, Bytes packed, uint8_t version, uint32_t flags) {
    RarEncFile f;
    f.name = name;
    f.packed = std::move(packed);
    f.unpackedSize = (uint32_t)data.size();
    f.crc = rarEncCrc(data);
    f.version = version;
    f.flags = flags;
    return f;
}

TEST(RarThreads, UnpacksSeveralArchivesAtOnce) {
    TempDir work;
    struct Job {
        Bytes archive;
        std::vector<std::pair<std::string, Bytes>> files;
        bool dos = false;
    };
    std::vector<Job> jobs;
    {  // solid RAR 2.9 LZ
        Bytes a = textData(200000, 1), b = textData(100000, 2);
        RarEnc29 e;
        Bytes w = a;
        // Both members go through the same encoder object, and the second is tokenized from
        // a.size() within a buffer that still holds the first, so its matches can reach back into
        // it. That makes the members depend on their order.
        Bytes pa = rarEnc29(e, rarEncTokenize(w, 0, 4u << 20), true);
        w.insert(w.end(), b.begin(), b.end());
        Bytes pb = rarEnc29(e, rarEncTokenize(w, a.size(), 4u << 20));
        RarEncArchive arc;
        arc.solid = true;
        arc.files = {packedFile("a", a, pa, 29, 0), packedFile("b", b, pb, 29, 0x10)};
        jobs.push_back({rarEncArchive(arc), {{"a", a}, {"b", b}}});
    }
    {  // PPMd
        Bytes p = textData(80000, 3);
        // The symbol stream below ends with a pair of 2 bytes that are not file data. A 2 inside
        // the data would be confused with them, so each one becomes a 3 before the size and CRC
        // are taken.
        for (auto& c : p)
            if (c == 2) c = 3;
        Bytes syms = p;
        syms.push_back(2);
        syms.push_back(2);
        auto members = rarEncPpmd(work.path, syms, 6, 2, 2, {});
        ASSERT_EQ(members.size(), 1u);
        RarEncArchive arc;
        arc.files = {packedFile("p", p, members[0], 29, 0)};
        jobs.push_back({rarEncArchive(arc), {{"p", p}}});
    }
    {  // RAR 2.0 audio and LZ
        Bytes wave(60000);
        // The samples run from 108 to 147: i = 0 gives 108, i = 5 gives 143 and i = 6 wraps round
        // to 110.
        for (size_t i = 0; i < wave.size(); i++) wave[i] = (uint8_t)(128 + (int)((i * 7) % 40) - 20);
        RarEnc20 e;
        RarEnc20Segment s;
        s.audio = true;
        s.channels = 2;
        s.bytes = wave;
        RarEncArchive arc;
        arc.files = {packedFile("w", wave, rarEnc20(e, {s}), 20, 0)};
        jobs.push_back({rarEncArchive(arc), {{"w", wave}}});
    }
    {  // DOS path
        Bytes d = textData(150000, 4);
        RarEnc29 e;
        RarEncArchive arc;
        arc.files = {packedFile("GAME.DAT", d, rarEnc29(e, rarEncTokenize(d, 0, 4u << 20)), 29, 0)};
        jobs.push_back({rarEncArchive(arc), {{"GAME.DAT", d}}, true});
    }

    const int kRounds = 3;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    std::vector<std::string> folders;
    // Two threads run each job, so every archive is also unpacked against itself. The names are
    // all built before the first thread starts, after which the vector is only read.
    for (int t = 0; t < (int)jobs.size() * 2; t++) folders.push_back(work.path + "/t" + std::to_string(t));
    for (int t = 0; t < (int)jobs.size() * 2; t++) {
        // The loop counter is captured by value because it changes while threads run; the rest is
        // captured by reference and outlives them thanks to the join below. Mismatches are counted
        // in an atomic and judged once on the main thread.
        threads.emplace_back([&, t] {
            const Job& job = jobs[(size_t)t % jobs.size()];
            for (int r = 0; r < kRounds; r++) {
                char reason[200] = "";
                if (job.dos) {
                    RarArchive list;
                    if (!rarOpen(job.archive.data(), job.archive.size(), &list, reason, sizeof(reason))) {
                        failures++;
                        continue;
                    }
                    for (uint32_t i = 0; i < list.count; i++) {
                        uint8_t* out = nullptr;
                        // The comparison runs only when the extraction succeeded. Because out
                        // starts as null, the free below does nothing if the call left it
                        // untouched.
                        if (!rarExtract(&list.members[i], &out, reason, sizeof(reason)) ||
                            memcmp(out, job.files[i].second.data(), job.files[i].second.size()) != 0)
                            failures++;
                        free(out);
                    }
                    rarClose(&list);
                    continue;
                }
                // The thread number and round together give each unpack a folder of its own, so
                // files from an earlier round cannot satisfy the check.
                std::string dir = folders[(size_t)t] + "-" + std::to_string(r);
                if (!rarUnpack(job.archive.data(), job.archive.size(), dir.c_str(), reason, sizeof(reason))) {
                    failures++;
                    continue;
                }
                for (const auto& [name, data] : job.files)
                    if (readFile(dir + "/" + name) != std::string(data.begin(), data.end())) failures++;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
