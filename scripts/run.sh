#!/bin/sh
# Installs what is missing, builds the launcher (release) and starts it.
# With no service configured (RUVVA_SERVICE_ORIGIN unset and the build's
# default still the placeholder host), it starts the demo service first
# (scripts/demo-service.sh), points the launcher at it and stops it when the
# launcher ends; the launcher then keeps its data and settings under
# build/demo/home, apart from those of a real service.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
JOBS=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUVVA_TESTS=OFF -DRUVVA_BENCH=OFF >/dev/null
cmake --build build/release -- -j"$JOBS"

# Which of the programs: RUVVA_PROGRAM when set (vnt-ruvva, vnt-ruvva-x11 or
# vnt-ruvva-gl), else the Wayland one on a Wayland desktop and the X11 one
# on an X display.
program=${RUVVA_PROGRAM:-}
if [ -z "$program" ]; then
    if [ -z "${WAYLAND_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then program=vnt-ruvva-x11; else program=vnt-ruvva; fi
fi
case "$program" in
vnt-ruvva | vnt-ruvva-x11 | vnt-ruvva-gl) ;;
*)
    echo "run: RUVVA_PROGRAM must be vnt-ruvva, vnt-ruvva-x11 or vnt-ruvva-gl" >&2
    exit 2
    ;;
esac
if [ ! -x "build/release/bin/$program" ]; then
    echo "run: build/release/bin/$program was not built" >&2
    exit 1
fi

PLACEHOLDER_ORIGIN="https://vnt.example"
built_origin=$(sed -n 's/^RUVVA_SERVICE_ORIGIN:[A-Z]*=//p' build/release/CMakeCache.txt)
if [ -n "${RUVVA_SERVICE_ORIGIN:-}" ] || [ "$built_origin" != "$PLACEHOLDER_ORIGIN" ]; then
    exec "build/release/bin/$program" "$@"
fi

if ! demo=$(sh scripts/demo-service.sh build); then
    echo "run: the demo service did not start; the launcher starts without a service" >&2
    exec "build/release/bin/$program" "$@"
fi
# Only the names the demo service prints are taken, each value as it is.
pid=""
while IFS='=' read -r name value; do
    case "$name" in
    RUVVA_SERVICE_ORIGIN | RUVVA_FILES_ORIGIN | RUVVA_MIRROR_ORIGIN | RUVVA_CA_FILE | RUVVA_STUN_SERVERS)
        export "$name=$value" ;;
    RUVVA_DEMO_PID) pid=$value ;;
    esac
done <<EOF
$demo
EOF
# shellcheck disable=SC2317  # called by the EXIT trap
stop_demo() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
}
trap stop_demo EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p build/demo/home/data build/demo/home/config
XDG_DATA_HOME="$PWD/build/demo/home/data"
XDG_CONFIG_HOME="$PWD/build/demo/home/config"
export XDG_DATA_HOME XDG_CONFIG_HOME
status=0
"build/release/bin/$program" "$@" || status=$?
exit "$status"
