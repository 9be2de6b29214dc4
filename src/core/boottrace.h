#pragma once
// The raw monotonic clock that every timer reads, and the boot marks: named
// moments of start-up and the first frames, printed in one log line.
#include <cstdint>

constexpr int BOOT_TRACE_MARKS = 128;
constexpr int BOOT_TRACE_TEXT = 2048;
constexpr int BOOT_TRACE_TEXT_STOP = 1984;  // no pair is added once the text is this long

// Nanoseconds of CLOCK_MONOTONIC_RAW, or of the test override when one is set.
uint64_t clockNowNs();
// Test seam: a non-null function replaces the system clock; null restores it.
void clockSetOverride(uint64_t (*now)());

uint64_t bootTraceStart();
void bootTraceLap();
double bootTraceLastMs();
// Names must outlive the table (normally literals).
void bootTraceMark(const char* name);
void bootTraceDump(uint64_t start);
// How many marks are held now.
int bootTraceCount();
