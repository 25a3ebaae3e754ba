#!/bin/sh
# The other Debian release in a chroot: Debian 13 (trixie) on a Debian 12
# host, Debian 12 (bookworm) on a Debian 13 host. It is a minimal debootstrap
# with make and nothing else, as a new user's machine has before the README's
# commands; everything else the repo's own scripts install inside it.
#
#   tools/release/chroot.sh other            prints "CODENAME NUMBER" of the
#                                            other release; fails elsewhere
#   tools/release/chroot.sh setup ROOT       makes ROOT/root, the chroot, from
#                                            the packages cached in ROOT
#   tools/release/chroot.sh run ROOT CMD...  runs CMD in the chroot, in /src,
#                                            the sources (read-only)
#
# ROOT is the release's build tree: the debootstrap download cache
# (debootstrap-CODENAME.tgz), the chroot, and inside the chroot /out, where
# its builds live from run to run. Mounts are private to each run and go
# away with it. RELEASE_MIRROR names the Debian archive (default: the host's
# first Debian entry, else deb.debian.org).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

usage() {
    echo "usage: $0 other | setup ROOT | run ROOT COMMAND..." >&2
    exit 2
}

# The other release of this host's, from its /etc/os-release.
other() {
    release=$(. /etc/os-release && echo "${ID:-}:${VERSION_CODENAME:-}")
    case $release in
        debian:bookworm) echo "trixie 13" ;;
        debian:trixie) echo "bookworm 12" ;;
        *) echo "release: the host is no Debian 12 or 13 (os-release says $release)" >&2; return 1 ;;
    esac
}

# The host's Debian archive, so that the chroot comes from the same mirror.
mirror() {
    if [ -n "${RELEASE_MIRROR:-}" ]; then echo "$RELEASE_MIRROR"; return; fi
    found=$(sh "$source_dir/tools/arm/apt-sources.sh" 2>/dev/null |
        awk '$0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^https?:\/\//) { print $i; exit } }')
    echo "${found:-http://deb.debian.org/debian}"
}

setup() {
    dir=$1
    read -r codename number <<EOF
$(other)
EOF
    chroot=$dir/root
    [ -f "$chroot/.ready" ] && [ "$(cat "$chroot/.ready")" = "$codename" ] && return 0
    sh "$source_dir/tools/ensure-packages.sh" debootstrap >&2
    archive=$(mirror)
    # The download is kept apart from the chroot, so that a new chroot
    # (after a failed set-up, or a clean) fetches nothing again.
    tarball=$dir/debootstrap-$codename.tgz
    if [ ! -f "$tarball" ]; then
        echo "release: downloading Debian $number ($codename) from $archive"
        rm -rf "$dir/download"
        debootstrap --variant=minbase --make-tarball="$tarball.new" "$codename" "$dir/download" \
            "$archive" >"$dir/debootstrap.log" 2>&1 || {
            tail -n 20 "$dir/debootstrap.log" >&2; echo "release: debootstrap failed" >&2; exit 1; }
        mv "$tarball.new" "$tarball"
        rm -rf "$dir/download"
    fi
    echo "release: making the Debian $number chroot in $chroot"
    rm -rf "$chroot"
    debootstrap --variant=minbase --unpack-tarball="$tarball" "$codename" "$chroot" \
        "$archive" >"$dir/debootstrap.log" 2>&1 || {
        tail -n 20 "$dir/debootstrap.log" >&2; echo "release: debootstrap failed" >&2; exit 1; }
    security=$(echo "$archive" | sed 's|/debian/*$|/debian-security|')
    cat >"$chroot/etc/apt/sources.list" <<EOF
deb $archive $codename main
deb $archive $codename-updates main
deb $security $codename-security main
EOF
    # A new user's machine has make before the README's first command.
    in_chroot "$dir" sh -c 'export DEBIAN_FRONTEND=noninteractive; apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends make >/dev/null' || {
        echo "release: cannot install make in the chroot" >&2; exit 1; }
    mkdir -p "$chroot/out"
    echo "$codename" >"$chroot/.ready"
}

# in_chroot ROOT COMMAND...: COMMAND in the chroot, with /proc, /dev and the
# sources mounted in a mount namespace of its own, and a clean environment.
in_chroot() {
    dir=$1
    shift
    chroot=$(cd "$dir/root" && pwd)
    cp /etc/resolv.conf "$chroot/etc/resolv.conf"
    mkdir -p "$chroot/src" "$chroot/out"
    unshare --mount --propagation private sh -eu -c '
        chroot=$1 src=$2
        shift 2
        mount -t proc proc "$chroot/proc"
        mount --rbind /dev "$chroot/dev"
        mount -t sysfs sys "$chroot/sys"
        mount -t tmpfs -o mode=1777 tmp "$chroot/tmp"
        mount --bind "$src" "$chroot/src"
        mount -o remount,bind,ro "$chroot/src"
        exec chroot "$chroot" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" JOBS="${JOBS:-}" \
            sh -c "cd /src && exec \"\$@\"" sh "$@"' sh "$chroot" "$source_dir" "$@"
}

command=${1:-}
[ $# -eq 0 ] || shift
case $command in
    other) [ $# -eq 0 ] || usage; other ;;
    setup) [ $# -eq 1 ] || usage; mkdir -p "$1"; setup "$(cd "$1" && pwd)" ;;
    run)
        [ $# -ge 2 ] || usage
        dir=$(cd "$1" && pwd)
        shift
        [ -f "$dir/root/.ready" ] || { echo "release: no chroot in $dir (setup first)" >&2; exit 1; }
        in_chroot "$dir" "$@"
        ;;
    *) usage ;;
esac
