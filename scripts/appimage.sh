#!/bin/sh
# Makes the single-file release build/VNT_Ruvva-x86_64.AppImage: installs
# what is missing, builds the release (build/release, as scripts/run.sh does)
# and packs its three programs with their themes and fonts, res/, the manual
# and the libraries a plain Debian 12 desktop may lack into a squashfs image
# behind the launcher's own runtime (vnt-ruvva-appimage), sealed with the
# image's SHA-256, which the runtime checks before it mounts or unpacks
# anything.
#
#   sh scripts/appimage.sh                   the release, as above
#   sh scripts/appimage.sh BUILD OUTPUT      packs an existing build folder
#
# RUVVA_APPIMAGE_PROGRAMS names the programs to pack (default all three);
# RUVVA_APPIMAGE_SUFFIX packs bin/<program><suffix> under the program's own
# name (the tests pack their newer release, vnt-ruvva-next, this way).
set -eu
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
    sh scripts/install-deps.sh
    JOBS=$(nproc 2>/dev/null || echo 4)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUVVA_TESTS=OFF -DRUVVA_BENCH=OFF >/dev/null
    cmake --build build/release -- -j"$JOBS"
    build=build/release
    output=build/VNT_Ruvva-x86_64.AppImage
elif [ $# -eq 2 ]; then
    build=$1
    output=$2
else
    echo "appimage: usage: sh scripts/appimage.sh [BUILD OUTPUT]" >&2
    exit 2
fi

programs=${RUVVA_APPIMAGE_PROGRAMS:-vnt-ruvva vnt-ruvva-x11 vnt-ruvva-gl}
suffix=${RUVVA_APPIMAGE_SUFFIX:-}
runtime="$build/bin/vnt-ruvva-appimage"
[ -x "$runtime" ] || { echo "appimage: $runtime was not built" >&2; exit 1; }
command -v mksquashfs >/dev/null 2>&1 || { echo "appimage: mksquashfs is missing (squashfs-tools)" >&2; exit 1; }
command -v sha256sum >/dev/null 2>&1 || { echo "appimage: sha256sum is missing (coreutils)" >&2; exit 1; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/vnt-ruvva-appdir.XXXXXX")
trap 'rm -rf "$stage"' EXIT
app="$stage/AppDir"
mkdir -p "$app/bin" "$app/lib" "$app/docs"
for p in $programs; do
    [ -x "$build/bin/$p$suffix" ] || { echo "appimage: $build/bin/$p$suffix was not built" >&2; exit 1; }
    cp "$build/bin/$p$suffix" "$app/bin/$p"
done
cp -r "$build/bin/themes" "$app/bin/themes"
cp -r "$build/res" "$app/res"
[ -d "$build/docs/manual" ] && cp -r "$build/docs/manual" "$app/docs/manual"

# Libraries that are not part of a plain Debian 12 desktop: taken from where
# the programs found them here. Everything else (the C and C++ libraries,
# the window systems, Vulkan and OpenGL with their drivers, sound, fonts and
# the desktop's own libraries) must come from the machine itself.
bundled="libsodium.so.23 libstb.so.0 libcurl.so.4 librtmp.so.1 libssh2.so.1 libwebp.so.7 libsharpyuv.so.0"
first=$(echo "$programs" | awk '{print $1}')
for lib in $bundled; do
    path=$(ldd "$app/bin/$first" | awk -v l="$lib" '$1 == l && $3 ~ /^\// {print $3}')
    if [ -n "$path" ]; then cp -L "$path" "$app/lib/$lib"; fi
done

cat >"$app/AppRun" <<'EOF'
#!/bin/sh
# Starts one of the programs of this image: RUVVA_PROGRAM when set
# (vnt-ruvva, vnt-ruvva-x11 or vnt-ruvva-gl), else the Wayland one on a
# Wayland desktop and the X11 one on an X display.
here=${APPDIR:-$(dirname "$(readlink -f "$0")")}
program=${RUVVA_PROGRAM:-}
if [ -z "$program" ]; then
    if [ -z "${WAYLAND_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then program=vnt-ruvva-x11; else program=vnt-ruvva; fi
fi
case "$program" in
vnt-ruvva | vnt-ruvva-x11 | vnt-ruvva-gl) ;;
*)
    echo "AppRun: RUVVA_PROGRAM must be vnt-ruvva, vnt-ruvva-x11 or vnt-ruvva-gl" >&2
    exit 2
    ;;
esac
if [ ! -x "$here/bin/$program" ]; then
    echo "AppRun: $program is not in this image" >&2
    exit 1
fi
exec "$here/bin/$program" "$@"
EOF
chmod 0755 "$app/AppRun"

mkdir -p "$(dirname "$output")"
image="$stage/image.squashfs"
mksquashfs "$app" "$image" -root-owned -noappend -all-time 0 -comp zstd -Xcompression-level 6 -quiet >/dev/null
# The seal (src/appimage/runtime.h): the magic, then the image's SHA-256 as
# 64 lower-case hex digits, with nothing after it.
digest=$(sha256sum "$image" | cut -c1-64)
case "$digest" in
*[!0-9a-f]* | "") echo "appimage: no digest of $image" >&2; exit 1 ;;
esac
[ ${#digest} -eq 64 ] || { echo "appimage: no digest of $image" >&2; exit 1; }
{ cat "$runtime" "$image"; printf 'VNT-RUVVA-IMAGE1%s' "$digest"; } >"$output.part"
chmod 0755 "$output.part"
mv -f "$output.part" "$output"
echo "appimage: $output ($(wc -c <"$output") bytes)"
