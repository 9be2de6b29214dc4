#!/bin/sh
# Installs what is missing, builds the launcher (release) and starts it.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
JOBS=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUVVA_TESTS=OFF -DRUVVA_BENCH=OFF >/dev/null
cmake --build build/release -- -j"$JOBS"
exec build/release/bin/vnt-ruvva "$@"
