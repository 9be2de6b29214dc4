// 7z LZMA decoding of 100 MiB of mixed data (text with incompressible
// stretches): our reader beside the archiver on the same archive, both as a
// decode with checksum only ("7zz t") and as a full extraction to disk
// ("7zz x"). Wall-clock time, since the peer runs as a child process.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "archive/sevenzip.h"
#include "test_util.h"

namespace {

// Makes one 7z archive with the 7zz tool, then times four jobs on it: decoding in memory, 7zz's
// test, and extraction to disk by each side. The archive is built on first use and shared; our
// side works from its bytes in memory, the tool from its path. Each benchmark stores its speed in
// its own slot of g_rate, and main prints the slots in pairs. The extraction rounds delete their
// output as they go, and that time is taken out of both the library's clock and the local one.
constexpr size_t kDataSize = 100u << 20;

struct BenchArchive {
    TempDir dir;
    std::string path;
    std::string bytes;
    bool ready = false;
};

// The lambda fills the record on the first call only. If 7zz fails, ready stays false and bytes
// stays empty, so callers must test ready before they touch the archive.
BenchArchive* benchArchive() {
    // A static record, so its folder (and the 100 MiB in it) goes at exit.
    static BenchArchive record;
    static BenchArchive* archive = [] {
        BenchArchive* a = &record;
        static const char* const words[] = {"launcher", "game", "install", "archive", "folder", "player",
                                            "window",   "the",  "of",      "and",     "sound",  "mirror"};
        // The fixed seed, used with plain remainders and no library distribution, gives the same
        // data on every run.
        std::mt19937 rng(2024);
        std::string data;
        data.reserve(kDataSize);
        while (data.size() < kDataSize) {
            // Two values in five choose noise, so about 40% of the chunks barely compress and the
            // rest are text.
            if (rng() % 5 < 2) {
                for (int i = 0; i < 65536; i++) data += (char)(rng() & 0xFF);
            } else {
                std::string text;
                // Words are appended whole, so a text chunk can end a few bytes past 65536.
                while (text.size() < 65536) {
                    text += words[rng() % 12];
                    text += rng() % 9 == 0 ? ".\n" : " ";
                    if (rng() % 17 == 0) text += std::to_string(rng() % 100000);
                }
                data += text;
            }
        }
        // Cuts off what the last chunk wrote past the end; the decode benchmark compares the
        // unpacked size with kDataSize exactly.
        data.resize(kDataSize);
        std::string src = a->dir.file("src");
        mkdir(src.c_str(), 0700);
        writeFile(src + "/mixed.bin", data);
        a->path = a->dir.file("bench.7z");
        // LZMA is named because 7z would otherwise choose LZMA2. With -mhc=off the header stays
        // uncompressed, which the direct parse in BM_OurDecode needs, and -mf=off keeps filters
        // out, so LZMA alone is measured. Running inside src stores the member as plain mixed.bin,
        // the name removeRound deletes.
        a->ready = fixtureRun({"7zz", "a", "-bd", "-m0=LZMA", "-mhc=off", "-mf=off", a->path, "mixed.bin"}, src) == 0;
        if (a->ready) a->bytes = readFile(a->path);
        return a;
    }();
    return archive;
}

double g_rate[4];  // MB/s of the last measured run: our test, the peer's, our extraction, the peer's

// Timing starts at construction, so the fixture must exist by then. Five iterations in 6 s with 1
// s paused count as 5 s: 104857600 * 5 / 5 / 1e6 is about 105 MB/s.
struct Rate {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double paused = 0;  // seconds spent outside the measure
    void finish(benchmark::State& state, int slot) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - paused;
        if (seconds > 0) g_rate[slot] = (double)kDataSize * (double)state.iterations() / seconds / 1e6;
    }
};

// Clean-up between rounds, outside the measure of both the library and ours.
void removeRound(benchmark::State& state, Rate& rate, const std::string& out) {
    // PauseTiming stops only the library's clock. The one in Rate runs on, so the same stretch is
    // measured here and subtracted in finish.
    state.PauseTiming();
    auto t0 = std::chrono::steady_clock::now();
    remove((out + "/mixed.bin").c_str());
    // rmdir removes only an empty folder, so the member has to go first.
    rmdir(out.c_str());
    rate.paused += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.ResumeTiming();
}

// Reads eight little-endian bytes from the highest down: 20 00 00 00 00 00 00 00 (hex) gives 32.
// The cast to uint8_t keeps bytes from 0x80 up from being sign-extended over the others. The
// caller must make sure that at + 8 lies within the string.
uint64_t le64(const std::string& s, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | (uint8_t)s[at + i];
    return v;
}

