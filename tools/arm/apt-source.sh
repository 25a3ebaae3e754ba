#!/bin/sh
# Fetches one of Debian's source packages through the private apt of the ARM
# build tree, its deb-src entries the host's own Debian entries (apt-sources.sh).
#
#   tools/arm/apt-source.sh ROOT PACKAGE VERSION DIR
#
# Downloads PACKAGE's source at VERSION (the .dsc and its tarballs) into DIR,
# unless DIR already holds that .dsc. Prints the path of the .dsc. ROOT is the
# ARM build tree whose apt/ the sysroot uses; the downloads stay in DIR.
set -eu

[ $# -eq 4 ] || { echo "usage: $0 ROOT PACKAGE VERSION DIR" >&2; exit 2; }
mkdir -p "$1" "$4"
root=$(cd "$1" && pwd); package=$2; version=$3; dir=$(cd "$4" && pwd)
. "$(dirname "$0")/apt-private.sh"

# The .dsc's name carries the version without its epoch.
dsc="$dir/${package}_${version#*:}.dsc"
if [ -f "$dsc" ]; then
    echo "$dsc"
    exit 0
fi

apt_private_setup "$root/apt" >&2
sources="$apt_dir/sources.list.d/deb-src.list"
sed -n 's/^deb \[arch=armhf\( \([^]]*\)\)\{0,1\}\]/deb-src [\2]/p' "$apt_dir/sources.list" |
    sed 's/^deb-src \[\] /deb-src /' > "$sources.new"
[ -s "$sources.new" ] || { echo "apt-source: no source entries for $package" >&2; exit 1; }
# The lists of the binary archive are the sysroot's; only new source entries
# need the lists fetched again.
if ! cmp -s "$sources.new" "$sources" || ! ls "$apt_dir/lists/"*_Sources* >/dev/null 2>&1; then
    mv "$sources.new" "$sources"
    echo "apt-source: fetching the source package lists" >&2
    apt-get update -q >"$apt_dir/update.log" 2>&1 || { cat "$apt_dir/update.log" >&2; exit 1; }
else
    rm -f "$sources.new"
fi

echo "apt-source: downloading $package $version" >&2
(cd "$dir" && apt-get source -q --download-only "$package=$version" >"$apt_dir/source.log" 2>&1) ||
    { cat "$apt_dir/source.log" >&2; exit 1; }
[ -f "$dsc" ] || { echo "apt-source: $dsc missing after the download" >&2; exit 1; }
echo "$dsc"
