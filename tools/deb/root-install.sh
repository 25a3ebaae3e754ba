#!/bin/sh
# Installs a package with dpkg into a copy of the armhf sysroot, as it would
# be installed on a board: dpkg checks its Depends against the packages the
# sysroot was unpacked from, and puts its files in place.
#
#   tools/deb/root-install.sh ARM-ROOT PACKAGE TARGET
#
# ARM-ROOT is the ARM build tree of tools/arm/arm.sh. TARGET becomes the
# copy (hard links, so it costs no room), with its own dpkg database in
# TARGET/var/lib/dpkg. The sysroot and the host's dpkg stay as they are.
set -eu

[ $# -eq 3 ] || { echo "usage: $0 ARM-ROOT PACKAGE TARGET" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$1" && pwd)
package=$2
target=$3
admin=$(sh "$here/admindir.sh" "$root")
sysroot=$root/sysroot

rm -rf "$target"
cp -al "$sysroot" "$target"
target=$(cd "$target" && pwd)
# The database as it would be in the root: file lists without the sysroot's
# path in front.
rm -rf "$target/var/lib/dpkg"
mkdir -p "$target/var/lib/dpkg"
cp -r "$admin/." "$target/var/lib/dpkg/"
for list in "$target"/var/lib/dpkg/info/*.list; do
    sed "s|^$sysroot||" "$list" >"$list.new" && mv "$list.new" "$list"
done
dpkg --root="$target" --force-not-root --log=/dev/null --install "$package" >"$target.log" 2>&1 || {
    cat "$target.log" >&2
    echo "root-install: dpkg could not install $package into $target" >&2
    exit 1
}
echo "root-install: $(dpkg-query --root="$target" -W -f='${Package} ${Version} ${Architecture} ${Status}' circle-steer) in $target"
