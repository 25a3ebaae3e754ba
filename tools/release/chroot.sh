#!/bin/sh
# Debian 12 and 13 roots made with debootstrap, for the other release's
# suites and for installing packages as on a fresh machine.
#
#   tools/release/chroot.sh other            prints "CODENAME NUMBER" of the
#                                            other release (Debian 13 on a
#                                            Debian 12 host, 12 on 13)
#   tools/release/chroot.sh this             the same of this host's release
#   tools/release/chroot.sh available        exits 0 when this host can make
#                                            and enter the roots, else says why
#   tools/release/chroot.sh setup ROOT       makes ROOT/root, the other
#                                            release's working chroot
#   tools/release/chroot.sh run ROOT CMD...  runs CMD in it, in /src, the
#                                            sources (read-only)
#   tools/release/chroot.sh fresh ROOT CODENAME [--bind HOST=INNER]... CMD...
#       runs CMD in a fresh minimal root of CODENAME: a throw-away layer over
#       ROOT/fresh, which nothing ever changes; HOST folders appear read-only
#       at INNER; /dev holds no device but the basic ones and ptys
#
# The working chroot is a minimal debootstrap with make and nothing else, as a
# new user's machine has before the README's commands: the repo's own scripts
# install everything else inside it. Its builds stay in its /out from run to
# run. ROOT also keeps the download (debootstrap-CODENAME.tgz), so that a new
# root fetches nothing again. Mounts are private to each run and go away
# with it. RELEASE_MIRROR names the Debian archive (default: the host's first
# Debian entry, else deb.debian.org).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

usage() {
    echo "usage: $0 other | this | mirror | available | setup ROOT | run ROOT COMMAND... | fresh ROOT CODENAME [--bind HOST=INNER]... COMMAND..." >&2
    exit 2
}

number_of() {
    case $1 in
        bookworm) echo 12 ;;
        trixie) echo 13 ;;
        *) echo "release: no Debian 12 or 13: $1" >&2; return 1 ;;
    esac
}

this() {
    release=$(. /etc/os-release && echo "${ID:-}:${VERSION_CODENAME:-}")
    case $release in
        debian:bookworm | debian:trixie) codename=${release#*:}; echo "$codename $(number_of "$codename")" ;;
        *) echo "release: the host is no Debian 12 or 13 (os-release says $release)" >&2; return 1 ;;
    esac
}

other() {
    case $(this) in
        bookworm*) echo "trixie 13" ;;
        trixie*) echo "bookworm 12" ;;
        *) return 1 ;;
    esac
}

# Why this host cannot make or enter the roots; nothing when it can.
unavailable() {
    this >/dev/null 2>&1 || { echo "the host is no Debian 12 or 13"; return; }
    [ "$(uname -m)" = x86_64 ] || { echo "the host is $(uname -m), not x86-64"; return; }
    [ "$(id -u)" -eq 0 ] || { echo "making and entering the roots needs root"; return; }
    unshare --mount --propagation unchanged true 2>/dev/null || { echo "this host allows no mount namespace"; return; }
    # Private mounts need / to be a mount point, which it is not in a plain chroot.
    unshare --mount --propagation private true 2>/dev/null ||
        { echo "mounts cannot be made private here: / is no mount point (a chroot?)"; return; }
}

# The host's Debian archive, so that the roots come from the same mirror.
mirror() {
    if [ -n "${RELEASE_MIRROR:-}" ]; then echo "$RELEASE_MIRROR"; return; fi
    found=$(sh "$source_dir/tools/arm/apt-sources.sh" 2>/dev/null |
        awk '$0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^https?:\/\//) { print $i; exit } }')
    echo "${found:-http://deb.debian.org/debian}"
}

# make_root DIR CODENAME TARGET: a minimal root of CODENAME in TARGET, with
# the release's archive, updates and security entries.
make_root() {
    dir=$1 codename=$2 target=$3
    number=$(number_of "$codename")
    sh "$source_dir/tools/ensure-packages.sh" debootstrap >&2
    archive=$(mirror)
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
    echo "release: making a Debian $number root in $target"
    rm -rf "$target"
    debootstrap --variant=minbase --unpack-tarball="$tarball" "$codename" "$target" \
        "$archive" >"$dir/debootstrap.log" 2>&1 || {
        tail -n 20 "$dir/debootstrap.log" >&2; echo "release: debootstrap failed" >&2; exit 1; }
    security=$(echo "$archive" | sed 's|/debian/*$|/debian-security|')
    cat >"$target/etc/apt/sources.list" <<EOF
deb $archive $codename main
deb $archive $codename-updates main
deb $security $codename-security main
EOF
}

setup() {
    dir=$1
    read -r codename number <<EOF
$(other)
EOF
    [ -n "$number" ] || exit 1
    chroot=$dir/root
    [ -f "$chroot/.ready" ] && [ "$(cat "$chroot/.ready")" = "$codename" ] && return 0
    make_root "$dir" "$codename" "$chroot"
    # A new user's machine has make before the README's first command.
    in_chroot "$dir" sh -c 'export DEBIAN_FRONTEND=noninteractive; apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends make >/dev/null' || {
        echo "release: cannot install make in the chroot" >&2; exit 1; }
    mkdir -p "$chroot/out"
    echo "$codename" >"$chroot/.ready"
}

