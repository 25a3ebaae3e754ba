#!/bin/sh
# Debian armhf roots run under qemu-user on an x86-64 host, as a board: every
# armhf program in them, and every one they start, runs through a binfmt_misc
# handler of their own, so `uname -m` says armv7l and nothing on the host
# changes (the handler lives in a user namespace's own binfmt_misc).
#
#   tools/board/root.sh available              exits 0 when this host can make
#                                              and enter the roots, else says why
#   tools/board/root.sh setup DIR CODENAME     makes DIR/CODENAME, a minimal
#                                              armhf root with make only
#   tools/board/root.sh run DIR CODENAME CMD...
#       runs CMD as root in it, in /root, with a clean environment (JOBS kept)
#
# DIR keeps the download (debootstrap-armhf-CODENAME.tgz) too, so that a new
# root fetches nothing again. Mounts and the handler are private to each run
# and go away with it. RELEASE_MIRROR names the Debian archive, as for
# tools/release/chroot.sh.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

usage() {
    echo "usage: $0 available | setup DIR CODENAME | run DIR CODENAME COMMAND..." >&2
    exit 2
}

# The ELF header of a 32-bit little-endian ARM executable or shared object,
# and the bits of it that tell one: Debian's own qemu-arm registration.
arm_magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
arm_mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# Why this host cannot make or enter the roots; nothing when it can.
unavailable() {
    [ "$(uname -m)" = x86_64 ] || { echo "the host is $(uname -m), not x86-64"; return; }
    sh "$source_dir/tools/release/chroot.sh" this >/dev/null 2>&1 || { echo "the host is no Debian 12 or 13"; return; }
    [ "$(id -u)" -eq 0 ] || { echo "making and entering the roots needs root"; return; }
    unshare --user --map-root-user --mount sh -c 'mount -t binfmt_misc none /proc/sys/fs/binfmt_misc' 2>/dev/null ||
        { echo "this kernel has no binfmt_misc of a user namespace's own (Linux 6.7 and later)"; return; }
    sh "$source_dir/tools/ensure-packages.sh" qemu-user-static debootstrap >&2 ||
        { echo "qemu-user-static and debootstrap cannot be installed"; return; }
}

# The host's Debian archive, as the other release's roots take it.
mirror() { sh "$source_dir/tools/release/chroot.sh" mirror; }

# enter ROOT COMMAND...: COMMAND in ROOT, in a user, mount and PID namespace
# of its own with the handler registered there. Every user and group of the
# root keeps its own id in the namespace (apt drops to _apt, dpkg gives files
# to their owners): its map is written from here, the namespace's parent,
# before the command goes on.
enter() {
    root=$(cd "$1" && pwd)
    shift
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    gate=$(mktemp -d)
    mkfifo "$gate/mapped"
    # In the background, but with this standard input, not /dev/null.
    exec 3<&0
    BOARD_ENTER=1 unshare --user --mount --pid --fork --propagation private \
        sh "$0" _inside "$gate/mapped" "$root" "$(command -v qemu-arm-static)" "$@" <&3 3<&- &
    inner=$!
    status=0
    # Until unshare has made the namespace, the process is still in this one.
    own=$(readlink /proc/self/ns/user)
    while [ "$(readlink "/proc/$inner/ns/user" 2>/dev/null || echo gone)" = "$own" ]; do sleep 0.01; done
    if echo '0 0 65536' >"/proc/$inner/uid_map" && echo '0 0 65536' >"/proc/$inner/gid_map"; then
        echo mapped >"$gate/mapped"
    else
        echo "board: cannot map the root's users into its namespace" >&2
        kill "$inner"
    fi
    wait "$inner" || status=$?
    rm -rf "$gate"
    return $status
}

inside() {  # inside GATE ROOT EMULATOR COMMAND...: in the new namespaces
    [ "${BOARD_ENTER:-}" = 1 ] || usage
    gate=$1
    shift
    read -r _ <"$gate"
    # Started before the map, this shell has no capability in the namespace:
    # the next one has them all.
    exec sh "$0" _mapped "$@"
}

