#!/bin/sh
# libyuv for the board, a peer in make bench-arm: Debian's own libyuv source
# package (the version the armhf archive has), built static for a Cortex-A7
# with NEON (Debian's armhf libyuv has none), and the runner that calls its
# conversions for the counter (libyuv-run.cpp).
#
#   tools/arm/libyuv-board.sh ROOT     prints the runner's path
#
# Everything stays under ROOT/libyuv-board: the source package, the objects,
# the library and the runner. A stamp holds the version and the flags; with
# the same ones a second run builds nothing.
set -eu

[ $# -eq 1 ] || { echo "usage: $0 ROOT" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$1" && pwd)
dir="$root/libyuv-board"
jobs=${JOBS:-$(nproc)}
mkdir -p "$dir"
sh "$here/../ensure-packages.sh" dpkg-dev xz-utils >&2
# The version of the archive's libyuv-dev, from the private apt's lists (in
# a subshell, which gives the apt back to apt-source.sh when it ends).
version=$(. "$here/apt-private.sh"; apt_private_setup "$root/apt" >&2 &&
    apt-cache show libyuv-dev 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)
[ -n "$version" ] || { echo "libyuv-board: the armhf archive has no libyuv" >&2; exit 1; }

# Debian's optimisation flags for armhf (as the board's OpenCV has them), the
# board's processor, and the sysroot.
deb_flags=$(DEB_HOST_ARCH=armhf dpkg-buildflags --get CXXFLAGS | tr ' ' '\n' |
    grep -v -e '^-g$' -e '^-ffile-prefix-map=' | tr '\n' ' ')
flags="$deb_flags -mcpu=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard --sysroot=$root/sysroot"
runner="$dir/libyuv-run"
stamp="$dir/.stamp"
wanted=$(printf '%s\n%s\n%s\n' "$version" "$(arm-linux-gnueabihf-g++ --version | head -n 1)" "$flags")
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ] && [ "$runner" -nt "$here/libyuv-run.cpp" ]; then
    echo "$runner"
    exit 0
fi

src=$(sh "$here/source-tree.sh" "$root" libyuv "$version" "$dir/src-${version#*:}")

echo "libyuv-board: building libyuv $version (static, NEON, Cortex-A7)" >&2
rm -rf "$dir/obj"
mkdir -p "$dir/obj"
# shellcheck disable=SC2086
ls "$src"/source/*.cc | xargs -P "$jobs" -I{} sh -c \
    'arm-linux-gnueabihf-g++ '"$flags"' -I"$1/include" -c "$2" -o "$3/obj/$(basename "$2" .cc).o"' \
    sh "$src" {} "$dir" >"$dir/build.log" 2>&1 || { tail -n 30 "$dir/build.log" >&2; exit 1; }
rm -f "$dir/libyuv.a"
arm-linux-gnueabihf-ar rcs "$dir/libyuv.a" "$dir"/obj/*.o
# shellcheck disable=SC2086
arm-linux-gnueabihf-g++ $flags -I"$src/include" "$here/libyuv-run.cpp" "$dir/libyuv.a" \
    -o "$runner.tmp"
mv "$runner.tmp" "$runner"
printf '%s' "$wanted" > "$stamp"
echo "$runner"
