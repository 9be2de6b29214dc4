// Cabinet LZX decoding of 32 MiB of mixed data (text-like runs and call
// bytes) in one folder with a 2 MiB window: our reader beside cabextract's
// test of the same cabinet. Both only test: decode and check in memory, no
// file written. Wall-clock time, since the peer runs as a child.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/cab.h"
#include "lzx_encoder.h"
#include "test_util.h"

namespace {

// Builds one synthetic cabinet, then times decoding it in-process and through a cabextract child.
// The fixture is made on first use and shared: the in-process side reads its bytes from memory,
// the child opens the same cabinet by path. Each benchmark leaves its speed in g_rate, which main
// prints as a ratio after the library's own report.
constexpr size_t kDataSize = 32u << 20;

struct BenchCabinet {
    TempDir dir;
    std::string path;
    std::vector<uint8_t> bytes;
    bool ready = false;
};

// The static initialiser runs the lambda once, so the two benchmarks and their repeated calls all
// get the same cabinet.
BenchCabinet* benchCabinet() {
    static BenchCabinet* cab = [] {
        BenchCabinet* c = new BenchCabinet;
        CabTestFolder folder;
        folder.method = 3;
        folder.lzx.windowBits = 21;
        folder.lzx.e8Size = 12000000;
        // The blocks must add up to the data: 32 steps of 1 MiB cover 32 MiB. The first value
        // alternates, 1 for even MiB and 2 for odd, so pos 0 gives 1 and pos 1048576 gives 2.
        for (size_t pos = 0; pos < kDataSize; pos += 1u << 20)
            folder.lzx.blocks.push_back({(pos >> 20) % 2 ? 2 : 1, 1u << 20});
        std::vector<CabTestFile> files = {{"game.dat", 0, cabTestData(kDataSize, 7, true)}};
        c->path = c->dir.file("bench.cab");
        // The file is written only if the build succeeded, and ready needs both.
        c->ready = cabTestBuild({folder}, files, {}, &c->bytes) &&
                   writeFile(c->path, std::string(c->bytes.begin(), c->bytes.end()));
        return c;
    }();
    return cab;
}

double g_rate[2];  // MB/s of the last measured run: ours, the peer

// The clock starts at construction, so create this after the fixture is ready. Ten iterations in 2
// s give 33554432 * 10 / 2 / 1e6, about 168 MB/s.
struct Rate {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void finish(benchmark::State& state, int slot) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > 0) g_rate[slot] = (double)kDataSize * (double)state.iterations() / seconds / 1e6;
    }
};

// XOR folds the CRC of each buffer handed over into one value, which the benchmark only keeps
// alive and compares with nothing.
int crcMember(void* user, const char*, const uint8_t* data, size_t size) {
    *(uint32_t*)user ^= archiveCrc32(data, size);
    return 1;
}

void BM_OurDecode(benchmark::State& state) {
    BenchCabinet* c = benchCabinet();
    if (!c->ready) {
        state.SkipWithError("the cabinet could not be made");
        return;
    }
    Rate rate;
    for (auto _ : state) {
        uint32_t crc = 0;
        char msg[CABINET_MESSAGE_SIZE];
        if (!cabinetRead(c->bytes.data(), c->bytes.size(), crcMember, &crc, msg, sizeof msg))
            state.SkipWithError(msg);
        benchmark::DoNotOptimize(crc);
    }
    rate.finish(state, 0);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kDataSize);
}

void BM_PeerTest(benchmark::State& state) {
    BenchCabinet* c = benchCabinet();
    if (!c->ready) {
        state.SkipWithError("the cabinet could not be made");
        return;
    }
    Rate rate;
    for (auto _ : state) {
        if (runProgram({"/usr/bin/cabextract", "-t", "-q", c->path}).status != 0)
            state.SkipWithError("cabextract -t failed");
    }
    rate.finish(state, 1);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kDataSize);
}

BENCHMARK(BM_OurDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerTest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // If the peer was filtered out, its slot is still 0 and the ratio prints as 0.00 instead of
    // dividing by zero.
    printf("cabinet LZX 32 MiB test MB/s (decode and check in memory, both): ours %.0f, peer %.0f (cabextract -t), "
           "ratio %.2f\n",
           g_rate[0], g_rate[1], g_rate[1] > 0 ? g_rate[0] / g_rate[1] : 0.0);
    return 0;
}
