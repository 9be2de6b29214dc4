#!/bin/sh
# Fetches the two theme fonts that Debian does not package, at pinned
# versions from the npm registry, checks their SHA-256 and places them in
# build/fonts/ under the names the themes use:
#   Phosphor.ttf                      <- @phosphor-icons/web 2.1.2
#   Oswald-Medium/SemiBold/Bold.ttf   <- @fontsource/oswald 5.3.0 (WOFF to TTF)
# The build copies them into the theme folders; without them it falls back
# on Debian fonts in the same roles (and says so, as does the font test).
# Prints nothing when all are in place.
set -eu
cd "$(dirname "$0")/.."
OUT=build/fonts
mkdir -p "$OUT"

PHOSPHOR_PKG="@phosphor-icons/web@2.1.2"
PHOSPHOR_SHA=40e3096099ca818c047979cece6a3764944d5200c67b64092f7bcd8bcd1d2b08
OSWALD_PKG="@fontsource/oswald@5.3.0"
OSWALD_SHA=27bf46420288bb65bd186638cde54686aa8f9d5dc975b1d597dfe81a7dd472cb

have_all=1
for f in Phosphor.ttf Oswald-Medium.ttf Oswald-SemiBold.ttf Oswald-Bold.ttf; do
    [ -s "$OUT/$f" ] || have_all=0
done
[ "$have_all" -eq 1 ] && exit 0

fallback() {
    echo "fetch-fonts: $1; the themes use Debian's fonts in the place of Phosphor and Oswald" \
        "(icons of the controls stay blank); run scripts/fetch-fonts.sh again once the npm registry" \
        "can be reached, then build again" >&2
    exit 0
}

command -v npm >/dev/null 2>&1 || fallback "npm is not installed"
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import fontTools" 2>/dev/null || fallback "fontTools (python3-fonttools) is missing"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# npm pack writes the package's tarball as the registry serves it.
pack() {
    (cd "$WORK" && timeout 300 npm pack --silent "$1" </dev/null >pack.out 2>pack.err) || return 1
    name=$(tail -n 1 "$WORK/pack.out")
    [ -f "$WORK/$name" ] || return 1
    sum=$(sha256sum "$WORK/$name" | cut -d' ' -f1)
    if [ "$sum" != "$2" ]; then
        echo "fetch-fonts: $1 has SHA-256 $sum, not the pinned $2" >&2
        return 1
    fi
    mkdir -p "$WORK/$3"
    tar xzf "$WORK/$name" -C "$WORK/$3"
}

pack "$PHOSPHOR_PKG" "$PHOSPHOR_SHA" phosphor || fallback "$PHOSPHOR_PKG could not be fetched"
pack "$OSWALD_PKG" "$OSWALD_SHA" oswald || fallback "$OSWALD_PKG could not be fetched"

cp "$WORK/phosphor/package/src/regular/Phosphor.ttf" "$WORK/Phosphor.ttf" || fallback "Phosphor.ttf is not in its package"
/usr/bin/python3 - "$WORK" <<'PY' || fallback "the Oswald files could not be converted"
import sys
from fontTools.ttLib import TTFont
work = sys.argv[1]
for weight, name in (("500", "Medium"), ("600", "SemiBold"), ("700", "Bold")):
    font = TTFont(f"{work}/oswald/package/files/oswald-latin-{weight}-normal.woff", recalcTimestamp=False)
    font.flavor = None
    font.save(f"{work}/Oswald-{name}.ttf")
PY
for f in Phosphor.ttf Oswald-Medium.ttf Oswald-SemiBold.ttf Oswald-Bold.ttf; do
    mv "$WORK/$f" "$OUT/$f"
done
echo "fetch-fonts: Phosphor and Oswald placed in $OUT"
