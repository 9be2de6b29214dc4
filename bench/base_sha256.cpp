// SHA-256 of one 256 MiB file: ours reading it in 1 MiB blocks (as a
// download check does), ours over the bytes in memory (with and without the
// SHA instructions), and the sha256sum command on the same file, in the same
// run. Prints MB/s of each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/hash.h"
#include "test_util.h"

namespace {

// A multiple of 4, which the fill loop in main relies on: it writes 4 bytes at a time, and its
// last write ends exactly at the end of the buffer.
constexpr size_t FILE_SIZE = 256u << 20;
constexpr size_t READ_BLOCK = 1u << 20;

TempDir* g_dir;
std::string g_path;
std::vector<uint8_t> g_bytes;
std::string g_oursHex, g_toolHex;
std::string g_tool;  // sha256sum found on PATH
double g_rate[4];  // ours from the file, ours in memory, sha256sum, portable rounds in memory

// Turns the 32 digest bytes into 64 lowercase digits, the form sha256sum prints, so the two can be
// compared as strings. Each snprintf writes two digits and a terminator that the next one
// overwrites; the last terminator takes the 65th char.
std::string hex(const uint8_t* d) {
    char out[65];
    for (int i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

// The clock starts when the object is constructed, so declare it after the setup and just before
// the loop, and call finish right after the loop. MB here means a million bytes: 3 iterations are
// 805,306,368 bytes, and in 2 seconds that gives about 403 MB/s.
struct Rate {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void finish(benchmark::State& state, int slot) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double bytes = (double)FILE_SIZE * (double)state.iterations();
        state.SetBytesProcessed((int64_t)bytes);
        if (seconds > 0) g_rate[slot] = bytes / seconds / 1e6;
    }
};

void oursFile(benchmark::State& state) {
    std::vector<uint8_t> block(READ_BLOCK);
    Rate rate;
    for (auto _ : state) {
        int fd = open(g_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("cannot open the file");
            break;
        }
        Sha256State s;
        sha256Init(&s);
        // A read may return fewer bytes than the block holds, so n, not the block size, is what
        // gets hashed.
        ssize_t n;
        while ((n = read(fd, block.data(), block.size())) > 0) sha256Update(&s, block.data(), (size_t)n);
        close(fd);
        uint8_t d[SHA256_DIGEST];
        sha256Final(&s, d);
        g_oursHex = hex(d);
    }
    rate.finish(state, 0);
}

void oursMemory(benchmark::State& state) {
    // Argument 1 goes to slot 1 and argument 0 to slot 3, since slot 2 belongs to sha256sum.
    int slot = (int)state.range(0) ? 1 : 3;
    sha256UseHardware((int)state.range(0));
    Rate rate;
    for (auto _ : state) {
        Sha256State s;
        sha256Init(&s);
        sha256Update(&s, g_bytes.data(), g_bytes.size());
        uint8_t d[SHA256_DIGEST];
        sha256Final(&s, d);
        benchmark::DoNotOptimize(d);
    }
    rate.finish(state, slot);
    // The switch outlives this function, so it is turned back on after the portable run for
    // whatever is hashed next.
    sha256UseHardware(1);
}

void sha256sum(benchmark::State& state) {
    Rate rate;
    for (auto _ : state) {
        RunResult r = runProgram({g_tool, g_path}, {}, 120);
        if (r.status != 0) {
            state.SkipWithError("sha256sum failed");
            break;
        }
        // The output line starts with the 64 digest digits, followed by the file name, which must
        // stay out of the comparison.
        g_toolHex = r.out.substr(0, 64);
    }
    rate.finish(state, 2);
}

}  // namespace

BENCHMARK(oursFile)->Name("sha256/file/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
// Argument 1: the SHA instructions when the processor has them; 0: the portable rounds.
BENCHMARK(oursMemory)->Name("sha256/memory/ours")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
// The hashing happens in a child process, whose work is missing from this process's CPU time, so
// the wall clock has to be used.
BENCHMARK(sha256sum)->Name("sha256/file/sha256sum")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Tries each PATH entry in order. With "/usr/bin:/bin" (13 characters) the first colon is at 8,
// giving /usr/bin/sha256sum; the search goes on at 9, finds no colon, takes the rest as
// /bin/sha256sum, and stops at 14. When nothing matches, the bare name is returned.
static std::string onPath(const char* name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t colon = dirs.find(':', at);
        if (colon == std::string::npos) colon = dirs.size();
        std::string candidate = dirs.substr(at, colon - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = colon + 1;
    }
    return name;
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    g_tool = onPath("sha256sum");
    TempDir dir;
    g_dir = &dir;
    g_path = dir.file("blob.bin");
    g_bytes.resize(FILE_SIZE);
    // A fixed non-zero seed gives the same bytes in each run. Zero would never leave zero under
    // these shifts and xors.
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < FILE_SIZE; i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        memcpy(&g_bytes[i], &x, 4);
    }
    if (!writeFile(g_path, std::string((const char*)g_bytes.data(), g_bytes.size()))) {
        fprintf(stderr, "cannot write %s\n", g_path.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("sha256 MB/s on 256 MiB (%s): ours (file) %.0f, ours (memory) %.0f, portable rounds (memory) %.0f, "
           "sha256sum %.0f (ours/sha256sum %.2f)%s\n",
           sha256Hardware() ? "SHA instructions" : "no SHA instructions", g_rate[0], g_rate[1], g_rate[3], g_rate[2],
           g_rate[2] > 0 ? g_rate[0] / g_rate[2] : 0.0, g_oursHex == g_toolHex ? ", digests agree" : ", DIGESTS DIFFER");
    return 0;
}