# The command line of chroot(8) in a clean environment, in FOLDER.
enter() {  # enter ROOT FOLDER COMMAND...
    root=$1 folder=$2
    shift 2
    exec chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" JOBS="${JOBS:-}" \
        sh -c 'cd "$1" && shift && exec "$@"' sh "$folder" "$@"
}

# in_chroot ROOT COMMAND...: COMMAND in the working chroot, with /proc, /dev
# and the sources mounted in a mount namespace of its own.
in_chroot() {
    dir=$1
    shift
    chroot=$(cd "$dir/root" && pwd)
    cp /etc/resolv.conf "$chroot/etc/resolv.conf"
    mkdir -p "$chroot/src" "$chroot/out"
    RELEASE_ENTER=1 unshare --mount --propagation private sh "$0" _mounted "$chroot" "$source_dir" "$@"
}

mounted() {  # mounted CHROOT SOURCES COMMAND...: in the new namespace
    [ "${RELEASE_ENTER:-}" = 1 ] || usage
    chroot=$1 src=$2
    shift 2
    mount -t proc proc "$chroot/proc"
    mount --rbind /dev "$chroot/dev"
    mount -t sysfs sys "$chroot/sys"
    mount -t tmpfs -o mode=1777 tmp "$chroot/tmp"
    mount --bind "$src" "$chroot/src"
    mount -o remount,bind,ro "$chroot/src"
    enter "$chroot" /src "$@"
}

# fresh ROOT CODENAME [--bind HOST=INNER]... COMMAND...
fresh() {
    dir=$1 codename=$2
    shift 2
    pristine=$dir/fresh
    # Runs side by side make the root once, by turns.
    mkdir -p "$dir"
    exec 7>"$dir/fresh.lock"
    flock 7
    if ! [ -f "$pristine/.ready" ] || [ "$(cat "$pristine/.ready")" != "$codename" ]; then
        make_root "$dir" "$codename" "$pristine"
        echo "$codename" >"$pristine/.ready"
    fi
    cp /etc/resolv.conf "$pristine/etc/resolv.conf"
    exec 7>&-
    layer=$(mktemp -d)
    status=0
    RELEASE_ENTER=1 unshare --mount --propagation private sh "$0" _fresh "$(cd "$pristine" && pwd)" "$layer" "$@" ||
        status=$?
    rmdir "$layer"
    return $status
}

fresh_mounted() {  # fresh_mounted PRISTINE LAYER [--bind HOST=INNER]... COMMAND...
    [ "${RELEASE_ENTER:-}" = 1 ] || usage
    pristine=$1 layer=$2
    shift 2
    mount -t tmpfs -o mode=0755 layer "$layer"
    mkdir "$layer/upper" "$layer/work" "$layer/root"
    root=$layer/root
    mount -t overlay overlay -o "lowerdir=$pristine,upperdir=$layer/upper,workdir=$layer/work" "$root"
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    # A machine without a camera: the basic devices and ptys, nothing else.
    mount -t tmpfs -o mode=0755 dev "$root/dev"
    for node in null zero full random urandom tty; do
        touch "$root/dev/$node"
        mount --bind "/dev/$node" "$root/dev/$node"
    done
    mkdir "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    ln -s /proc/self/fd "$root/dev/fd"
    while [ "${1:-}" = --bind ]; do
        host=${2%%=*} inner=${2#*=}
        mkdir -p "$root$inner"
        mount --bind "$host" "$root$inner"
        mount -o remount,bind,ro "$root$inner"
        shift 2
    done
    enter "$root" /root "$@"
}

command=${1:-}
[ $# -eq 0 ] || shift
case $command in
    other) [ $# -eq 0 ] || usage; other ;;
    this) [ $# -eq 0 ] || usage; this ;;
    mirror) [ $# -eq 0 ] || usage; mirror ;;
    available) [ $# -eq 0 ] || usage; reason=$(unavailable); [ -z "$reason" ] || { echo "$reason"; exit 1; } ;;
    setup) [ $# -eq 1 ] || usage; mkdir -p "$1"; setup "$(cd "$1" && pwd)" ;;
    run)
        [ $# -ge 2 ] || usage
        dir=$(cd "$1" && pwd)
        shift
        [ -f "$dir/root/.ready" ] || { echo "release: no chroot in $dir (setup first)" >&2; exit 1; }
        in_chroot "$dir" "$@"
        ;;
    fresh)
        [ $# -ge 3 ] || usage
        mkdir -p "$1"
        dir=$(cd "$1" && pwd)
        shift
        fresh "$dir" "$@"
        ;;
    _mounted) mounted "$@" ;;
    _fresh) fresh_mounted "$@" ;;
    *) usage ;;
esac
