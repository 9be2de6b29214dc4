// Parsing a catalogue-sized document (4,096 games): our reader into a reused
// arena, beside RapidJSON and simdjson on the same bytes. Prints MB/s of each.
// Like with like: every reader builds a whole tree with decoded string
// copies (no in-place parsing) and keeps its memory from one run to the next.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <simdjson.h>

#include "core/arena.h"
#include "base/json.h"
#include "json_catalog.h"

namespace {

const std::string& document() {
    static const std::string text = jsonCatalogDocument(4096, 7);
    return text;
}

double g_rate[3];  // MB/s of the last measured run: ours, RapidJSON, simdjson

struct Rate {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void finish(benchmark::State& state, int slot) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double bytes = (double)document().size() * (double)state.iterations();
        state.SetBytesProcessed((int64_t)bytes);
        if (seconds > 0) g_rate[slot] = bytes / seconds / 1e6;
    }
};

void ours(benchmark::State& state) {
    const std::string& text = document();
    Arena* arena = arenaCreate(1 << 20);
    char error[JSON_ERROR_MAX];
    Rate rate;
    for (auto _ : state) {
        arenaReset(arena);
        JsonValue* root = jsonParse(arena, text.data(), text.size(), error);
        if (!root) {
            state.SkipWithError(error);
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    rate.finish(state, 0);
    arenaFree(arena);
}

void rapidjsonDom(benchmark::State& state) {
    const std::string& text = document();
    // Its pool gets one buffer ample for the tree, reused each run as our
    // arena is, so neither pays the system allocator per document.
    std::vector<char> pool(text.size() * 4);
    rapidjson::MemoryPoolAllocator<> allocator(pool.data(), pool.size());
    Rate rate;
    for (auto _ : state) {
        allocator.Clear();
        rapidjson::Document doc(&allocator);
        doc.Parse(text.data(), text.size());
        if (doc.HasParseError()) {
            state.SkipWithError("RapidJSON parse error");
            break;
        }
        benchmark::DoNotOptimize(doc);
    }
    rate.finish(state, 1);
}

void simdjsonDom(benchmark::State& state) {
    simdjson::padded_string text(document());
    simdjson::dom::parser parser;
    Rate rate;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(text).get(root)) {
            state.SkipWithError("simdjson parse error");
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    rate.finish(state, 2);
}

}  // namespace

BENCHMARK(ours)->Name("json/parse/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(rapidjsonDom)->Name("json/parse/rapidjson")->Unit(benchmark::kMillisecond);
BENCHMARK(simdjsonDom)->Name("json/parse/simdjson")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    printf("document: 4096 games, %zu bytes\n", document().size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("json parse MB/s (4096-game catalogue): ours %.0f, peer RapidJSON %.0f, ratio %.2f; simdjson %.0f "
           "(ours/simdjson %.2f)\n",
           g_rate[0], g_rate[1], g_rate[1] > 0 ? g_rate[0] / g_rate[1] : 0.0, g_rate[2],
           g_rate[2] > 0 ? g_rate[0] / g_rate[2] : 0.0);
    return 0;
}
