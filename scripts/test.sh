#!/bin/sh
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, with the libFuzzer targets), runs every
# test and a bounded fuzz run, then the threaded tests under ThreadSanitizer.
# The last line printed is ctest's summary of the main run.
set -u
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh || exit 1

JOBS=$(nproc 2>/dev/null || echo 4)
BUILD=${RUVVA_TEST_BUILD:-build/test}
TSAN_BUILD=${RUVVA_TSAN_BUILD:-build/tsan}
mkdir -p "$BUILD" "$TSAN_BUILD"

# Threaded tests under ThreadSanitizer first (gcc), so the main summary ends the output.
cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUVVA_TSAN=ON -DRUVVA_BENCH=OFF \
    >"$TSAN_BUILD/configure.log" 2>&1 || { cat "$TSAN_BUILD/configure.log"; exit 1; }
cmake --build "$TSAN_BUILD" --target threads_tests -- -j"$JOBS" || exit 1
tsan_status=0
(cd "$TSAN_BUILD" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest -L threads --output-on-failure -j"$JOBS") || tsan_status=1

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DRUVVA_SANITIZE=ON -DRUVVA_FUZZ=ON >"$BUILD/configure.log" 2>&1 || { cat "$BUILD/configure.log"; exit 1; }
cmake --build "$BUILD" -- -j"$JOBS" || exit 1

status=0
LOG="$BUILD/ctest.log"
(cd "$BUILD" && ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1" \
    ctest --output-on-failure -j"$JOBS") 2>&1 | tee "$LOG"
grep -q "tests passed, 0 tests failed" "$LOG" || status=1
[ "$tsan_status" -eq 0 ] || { echo "ThreadSanitizer run failed" ; status=1; }
# A build on fallback fonts passes its font test on them; say so plainly.
grep -q "Fonts not fetched" "$BUILD/configure.log" &&
    echo "Theme fonts: Debian's fallbacks are in use (the pinned fonts could not be fetched); run scripts/fetch-fonts.sh"
grep -E "tests passed|tests failed out of" "$LOG" | tail -n 1
exit $status
