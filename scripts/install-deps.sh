#!/bin/sh
# Installs every Debian package that building, running and testing need.
# Idempotent: prints nothing and touches nothing when all are present.
set -eu

PACKAGES="
ninja-build cmake g++ clang libclang-rt-14-dev ccache pkg-config valgrind
libgtest-dev libgmock-dev libbenchmark-dev python3 openssl curl
libcurl4-openssl-dev libpulse-dev liblz4-dev libwebp-dev libstb-dev
libwayland-dev wayland-protocols libxkbcommon-dev libvulkan-dev glslang-tools
libx11-dev libxext-dev libxtst-dev libxdamage-dev libxfixes-dev libxi-dev
libxrandr-dev libgl-dev libsodium-dev librsvg2-dev
weston sway wtype wl-clipboard grim xvfb x11-apps x11-utils x11-xkb-utils xkb-data xauth imagemagick
xclip xsel xdotool
libwebkit2gtk-4.1-0
mesa-vulkan-drivers vulkan-tools vulkan-validationlayers mesa-utils libgl1-mesa-dri
pulseaudio pulseaudio-utils coturn
7zip arj zip unzip gcab cabextract libarchive-tools nasm
dosbox wine64 wine32:i386 gcc-mingw-w64-i686 gcc-mingw-w64-x86-64
squashfs-tools libsquashfuse-dev libfuse3-dev fuse3 liblzo2-dev libzstd-dev liblzma-dev zlib1g-dev
rapidjson-dev libsimdjson-dev libcairo2-dev libfreetype-dev libimgui-dev
fonts-inter fonts-dejavu-core fonts-font-awesome fonts-roboto
fonts-material-design-icons-iconfont python3-fonttools
"

missing=""
# Most old Windows games are 32-bit programs: Wine's 32-bit side comes from
# Debian's i386 architecture.
need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
# The theme fonts Debian lacks come from the npm registry through npm.
command -v npm >/dev/null 2>&1 || missing="$missing npm"
if [ -z "$missing" ]; then
    sh "$(dirname "$0")/fetch-fonts.sh"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
        echo "install-deps: these packages are missing and I am not root:$missing" >&2
        exit 1
    fi
fi
echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
if [ "$need_i386" -eq 1 ]; then $SUDO dpkg --add-architecture i386; fi
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
sh "$(dirname "$0")/fetch-fonts.sh"
