#!/bin/sh
# One of Debian's source packages, downloaded (apt-source.sh) and unpacked
# once: with the tree there, a second run fetches and unpacks nothing.
#
#   tools/arm/source-tree.sh ROOT PACKAGE VERSION TREE
#
# Prints TREE. The downloads stay in ROOT/src/PACKAGE, dpkg-source's output
# goes to TREE.unpack.log.
set -eu

[ $# -eq 4 ] || { echo "usage: $0 ROOT PACKAGE VERSION TREE" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$1; package=$2; version=$3; tree=$4

if [ ! -f "$tree/.unpacked" ]; then
    dsc=$(sh "$here/apt-source.sh" "$root" "$package" "$version" "$root/src/$package")
    rm -rf "$tree"
    echo "source-tree: unpacking $(basename "$dsc")" >&2
    dpkg-source -x --no-check --no-copy "$dsc" "$tree" >"$tree.unpack.log" 2>&1 ||
        { cat "$tree.unpack.log" >&2; exit 1; }
    touch "$tree/.unpacked"
fi
echo "$tree"