void BM_OurDecode(benchmark::State& state) {
    BenchArchive* a = benchArchive();
    if (!a->ready) {
        state.SkipWithError("the archive could not be made");
        return;
    }
    const uint8_t* data = (const uint8_t*)a->bytes.data();
    Rate rate;
    for (auto _ : state) {
        // Plain header: id 1, then the header proper.
        SevenZipArchive archive{};
        // A 7z file starts with a 32-byte signature header holding the offset of the main header
        // at byte 12 and its length at byte 20. The offset counts from the end of those 32 bytes,
        // so 1000 means file position 1032.
        uint64_t offset = le64(a->bytes, 12), length = le64(a->bytes, 20);
        SevenZipReader r{data + 32 + offset, length, 0, nullptr};
        // The order matters: reading the id moves the reader on to where the header proper begins.
        // Exactly one folder is required because only folders[0] is decoded below.
        bool ok = sevenZipReadNumber(&r) == 1 && sevenZipReadHeader(&archive, &r) && archive.folderCount == 1;
        uint64_t size = 0;
        const char* why = nullptr;
        uint8_t* out = ok ? sevenZipDecodeFolder(&archive, &archive.folders[0], data, a->bytes.size(), &size, &why)
                          : nullptr;
        // why can still be null here, for instance when the header was rejected and no decoding
        // was tried, hence the fallback text.
        if (!out || size != kDataSize) state.SkipWithError(why ? why : "decoding failed");
        // The member's CRC, as the extraction checks it and the peer's test does.
        if (out) benchmark::DoNotOptimize(archiveCrc32(out, size));
        free(out);
        // The header is parsed anew in each iteration, so its records are released in each one
        // too, also after a failed parse.
        sevenZipArchiveFree(&archive);
    }
    rate.finish(state, 0);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kDataSize);
}

void BM_PeerTest(benchmark::State& state) {
    BenchArchive* a = benchArchive();
    if (!a->ready) {
        state.SkipWithError("the archive could not be made");
        return;
    }
    Rate rate;
    for (auto _ : state) {
        if (fixtureRun({"7zz", "t", "-bd", a->path}, a->dir.path) != 0) state.SkipWithError("7zz t failed");
    }
    rate.finish(state, 1);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kDataSize);
}

void BM_OurExtract(benchmark::State& state) {
    BenchArchive* a = benchArchive();
    if (!a->ready) {
        state.SkipWithError("the archive could not be made");
        return;
    }
    int round = 0;
    Rate rate;
    for (auto _ : state) {
        // round starts again at 0 whenever the library calls this function; the names can be
        // reused because removeRound has deleted the earlier folders.
        std::string out = a->dir.file("ours" + std::to_string(round++));
        mkdir(out.c_str(), 0700);
        char message[SEVENZIP_MESSAGE_SIZE];
        if (!sevenZipExtract((const uint8_t*)a->bytes.data(), a->bytes.size(), out.c_str(), message))
            state.SkipWithError(message);
        removeRound(state, rate, out);
    }
    rate.finish(state, 2);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kDataSize);
}

void BM_PeerExtract(benchmark::State& state) {
    BenchArchive* a = benchArchive();
    if (!a->ready) {
        state.SkipWithError("the archive could not be made");
        return;
    }
    int round = 0;
    Rate rate;
    for (auto _ : state) {
        std::string out = a->dir.file("peer" + std::to_string(round++));
        // -y answers any question the tool might ask, so the child cannot stop at a prompt. The
        // folder is joined directly to -o, as 7zz expects.
        if (fixtureRun({"7zz", "x", "-bd", "-y", "-o" + out, a->path}, a->dir.path) != 0)
            state.SkipWithError("7zz x failed");
        removeRound(state, rate, out);
    }
    rate.finish(state, 3);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kDataSize);
}

}  // namespace

// Real time is needed because a child's processor time is not counted in this process. The minimum
// of two seconds makes the library repeat these long iterations.
BENCHMARK(BM_OurDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PeerTest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OurExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PeerExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // g_rate counts in units of 1e6 bytes, so 100 MiB in one second prints as 104.9. A peer that
    // did not run leaves 0 and a ratio of 0.00.
    printf("7z LZMA 100 MiB test MB/s (decode and CRC, no file): ours %.1f, peer %.1f (7zz t), ratio %.2f\n",
           g_rate[0], g_rate[1], g_rate[1] > 0 ? g_rate[0] / g_rate[1] : 0.0);
    printf("7z LZMA 100 MiB extract MB/s (both write the same folder): ours %.1f, peer %.1f (7zz x), ratio %.2f\n",
           g_rate[2], g_rate[3], g_rate[3] > 0 ? g_rate[2] / g_rate[3] : 0.0);
    return 0;
}
