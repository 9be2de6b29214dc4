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
# that have ended are removed). The port of the last start is taken again
# when it is free: the launcher keeps the games' addresses, port and all.
# The service keeps its accounts (passwords as salted hashes only), sign-in
# tokens, posts, uploads and profiles in BUILD_FOLDER/demo/state/state.json
# from run to run, so that a saved sign-in still counts after a restart.
# Prints what the launcher needs, one NAME=value per line:
# RUVVA_SERVICE_ORIGIN, RUVVA_FILES_ORIGIN, RUVVA_MIRROR_ORIGIN,
# RUVVA_CA_FILE, RUVVA_STUN_SERVERS (empty: the demo has no STUN servers,
# and the build's placeholders would only fail to resolve), and
# RUVVA_DEMO_PID, the service's process id (stop it with kill).
#
# Off by default: with RUVVA_DEMO_UPDATE set to a single-file release
# (scripts/appimage.sh), the service also offers that file as the next
# release, under a manifest signed with a demo release key made once in
# BUILD_FOLDER/demo/release.key, and prints RUVVA_RELEASE_KEY, its public
# half. An older release started with these variables offers the update.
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

# The next release, offered when asked for: its version is the one the file
# itself reports.
release_key=""
if [ -n "${RUVVA_DEMO_UPDATE:-}" ]; then
    [ -f "$RUVVA_DEMO_UPDATE" ] || { say "RUVVA_DEMO_UPDATE names no file: $RUVVA_DEMO_UPDATE"; exit 1; }
    version=$("$RUVVA_DEMO_UPDATE" --version 2>/dev/null | sed -n 's/^VNT Ruvva \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p')
    [ -n "$version" ] || { say "$RUVVA_DEMO_UPDATE reports no version"; exit 1; }
    if [ ! -s "$DEMO/release.key" ]; then
        openssl genpkey -algorithm ed25519 -out "$DEMO/release.key" >/dev/null 2>&1 ||
            { say "the demo release key could not be made"; exit 1; }
    fi
    release_key=$(openssl pkey -in "$DEMO/release.key" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n')
    mkdir -p "$DEMO/files/tiedostot"
    cp "$RUVVA_DEMO_UPDATE" "$DEMO/files/tiedostot/VNT_Ruvva-x86_64.AppImage"
    size=$(wc -c <"$RUVVA_DEMO_UPDATE" | tr -d ' ')
    digest=$(sha256sum "$RUVVA_DEMO_UPDATE" | cut -d' ' -f1)
    printf '{"version":"%s","notes":["Demopalvelun tarjoama versio"],"files":[{"name":"VNT_Ruvva-x86_64.AppImage","size":%s,"sha256":"%s"}]}' \
        "$version" "$size" "$digest" >"$DEMO/files/tiedostot/release.json"
    openssl pkeyutl -sign -inkey "$DEMO/release.key" -rawin -in "$DEMO/files/tiedostot/release.json" \
        -out "$DEMO/files/tiedostot/release.json.sig" || { say "the manifest could not be signed"; exit 1; }
    say "offering $RUVVA_DEMO_UPDATE as release $version"
else
    rm -f "$DEMO/files/tiedostot/release.json" "$DEMO/files/tiedostot/release.json.sig" \
        "$DEMO/files/tiedostot/VNT_Ruvva-x86_64.AppImage"
fi

# Each start has its own folder, so that services started from the same
# build folder never serve each other's addresses.
for run in "$DEMO"/run-*; do
    [ -d "$run" ] || continue
    old=$(cat "$run/pid" 2>/dev/null || true)
    if [ -z "$old" ] || ! kill -0 "$old" 2>/dev/null; then rm -rf "$run"; fi
done

# The demo user's picture, for the account area and the posts.
if [ ! -s "$DEMO/files/avatars/demo.png" ]; then
    mkdir -p "$DEMO/files/avatars"
    python3 - "$DEMO/files/avatars/demo.png" <<'PICTURE'
import struct, sys, zlib
size = 96
rows = []
for y in range(size):
    row = bytearray([0])
    for x in range(size):
        inside = (x - 48) ** 2 + (y - 40) ** 2 < 18 ** 2 or ((x - 48) ** 2 + (y - 100) ** 2 < 40 ** 2)
        row += bytes((236, 200, 120) if inside else (40 + x // 3, 90 + y // 4, 110))
    rows.append(bytes(row))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PICTURE
fi

# The port is picked here, so that the catalogue can name it before the
# service reads it: the last start's when it is free, else any free one. A
# port taken in between makes the start fail, and the next attempt picks
# another.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Asked as the service binds (address reuse on): connections the service
# closed first linger in TIME_WAIT on its port for a minute, and they do not
# keep it from listening there again.
port_free() {
    python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except (OSError, ValueError, OverflowError):
    sys.exit(1)' "$1" 2>/dev/null
}

last=$(cat "$DEMO/port" 2>/dev/null || true)
attempt=0
while [ "$attempt" -lt 5 ]; do
    attempt=$((attempt + 1))
    case "$last" in
    '' | *[!0-9]*) port=$(free_port) ;;
    *) if [ "$attempt" -eq 1 ] && port_free "$last"; then port=$last; else port=$(free_port); fi ;;
    esac
    origin="https://127.0.0.1:$port"
    run="$DEMO/run-$port"
    rm -rf "$run"
    mkdir -p "$run"
    if ! python3 "$SUPPORT/demo_games.py" write "$origin" "$DEMO" "$run"; then
        say "the catalogue could not be written"
        exit 1
    fi
    python3 "$SUPPORT/standin_service.py" --port "$port" --cert "$DEMO/server.pem" --key "$DEMO/server.key" \
        --user "{\"username\": \"demo\", \"password\": \"demo-pelaaja\", \"user_id\": 1001, \"display_name\": \"Demopelaaja\", \"avatar_url\": \"$origin/files/avatars/demo.png\"}" \
        --sync --sync-catalog "$run/catalog.json" --pelit-dir "$run/pelit" --forum \
        --state-dir "$DEMO/state" --profiles-from-users \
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
            echo "RUVVA_STUN_SERVERS="
            echo "RUVVA_DEMO_PID=$pid"
            if [ -n "$release_key" ]; then echo "RUVVA_RELEASE_KEY=$release_key"; fi
            echo "$port" >"$DEMO/port"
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
