/*
 * Reads the monotonic clock and keeps a fixed table of named times that threads fill without a
 * lock. A mark claims a slot, stores its time and then publishes its name; the dump prints the
 * published slots relative to the start it is given and empties the table for another round. Apart
 * from the table, a start time and the last lap are kept as single atomics.
 */
#include "core/boottrace.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "core/log.h"

namespace {

struct BootMark {
    std::atomic<const char*> name;
    std::atomic<uint64_t> time;
};

// Marks come from several threads without a lock: a slot is claimed with one
// atomic increment, so no writer can pass the end of the table.
struct BootTrace {
    BootMark marks[BOOT_TRACE_MARKS];
    std::atomic<int> claimed;  // slots handed out, may run past the table
    std::atomic<uint64_t> start;
    std::atomic<double> lastMs;
};

BootTrace g_boot;
std::atomic<uint64_t (*)()> g_clockOverride{nullptr};

}  // namespace

uint64_t clockNowNs() {
    uint64_t (*over)() = g_clockOverride.load(std::memory_order_relaxed);
    if (over) return over();
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
}

void clockSetOverride(uint64_t (*now)()) { g_clockOverride.store(now); }

uint64_t bootTraceStart() {
    uint64_t now = clockNowNs();
    g_boot.start.store(now, std::memory_order_relaxed);
    return now;
}

void bootTraceLap() {
    uint64_t start = g_boot.start.load(std::memory_order_relaxed);
    // Zero means bootTraceStart has not run, so the last lap keeps its value.
    if (start == 0) return;
    g_boot.lastMs.store((double)(clockNowNs() - start) / 1000000.0, std::memory_order_relaxed);
}

double bootTraceLastMs() { return g_boot.lastMs.load(std::memory_order_relaxed); }

void bootTraceMark(const char* name) {
    // Once the table is full this early return stops the counter from climbing with each further
    // call. Threads that pass it together can still claim a slot past the end, hence the second
    // check.
    if (g_boot.claimed.load(std::memory_order_relaxed) >= BOOT_TRACE_MARKS) return;
    int slot = g_boot.claimed.fetch_add(1, std::memory_order_acq_rel);
    if (slot >= BOOT_TRACE_MARKS) return;
    g_boot.marks[slot].time.store(clockNowNs(), std::memory_order_relaxed);
    // The name goes last, with release order: a reader that sees it through an acquire load also
    // sees the time stored before it.
    g_boot.marks[slot].name.store(name, std::memory_order_release);
}

int bootTraceCount() {
    int n = g_boot.claimed.load(std::memory_order_acquire);
    return n > BOOT_TRACE_MARKS ? BOOT_TRACE_MARKS : n;
}

void bootTraceDump(uint64_t start) {
    char text[BOOT_TRACE_TEXT];
    int length = 0;
    text[0] = 0;
    int count = bootTraceCount();
    for (int i = 0; i < count && length < BOOT_TRACE_TEXT_STOP; i++) {
        const char* name = g_boot.marks[i].name.load(std::memory_order_acquire);
        if (!name) continue;  // claimed but not yet written
        // The signed cast lets a mark taken before start print as negative: 2,000,000 ns early
        // gives -2.0.
        double ms = (double)(int64_t)(g_boot.marks[i].time.load(std::memory_order_relaxed) - start) / 1000000.0;
        int n = snprintf(text + length, sizeof text - (size_t)length, "%s=%.1f ", name, ms);
        if (n < 0) break;
        length += n;
        // snprintf returns the length it wanted, not what fitted, so a long name could push length
        // past the buffer.
        if (length >= (int)sizeof text) length = (int)sizeof text - 1;
    }
    logWrite(LOG_INFO, __FILE__, __LINE__, "bootTraceDump", "boottrace %s", text);
    // Names are cleared before the slots are released, so a slot claimed again but not yet filled
    // reads as null and is skipped.
    for (int i = 0; i < BOOT_TRACE_MARKS; i++) g_boot.marks[i].name.store(nullptr, std::memory_order_relaxed);
    g_boot.claimed.store(0, std::memory_order_release);
}
