// Indenting a selection of many lines in the edit model: the whole edit as
// one pass over the pieces and the line index, its undo and redo, and beside
// them the same indent as single inserts from the last line to the first.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "controls/textarea_model.h"
#include "core/textbuffer.h"

namespace {

std::string linesOfText(int64_t count) {
    std::string s;
    for (int64_t i = 0; i < count; i++) s += "    value_" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
    return s;
}

void BM_IndentSelection(benchmark::State& state) {
    std::string text = linesOfText(state.range(0));
    EditModel* m = editCreate(nullptr);
    editSetIndentWidth(m, 4);
    for (auto _ : state) {
        state.PauseTiming();
        editSetText(m, text.data(), (uint32_t)text.size());
        editSetSelection(m, (uint32_t)text.size(), 0);
        state.ResumeTiming();
        editIndentLines(m, false);
    }
    benchmark::DoNotOptimize(editLineCount(m));
    state.counters["lines/s"] =
        benchmark::Counter((double)state.range(0) * state.iterations(), benchmark::Counter::kIsRate);
    editDestroy(m);
}

void BM_IndentUndoRedo(benchmark::State& state) {
    std::string text = linesOfText(state.range(0));
    EditModel* m = editCreate(nullptr);
    editSetIndentWidth(m, 4);
    editSetText(m, text.data(), (uint32_t)text.size());
    editSetSelection(m, (uint32_t)text.size(), 0);
    editIndentLines(m, false);
    for (auto _ : state) {
        cmdStackUndo(m->undo);
        cmdStackRedo(m->undo);
    }
    state.counters["lines/s"] =
        benchmark::Counter(2.0 * (double)state.range(0) * state.iterations(), benchmark::Counter::kIsRate);
    editDestroy(m);
}

// The peer: one insert per line, each moving the pieces and line starts after it.
void BM_IndentOneByOne(benchmark::State& state) {
    std::string text = linesOfText(state.range(0));
    TextBuffer* b = bufferCreate();
    std::vector<uint32_t> starts;
    for (auto _ : state) {
        state.PauseTiming();
        bufferSetText(b, text.data(), (uint32_t)text.size());
        starts.assign(b->lineStarts, b->lineStarts + b->lineCount - 1);  // not the empty last line
        state.ResumeTiming();
        for (size_t i = starts.size(); i-- > 0;) bufferInsert(b, starts[i], "    ", 4);
        state.PauseTiming();
        bufferJournalClear(b);
        state.ResumeTiming();
    }
    state.counters["lines/s"] =
        benchmark::Counter((double)state.range(0) * state.iterations(), benchmark::Counter::kIsRate);
    bufferDestroy(b);
}

}  // namespace

BENCHMARK(BM_IndentSelection)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndentUndoRedo)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndentOneByOne)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
