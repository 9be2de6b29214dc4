// RAR 2.9 LZ decoding speed of one 64 MiB member: rarUnpack beside bsdtar
// extracting the same archive.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "archive/rar.h"
#include "rar_encoder.h"
#include "test_util.h"

namespace {

constexpr size_t kMemberSize = 64u << 20;

struct Fixture {
    TempDir dir;
    std::vector<uint8_t> archive;
    std::string path;
};

Fixture* fixture() {
    static Fixture* f = [] {
        Fixture* x = new Fixture;
        static const char* words[] = {"game ", "launcher ", "sound ", "blaster ", "dos ", "wine ", "\r\n", "setup "};
        std::vector<uint8_t> data;
        data.reserve(kMemberSize);
        uint32_t r = 1;
        while (data.size() < kMemberSize) {
            r = r * 1103515245u + 12345u;
            const char* w = words[(r >> 16) % 8];
            data.insert(data.end(), w, w + strlen(w));
            if ((r >> 8) % 5 == 0) data.push_back((uint8_t)(r >> 3));
        }
        data.resize(kMemberSize);
        RarEnc29 e;
        RarEncFile file;
        file.name = "big.bin";
        file.packed = rarEnc29(e, rarEncTokenize(data, 0, 4u << 20));
        file.unpackedSize = (uint32_t)data.size();
        file.crc = rarEncCrc(data);
        RarEncArchive arc;
        arc.files = {file};
        x->archive = rarEncArchive(arc);
        x->path = x->dir.file("big.rar");
        writeFile(x->path, std::string(x->archive.begin(), x->archive.end()));
        return x;
    }();
    return f;
}

void BM_RarUnpackLz29(benchmark::State& state) {
    Fixture* f = fixture();
    int round = 0;
    for (auto _ : state) {
        std::string out = f->dir.file("ours" + std::to_string(round++));
        char reason[200];
        auto t0 = std::chrono::steady_clock::now();
        if (!rarUnpack(f->archive.data(), f->archive.size(), out.c_str(), reason, sizeof(reason)))
            state.SkipWithError(reason);
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        runProgram({"/bin/rm", "-rf", out});
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kMemberSize);
}

void BM_BsdtarExtractLz29(benchmark::State& state) {
    Fixture* f = fixture();
    int round = 0;
    for (auto _ : state) {
        std::string out = f->dir.file("peer" + std::to_string(round++));
        runProgram({"/bin/mkdir", out});
        auto t0 = std::chrono::steady_clock::now();
        RunResult r = runProgram({"/usr/bin/bsdtar", "-x", "-f", f->path, "-C", out}, {}, 600);
        auto t1 = std::chrono::steady_clock::now();
        // This bsdtar rewrites the first bytes of a member larger than its
        // 4 MiB window and then reports a CRC error; it still decodes all
        // of it, so its time stands, and the counter says what it said.
        state.counters["peer_exit_status"] = r.status;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        runProgram({"/bin/rm", "-rf", out});
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kMemberSize);
}

}  // namespace

BENCHMARK(BM_RarUnpackLz29)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_BsdtarExtractLz29)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();