mapped() {  # mapped ROOT EMULATOR COMMAND...
    [ "${BOARD_ENTER:-}" = 1 ] || usage
    root=$1 emulator=$2
    shift 2
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    # F: the emulator is opened now, from the host, so the root needs no copy.
    # P: programs keep their argv[0]. No O: the kernel would open each
    # program on the lowest free descriptor for the emulator, which a program
    # started with its standard input closed then finds there.
    printf ':board-arm:M::%s:%s:%s:PF\n' "$arm_magic" "$arm_mask" "$emulator" \
        >/proc/sys/fs/binfmt_misc/register
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    exec chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" ${JOBS:+JOBS="$JOBS"} \
        sh -c 'cd /root && exec "$@"' sh "$@"
}

setup() {
    dir=$1 codename=$2
    root=$dir/$codename
    [ -f "$root/.ready" ] && return 0
    reason=$(unavailable)
    [ -z "$reason" ] || { echo "board: cannot make an armhf root: $reason" >&2; exit 1; }
    archive=$(mirror)
    tarball=$dir/debootstrap-armhf-$codename.tgz
    if [ ! -f "$tarball" ]; then
        echo "board: downloading Debian's armhf $codename from $archive"
        rm -rf "$dir/download"
        debootstrap --arch=armhf --variant=minbase --make-tarball="$tarball.new" "$codename" "$dir/download" \
            "$archive" >"$dir/debootstrap.log" 2>&1 || {
            tail -n 20 "$dir/debootstrap.log" >&2; echo "board: debootstrap failed" >&2; exit 1; }
        mv "$tarball.new" "$tarball"
        rm -rf "$dir/download"
    fi
    echo "board: making an armhf $codename root in $root"
    rm -rf "$root"
    debootstrap --arch=armhf --variant=minbase --foreign --unpack-tarball="$(cd "$dir" && pwd)/${tarball##*/}" \
        "$codename" "$root" "$archive" >"$dir/debootstrap.log" 2>&1 || {
        tail -n 20 "$dir/debootstrap.log" >&2; echo "board: debootstrap failed" >&2; exit 1; }
    # The second stage runs the root's own armhf programs. The namespace
    # allows no mknod: as in a container, it takes the host's /dev as it is.
    enter "$root" env container=lxc /debootstrap/debootstrap --second-stage >>"$dir/debootstrap.log" 2>&1 || {
        tail -n 20 "$dir/debootstrap.log" >&2; echo "board: debootstrap's second stage failed" >&2; exit 1; }
    security=$(echo "$archive" | sed 's|/debian/*$|/debian-security|')
    cat >"$root/etc/apt/sources.list" <<EOF
deb $archive $codename main
deb $archive $codename-updates main
deb $security $codename-security main
EOF
    # A new user's board has make before the README's first command.
    enter "$root" sh -c 'export DEBIAN_FRONTEND=noninteractive; apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends make >/dev/null' || {
        echo "board: cannot install make in the root" >&2; exit 1; }
    echo "$codename" >"$root/.ready"
}

command=${1:-}
[ $# -eq 0 ] || shift
case $command in
    available) [ $# -eq 0 ] || usage; reason=$(unavailable); [ -z "$reason" ] || { echo "$reason"; exit 1; } ;;
    setup) [ $# -eq 2 ] || usage; mkdir -p "$1"; setup "$(cd "$1" && pwd)" "$2" ;;
    run)
        [ $# -ge 3 ] || usage
        dir=$1 codename=$2
        shift 2
        [ -f "$dir/$codename/.ready" ] || { echo "board: no root in $dir/$codename (setup first)" >&2; exit 1; }
        enter "$dir/$codename" "$@"
        ;;
    _inside) inside "$@" ;;
    _mapped) mapped "$@" ;;
    *) usage ;;
esac
