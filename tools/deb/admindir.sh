#!/bin/sh
# A dpkg database of the armhf sysroot's own, for dpkg-shlibdeps: the host's
# dpkg knows nothing of the sysroot and stays untouched. Every package the
# sysroot was unpacked from (tools/arm/sysroot.sh) is entered as installed:
# its control fields in status, its shlibs and symbols files from its control
# archive, and its file list with the sysroot's path in front, since that is
# where dpkg-shlibdeps finds the libraries.
#
#   tools/deb/admindir.sh ROOT     prints the database's folder, ROOT/dpkg
#
# ROOT is the ARM build tree of tools/arm/arm.sh (ROOT/apt, ROOT/sysroot).
# A second run for the same sysroot does nothing.
set -eu

[ $# -eq 1 ] || { echo "usage: $0 ROOT" >&2; exit 2; }
root=$(cd "$1" && pwd)
sysroot=$root/sysroot
admin=$root/dpkg
apt_dir=$root/apt
. "$(dirname "$0")/../arm/apt-private.sh"
[ -f "$sysroot/.packages" ] && [ -f "$apt_dir/closure" ] ||
    { echo "admindir: no sysroot in $root (build it with tools/arm/arm.sh)" >&2; exit 1; }

if [ -f "$admin/.packages" ] && cmp -s "$admin/.packages" "$sysroot/.packages"; then
    echo "$admin"
    exit 0
fi
rm -rf "$admin"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
# Layout 1: the files of Multi-Arch: same packages carry the architecture.
echo 1 >"$admin/info/format"
echo armhf >"$admin/arch"
: >"$admin/status.new"
control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
for pkg in $(cat "$apt_dir/closure"); do
    for deb in $(apt_deb_files "$pkg"); do
        rm -rf "$control" && mkdir -p "$control"
        dpkg-deb --control "$deb" "$control"
        name=$(dpkg-deb --field "$deb" Package)
        # dpkg names the files of a Multi-Arch: same package NAME:ARCH.
        info=$name
        if [ "$(dpkg-deb --field "$deb" Multi-Arch)" = same ]; then
            info=$name:$(dpkg-deb --field "$deb" Architecture)
        fi
        for file in shlibs symbols; do
            [ -f "$control/$file" ] && cp "$control/$file" "$admin/info/$info.$file"
        done
        # "./usr/lib/x" becomes "SYSROOT/usr/lib/x"; "./" is the root itself.
        dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|/$||' -e 's|^\.||' |
            sed -n "s|^/|$sysroot/|p" >"$admin/info/$info.list"
        sed '/^Status:/d' "$control/control" |
            sed '/^Package:/a Status: install ok installed' >>"$admin/status.new"
        echo >>"$admin/status.new"
    done
done
mv "$admin/status.new" "$admin/status"
cp "$sysroot/.packages" "$admin/.packages"
echo "$admin"
