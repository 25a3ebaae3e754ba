#!/bin/sh
# Builds the Debian package of a configured and built CMake tree with CPack,
# and prints its path.
#
#   tools/deb/deb.sh BUILD              the host's package, from BUILD
#   tools/deb/deb.sh BUILD ARM-ROOT     the armhf package of a cross build
#                                       against the sysroot of ARM-ROOT
#
# The package lands in BUILD/deb/circle-steer_VERSION_ARCH.deb. Its Depends
# come from dpkg-shlibdeps: on the host from the host's dpkg database, for
# armhf from a database of the sysroot's own (admindir.sh), handed over in
# DPKG_ADMINDIR, since CPack passes dpkg-shlibdeps no --admindir.
set -eu

[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 BUILD [ARM-ROOT]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
[ -f "$build/CPackConfig.cmake" ] || { echo "deb: $build is no configured build" >&2; exit 1; }

# CPack's DEB generator needs dpkg-shlibdeps (dpkg-dev) and file.
sh "$source_dir/tools/ensure-packages.sh" dpkg-dev file >&2

if [ $# -eq 2 ]; then
    admin=$(sh "$here/admindir.sh" "$2")
    export DPKG_ADMINDIR="$admin"
    # dpkg-shlibdeps then reads the armhf program with the cross objdump.
    export DEB_HOST_ARCH=armhf
fi

rm -rf "$build/deb"
cmake --build "$build" --target circle-steer circle-steer-docs -j"${JOBS:-$(nproc)}" >/dev/null
(cd "$build" && cpack -G DEB -B "$build/deb" >"$build/deb.log" 2>&1) || {
    cat "$build/deb.log" >&2
    echo "deb: packaging failed (log: $build/deb.log)" >&2
    exit 1
}
package=$(ls "$build"/deb/circle-steer_*.deb)
echo "$package"
