#!/bin/sh
# Fetches Debian's armhf busybox-static for the ARM guest's /init, through the
# private apt of sysroot.sh, unpacked and never installed:
#
#   tools/arm/busybox-fetch.sh DIR     prints the path of the busybox binary
set -eu

mkdir -p "$1"
dir=$(cd "$1" && pwd)
out="$dir/guest/busybox"
if [ -x "$out" ]; then
    echo "$out"
    exit 0
fi
. "$(dirname "$0")/apt-private.sh"
apt_private_setup "$dir/apt" >&2
pkg=$(apt_candidate busybox-static)
apt_fetch "$pkg" >&2
rm -rf "$dir/guest/unpacked"
mkdir -p "$dir/guest/unpacked"
dpkg-deb -x "$(apt_deb_files "$pkg")" "$dir/guest/unpacked"
# Debian 13 ships it under /usr, Debian 12 in /bin.
for found in "$dir/guest/unpacked/usr/bin/busybox" "$dir/guest/unpacked/bin/busybox"; do
    [ -f "$found" ] && { mv "$found" "$out"; break; }
done
[ -x "$out" ] || { echo "busybox-fetch: no busybox in $pkg" >&2; exit 1; }
rm -rf "$dir/guest/unpacked"
echo "$out"
