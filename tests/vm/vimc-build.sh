#!/bin/sh
# vimc, the kernel's virtual media-controller camera, built for the guest's
# kernel: Debian's kernels do not ship it. Everything comes from Debian's own
# packages, fetched with apt-get download and unpacked here, never installed:
# the vimc folder of the kernel's source package (linux-source-X.Y, of the
# kernel's very version), the headers of the kernel's ABI and the kbuild
# programs, which run on the host. A guest of another architecture is a cross
# build with the compiler the kernel was built with.
#
#   tests/vm/vimc-build.sh DIR RELEASE VERSION
#
# RELEASE is the kernel's (6.1.0-59-amd64), VERSION its package's (6.1.195-1).
# Leaves DIR/vimc.ko and removes everything else it fetched. The guest's
# packages come through VM_APT_GET and VM_APT_CACHE of architecture VM_ARCH,
# the host's through the host's own apt (not a private one in APT_CONFIG).
# Exit status 1, with the reason, when it cannot.
set -eu

[ $# -eq 3 ] || { echo "usage: $0 DIR RELEASE VERSION" >&2; exit 2; }
dir=$1 release=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
guest_get=${VM_APT_GET:-apt-get}
guest_cache=${VM_APT_CACHE:-apt-cache}
guest_arch=${VM_ARCH:-amd64}
host_arch=$(dpkg --print-architecture)

fail() { echo "vimc-build: $*" >&2; exit 1; }

suffix=
[ "$guest_arch" = "$host_arch" ] || suffix=:$guest_arch
# The GNU triplet of a Debian architecture, for the cross compiler.
triplet() {
    case $1 in
        amd64) echo x86_64-linux-gnu ;;
        armhf) echo arm-linux-gnueabihf ;;
        arm64) echo aarch64-linux-gnu ;;
        *) fail "no compiler triplet known for $1" ;;
    esac
}

# The headers of the kernel's ABI name the rest: their common part, the
# kbuild package and the compiler: linux-compiler-gcc-12-x86 on Debian 12,
# gcc-14 on Debian 13.
headers=linux-headers-$release
depends=$($guest_cache depends "$headers$suffix" 2>/dev/null | sed -n 's/^ *Depends: \([^ :<>]*\).*/\1/p') ||
    true
[ -n "$depends" ] || fail "apt knows no $headers$suffix"
common=$(echo "$depends" | grep '^linux-headers-' || true)
kbuild=$(echo "$depends" | grep '^linux-kbuild-' | head -n 1)
gcc_version=$(echo "$depends" | sed -n 's/^linux-compiler-gcc-\([0-9]*\)-.*/\1/p; s/^gcc-\([0-9]*\)$/\1/p' | head -n 1)
[ -n "$kbuild" ] && [ -n "$gcc_version" ] || fail "$headers names no kbuild or compiler package"
source_package=linux-source-$(echo "$version" | cut -d. -f1-2)

compiler=gcc-$gcc_version
cross=
if [ "$guest_arch" != "$host_arch" ]; then
    cross=$(triplet "$guest_arch")
    compiler=gcc-$gcc_version-$cross
fi
sh "$top/tools/ensure-packages.sh" make xz-utils "$compiler" || fail "cannot install make and $compiler"

rm -rf "$dir"
mkdir -p "$dir/debs"
# shellcheck disable=SC2046,SC2086
(cd "$dir/debs" && $guest_get download "$headers$suffix=$version" $(for p in $common; do echo "$p$suffix=$version"; done) &&
    env -u APT_CONFIG apt-get download "$kbuild=$version" "$source_package=$version") >"$dir/download.log" 2>&1 ||
    fail "cannot download the headers, $kbuild and $source_package $version: $(tail -n 1 "$dir/download.log")"
for deb in "$dir"/debs/linux-headers-*.deb "$dir"/debs/linux-kbuild-*.deb; do
    dpkg-deb -x "$deb" "$dir/root" || fail "cannot unpack $deb"
done
# Only vimc's folder out of the whole source tree, streamed.
folder=drivers/media/test-drivers/vimc
dpkg-deb --fsys-tarfile "$dir"/debs/"$source_package"_*.deb |
    tar -xO "./usr/src/$source_package.tar.xz" | tar -xJ -C "$dir" "$source_package/$folder" ||
    fail "no $folder in $source_package"
rm -rf "$dir/debs"

# The headers' Makefile includes its common part by absolute path.
objtree=$dir/root/usr/src/$headers
sed -i "s|^include /usr/src/|include $dir/root/usr/src/|" "$objtree/Makefile"
# No BTF for the module: it needs pahole and the kernel's vmlinux, and the
# guest has no use for it.
set -- -C "$objtree" M="$dir/$source_package/$folder" CONFIG_VIDEO_VIMC=m CONFIG_DEBUG_INFO_BTF_MODULES=
[ -z "$cross" ] || set -- "$@" DEB_BUILD_ARCH="$host_arch" DEB_HOST_ARCH="$guest_arch" DEB_HOST_GNU_TYPE="$cross"
make -j"${JOBS:-4}" "$@" modules >"$dir/make.log" 2>&1 || fail "the build failed: $(tail -n 3 "$dir/make.log")"
magic=$(modinfo -F vermagic "$dir/$source_package/$folder/vimc.ko" | cut -d' ' -f1)
[ "$magic" = "$release" ] || fail "vimc.ko is for $magic, not $release"
# Without its debugging sections, as Debian ships its modules.
"${cross:+$cross-}strip" --strip-debug -o "$dir/vimc.ko" "$dir/$source_package/$folder/vimc.ko" ||
    fail "cannot strip vimc.ko"
rm -rf "${dir:?}/root" "${dir:?}/$source_package"
