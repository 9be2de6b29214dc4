// Zip inflate speed: 100 MiB of mixed data (text and incompressible bytes)
// in one archive made by the zip tool, unpacked by our readers and by the
// unzip tool in the same run. Figures are MB/s of unpacked bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>

#include "app/zip.h"
#include "archive_fixtures.h"
#include "test_util.h"
#include "archive/unzip.h"

namespace {

// Generates ten files, packs them with the zip tool and times four jobs on the result: extraction
// to disk and a check without output, each by the in-process reader and by the unzip tool. The
// archive is built on first use and shared, from memory for our side and by path for the tool. A
// scoped clock in each benchmark writes the speed into that benchmark's slot of g_rate when the
// function returns. main then prints the slots as two pairs with their ratios.
constexpr int kFiles = 10;
constexpr size_t kFileSize = 10u << 20;  // 10 MiB each, 100 MiB in all

// MB/s per benchmark for the summary lines: ours to disk, the tool to disk,
// ours in memory, the tool's test.
double g_rate[4];

// The destructor stores the rate, so leaving the loop by break records one too. Declare it after
// the archive has been fetched, or building the archive would be timed. One pass over 104857600
// bytes in 0.5 s gives about 210 MB/s.
struct RateClock {
    benchmark::State& state;
    int slot;
    size_t bytes;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    ~RateClock() {
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s > 0) g_rate[slot] = (double)bytes * (double)state.iterations() / s / 1e6;
    }
};

struct BenchArchive {
    TempDir dir;
    std::string bytes;
    size_t unpacked = 0;
    BenchArchive() {
        std::string src = dir.file("src");
        mkdir(src.c_str(), 0700);
        // A fixed seed makes the contents the same on every run. The generator is shared by all
        // ten files, so they differ from one another.
        std::mt19937_64 rng(99);
        std::string line;
        for (int f = 0; f < kFiles; f++) {
            std::string data;
            data.reserve(kFileSize);
            // Six parts text to four parts noise, interleaved in 64 KiB runs.
            while (data.size() < kFileSize) {
                // Capped at what is left, so the file ends at exactly kFileSize.
                size_t run = std::min<size_t>(65536, kFileSize - data.size());
                // The run's index modulo ten picks its kind: at 327680 bytes the index is 5, still
                // text; at 393216 it is 6, noise. A 10 MiB file has 160 runs, 96 of text and 64 of
                // noise.
                if ((data.size() / 65536) % 10 < 6) {
                    while (run > 0) {
                        line = "record " + std::to_string(rng() % 100000) + " of the catalogue, size " +
                               std::to_string(rng() % 9999) + " bytes\n";
                        // The last line of a run is cut to fit. This keeps data.size() on a 64 KiB
                        // boundary, which the division above relies on.
                        size_t take = std::min(run, line.size());
                        data.append(line, 0, take);
                        run -= take;
                    }
                } else {
                    for (size_t i = 0; i < run; i += 8) {
                        uint64_t v = rng();
                        // Appends eight random bytes at a time, or fewer if the run ends within a
                        // word.
                        data.append((const char*)&v, std::min<size_t>(8, run - i));
                    }
                }
            }
            writeFile(src + "/part" + std::to_string(f) + ".dat", data);
            unpacked += data.size();
        }
        // Zipping "." from inside src keeps the src prefix out of the member names. The archive
        // itself lies one level up, so it is not packed into itself.
        fixtureRun({"zip", "-q", "-r", "-6", dir.file("bench.zip"), "."}, src);
        bytes = readFile(dir.file("bench.zip"));
    }
};

// Constructed on the first call, whichever benchmark makes it; later calls return the same object.
BenchArchive& benchArchive() {
    static BenchArchive archive;
    return archive;
}

void BM_OurUnpackAll(benchmark::State& state) {
    BenchArchive& a = benchArchive();
    RateClock clock{state, 0, a.unpacked};
    // All iterations unpack into this one folder and nothing empties it between them, so from the
    // second on the files already exist. The tool's benchmark works the same way, with -o to
    // overwrite without asking.
    std::string out = a.dir.file("ours");
    for (auto _ : state) {
        char message[200];
        if (!zipUnpackAll(a.bytes.data(), a.bytes.size(), out.c_str(), true, nullptr, message, sizeof message)) {
            state.SkipWithError(message);
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)a.unpacked);
}

void BM_UnzipToolExtract(benchmark::State& state) {
    BenchArchive& a = benchArchive();
    RateClock clock{state, 1, a.unpacked};
    std::string out = a.dir.file("tool");
    for (auto _ : state) {
        RunResult r = runProgram({"/usr/bin/unzip", "-q", "-o", a.dir.file("bench.zip"), "-d", out}, {}, 300);
        if (r.status != 0) {
            state.SkipWithError("unzip failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)a.unpacked);
}

// Inflate and check only, no files written: our in-memory reader against
// the tool's test mode.
void BM_OurInflateInMemory(benchmark::State& state) {
    BenchArchive& a = benchArchive();
    // Opened once, before the clock starts, so the figure covers extracting the members and not
    // opening the archive.
    ZipArchive* zip = zipOpenMemory(a.bytes.data(), a.bytes.size());
    if (!zip) {
        state.SkipWithError("open failed");
        return;
    }
    RateClock clock{state, 2, a.unpacked};
    for (auto _ : state) {
        for (int i = 0; i < zipCount(zip); i++) {
            size_t size = 0;
            char* bytes = zipExtract(zip, i, &size);
            benchmark::DoNotOptimize(bytes);
            // The caller owns each extracted buffer; without this every iteration would leak the
            // full 100 MiB.
            free(bytes);
        }
    }
    zipClose(zip);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)a.unpacked);
}

void BM_UnzipToolTest(benchmark::State& state) {
    BenchArchive& a = benchArchive();
    RateClock clock{state, 3, a.unpacked};
    for (auto _ : state) {
        RunResult r = runProgram({"/usr/bin/unzip", "-tq", a.dir.file("bench.zip")}, {}, 300);
        if (r.status != 0) {
            state.SkipWithError("unzip -t failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)a.unpacked);
}

// Wall time is what the library must go by, since the tool's work happens in a child process whose
// processor time it does not see.
BENCHMARK(BM_OurUnpackAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_UnzipToolExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OurInflateInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_UnzipToolTest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Yields 0 when the peer has no figure, as when a filter left its benchmark out.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    printf("zip 100 MiB extract MB/s (both write every member to disk): ours %.0f, peer %.0f (unzip -o), ratio %.2f\n",
           g_rate[0], g_rate[1], ratio(g_rate[0], g_rate[1]));
    printf("zip 100 MiB test MB/s (inflate and check, nothing written): ours %.0f, peer %.0f (unzip -t), ratio %.2f\n",
           g_rate[2], g_rate[3], ratio(g_rate[2], g_rate[3]));
    return 0;
}
