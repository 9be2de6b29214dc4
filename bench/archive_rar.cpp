// RAR 2.9 LZ decoding speed of one 64 MiB member: rarUnpack beside bsdtar
// extracting the same archive; both write the member into a folder of the
// same file system. The ratio compares processor time (user and system,
// ours of this process, the peer's of its process), the best of several
// rounds each: on a loaded machine wall time mostly says how often the
// scheduler looked elsewhere.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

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

double g_seconds[2];  // wall time of all rounds: ours, the peer
int64_t g_rounds[2];
double g_bestCpu[2];  // least processor time of one round: ours, the peer

double processSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// User and system time of every child reaped so far.
double childSeconds() {
    rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void keepBest(int slot, double cpu) {
    if (g_bestCpu[slot] == 0 || cpu < g_bestCpu[slot]) g_bestCpu[slot] = cpu;
}

void BM_RarUnpackLz29(benchmark::State& state) {
    Fixture* f = fixture();
    int round = 0;
    for (auto _ : state) {
        std::string out = f->dir.file("ours" + std::to_string(round++));
        char reason[200];
        double c0 = processSeconds();
        auto t0 = std::chrono::steady_clock::now();
        if (!rarUnpack(f->archive.data(), f->archive.size(), out.c_str(), reason, sizeof(reason)))
            state.SkipWithError(reason);
        auto t1 = std::chrono::steady_clock::now();
        keepBest(0, processSeconds() - c0);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        g_seconds[0] += std::chrono::duration<double>(t1 - t0).count();
        g_rounds[0]++;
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
        double c0 = childSeconds();
        auto t0 = std::chrono::steady_clock::now();
        RunResult r = runProgram({"/usr/bin/bsdtar", "-x", "-f", f->path, "-C", out}, {}, 600);
        auto t1 = std::chrono::steady_clock::now();
        keepBest(1, childSeconds() - c0);
        // This bsdtar rewrites the first bytes of a member larger than its
        // 4 MiB window and then reports a CRC error; it still decodes all
        // of it, so its time stands, and the counter says what it said.
        state.counters["peer_exit_status"] = r.status;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        g_seconds[1] += std::chrono::duration<double>(t1 - t0).count();
        g_rounds[1]++;
        runProgram({"/bin/rm", "-rf", out});
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kMemberSize);
}

// The decoding alone: the DOS-path reader unpacks the same member into
// memory (the same LZ loop, no window, no file), which shows what the loop
// itself costs apart from the output file.
double g_memorySeconds;
int64_t g_memoryRounds;

void BM_RarExtractInMemoryLz29(benchmark::State& state) {
    Fixture* f = fixture();
    RarArchive list;
    char reason[200];
    if (!rarOpen(f->archive.data(), f->archive.size(), &list, reason, sizeof(reason))) {
        state.SkipWithError(reason);
        return;
    }
    for (auto _ : state) {
        uint8_t* out = nullptr;
        auto t0 = std::chrono::steady_clock::now();
        if (!rarExtract(&list.members[0], &out, reason, sizeof(reason))) state.SkipWithError(reason);
        auto t1 = std::chrono::steady_clock::now();
        free(out);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        g_memorySeconds += std::chrono::duration<double>(t1 - t0).count();
        g_memoryRounds++;
    }
    rarClose(&list);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kMemberSize);
}

double rate(int slot) { return g_seconds[slot] > 0 ? (double)kMemberSize * (double)g_rounds[slot] / g_seconds[slot] / 1e6 : 0; }
double cpuRate(int slot) { return g_bestCpu[slot] > 0 ? (double)kMemberSize / g_bestCpu[slot] / 1e6 : 0; }

BENCHMARK(BM_RarUnpackLz29)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_BsdtarExtractLz29)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_RarExtractInMemoryLz29)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("RAR 2.9 LZ 64 MiB extract MB/s of processor time, best of %lld rounds (both write the member to the "
           "same folder): ours %.0f, peer %.0f (bsdtar -x), ratio %.2f\n",
           (long long)g_rounds[0], cpuRate(0), cpuRate(1), cpuRate(1) > 0 ? cpuRate(0) / cpuRate(1) : 0.0);
    printf("RAR 2.9 LZ 64 MiB extract MB/s of wall time, all rounds: ours %.0f, peer %.0f (bsdtar -x), ratio %.2f\n",
           rate(0), rate(1), rate(1) > 0 ? rate(0) / rate(1) : 0.0);
    if (g_memorySeconds > 0)
        printf("RAR 2.9 LZ 64 MiB decoded into memory (no window, no file) MB/s: ours %.0f\n",
               (double)kMemberSize * (double)g_memoryRounds / g_memorySeconds / 1e6);
    return 0;
}
