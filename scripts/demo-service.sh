#!/bin/sh
# Starts the demo service: the stand-in service of tests/support on
# 127.0.0.1 over HTTPS, with a small catalogue of our own games and a demo
# user ("demo", password "demo-pelaaja"). Used by scripts/run.sh when no
# service is configured.
#
#   sh scripts/demo-service.sh [BUILD_FOLDER]     (default: build)
#
# Once, under BUILD_FOLDER/demo/: a certificate authority of its own and a
# server certificate it signed for localhost and 127.0.0.1 (the authority's
# key is deleted after signing), the games' programs, archives and pictures.
# At every start: the catalogue and file arrays for the port it picked, in
# BUILD_FOLDER/demo/run-PORT/ with the service's log (folders of services
# that have ended are removed). Prints what the launcher needs, one
# NAME=value per line: RUVVA_SERVICE_ORIGIN, RUVVA_FILES_ORIGIN,
# RUVVA_MIRROR_ORIGIN, RUVVA_CA_FILE, and RUVVA_DEMO_PID, the service's
# process id (stop it with kill).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
SUPPORT=$ROOT/tests/support
# Bumped when the games change, so that an older set is made again.
GAMES_VERSION=2

say() { echo "demo-service: $*" >&2; }

for tool in openssl python3 nasm i686-w64-mingw32-gcc zip 7zz arj gcab; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        say "$tool is missing; scripts/install-deps.sh installs it"
        exit 1
    fi
done

umask 077
mkdir -p "$BUILD/demo"
DEMO=$(cd "$BUILD/demo" && pwd)

make_certificates() {
    rm -f "$DEMO/ca.pem" "$DEMO/server.pem" "$DEMO/server.key"
    work=$(mktemp -d "$DEMO/certs.XXXXXX")
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
        >"$work/ext.cnf"
    if openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 825 \
            -subj "/CN=VNT Ruvva demo CA" >/dev/null 2>&1 &&
        openssl req -newkey rsa:2048 -nodes -keyout "$work/server.key" -out "$work/server.csr" \
            -subj "/CN=localhost" >/dev/null 2>&1 &&
        openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
            -out "$work/server.pem" -days 825 -extfile "$work/ext.cnf" >/dev/null 2>&1; then
        mv "$work/server.key" "$DEMO/server.key"
        mv "$work/server.pem" "$DEMO/server.pem"
        mv "$work/ca.pem" "$DEMO/ca.pem"
    fi
    # The launcher trusts this authority alone while it runs against the
    # demo: its key must not outlive the one certificate it signs.
    rm -rf "$work"
    [ -s "$DEMO/ca.pem" ] || { say "the certificates could not be made"; exit 1; }
}

if [ ! -s "$DEMO/ca.pem" ] || [ ! -s "$DEMO/server.key" ] ||
    ! openssl x509 -checkend 86400 -noout -in "$DEMO/server.pem" >/dev/null 2>&1; then
    make_certificates
fi

if [ "$(cat "$DEMO/games-made" 2>/dev/null || true)" != "$GAMES_VERSION" ]; then
    rm -rf "$DEMO/files" "$DEMO/games-made"
    if ! python3 "$SUPPORT/demo_games.py" make "$DEMO" "$SUPPORT"; then
        say "the demo games could not be made"
        exit 1
    fi
    echo "$GAMES_VERSION" >"$DEMO/games-made"
fi

# Each start has its own folder, so that services started from the same
# build folder never serve each other's addresses.
for run in "$DEMO"/run-*; do
    [ -d "$run" ] || continue
    old=$(cat "$run/pid" 2>/dev/null || true)
    if [ -z "$old" ] || ! kill -0 "$old" 2>/dev/null; then rm -rf "$run"; fi
done

# The port is picked here, so that the catalogue can name it before the
# service reads it; a port taken in between makes the start fail, and the
# next attempt picks another.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

attempt=0
while [ "$attempt" -lt 5 ]; do
    attempt=$((attempt + 1))
    port=$(free_port)
    origin="https://127.0.0.1:$port"
    run="$DEMO/run-$port"
    rm -rf "$run"
    mkdir -p "$run"
    if ! python3 "$SUPPORT/demo_games.py" write "$origin" "$DEMO" "$run"; then
        say "the catalogue could not be written"
        exit 1
    fi
    python3 "$SUPPORT/standin_service.py" --port "$port" --cert "$DEMO/server.pem" --key "$DEMO/server.key" \
        --user '{"username": "demo", "password": "demo-pelaaja", "user_id": 1001, "display_name": "Demopelaaja"}' \
        --sync --sync-catalog "$run/catalog.json" --pelit-dir "$run/pelit" --forum \
        --root "$DEMO/files" --mirror-root "$DEMO/files/VNT" \
        </dev/null >"$run/service.log" 2>&1 &
    pid=$!
    echo "$pid" >"$run/pid"
    # Up once it says which port it listens on; at most 20 s.
    waited=0
    while [ "$waited" -lt 200 ]; do
        if grep -qx "PORT $port" "$run/service.log" 2>/dev/null; then
            echo "RUVVA_SERVICE_ORIGIN=$origin"
            echo "RUVVA_FILES_ORIGIN=$origin/files"
            echo "RUVVA_MIRROR_ORIGIN=$origin/mirror"
            echo "RUVVA_CA_FILE=$DEMO/ca.pem"
            echo "RUVVA_DEMO_PID=$pid"
            say "the demo service answers at $origin (user demo, password demo-pelaaja)"
            exit 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
        waited=$((waited + 1))
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    say "the service on port $port did not start; see $run/service.log"
done
exit 1
