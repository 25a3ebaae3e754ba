#!/bin/sh
# Fetches what an ARM guest boots with, from Debian's armhf archive through
# the private apt of sysroot.sh: the kernel package that linux-image-armmp
# depends on, and busybox-static for the guest's /init. Unpacked, never
# installed:
#
#   tools/arm/guest-fetch.sh DIR
#
# gives DIR/guest/kernel (boot/vmlinuz-VERSION, lib/modules/VERSION), and
# DIR/guest/busybox, and prints the kernel VERSION. Cached: a second run
# only prints it.
set -eu

mkdir -p "$1"
dir=$(cd "$1" && pwd)
guest="$dir/guest"
. "$(dirname "$0")/apt-private.sh"

if [ -f "$guest/.version" ] && [ -x "$guest/busybox" ]; then
    cat "$guest/.version"
    exit 0
fi
apt_private_setup "$dir/apt" >&2

kernel=$(apt-cache depends linux-image-armmp | sed -n 's/^ *Depends: \(linux-image-[^ ]*-armmp\)$/\1/p' | head -n 1)
[ -n "$kernel" ] || { echo "guest: linux-image-armmp names no kernel package" >&2; exit 1; }
kernel_spec=$(apt_candidate "$kernel")
busybox_spec=$(apt_candidate busybox-static)
apt_fetch "$kernel_spec" "$busybox_spec" >&2

rm -rf "$guest"
mkdir -p "$guest/kernel" "$guest/busybox.deb"
dpkg-deb -x "$(apt_deb_files "$kernel_spec")" "$guest/kernel"
dpkg-deb -x "$(apt_deb_files "$busybox_spec")" "$guest/busybox.deb"
mv "$guest/busybox.deb/bin/busybox" "$guest/busybox"
rm -rf "$guest/busybox.deb"
version=$(ls "$guest/kernel/lib/modules")
# The package leaves the module index to its maintainer scripts.
depmod -b "$guest/kernel" "$version"
echo "$version" > "$guest/.version"
echo "$version"
