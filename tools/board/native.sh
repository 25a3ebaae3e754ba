#!/bin/sh
# The README's commands on an emulated board: a copy of the tree in a Debian
# armhf root (tools/board/root.sh), where make installs everything itself
# with the repo's own scripts, as on a new user's board.
#
#   tools/board/native.sh demo DIR CODENAME    a fresh copy of the tree in the
#                                              root's /root/circle-steer, then
#                                              make demo there
#   tools/board/native.sh check DIR CODENAME   make check in that copy
#
# Each says how long make took and what it installed. JOBS passes through.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

usage() {
    echo "usage: $0 demo|check DIR CODENAME" >&2
    exit 2
}

[ $# -eq 3 ] || usage
command=$1 dir=$2 codename=$3
root=$dir/$codename
tree=$root/root/circle-steer

# The packages installed in the root, and their size in kB.
installed() {
    awk '/^Package:/ { p = $2 } /^Status: install ok installed/ { n++; ok = 1 }
         /^Installed-Size:/ && ok { kb += $2 } /^$/ { ok = 0 }
         END { print n + 0, kb + 0 }' "$root/var/lib/dpkg/status"
}

# The sources as they are, tracked files only (no build trees), as a clone
# with the working tree's changes.
copy_tree() {
    rm -rf "$tree"
    mkdir -p "$tree"
    if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
        git -C "$source_dir" ls-files -z | (cd "$source_dir" && tar --null --ignore-failed-read -T - -cf -) |
            tar -xf - -C "$tree"
    else
        (cd "$source_dir" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$tree"
    fi
}

board_make() {  # board_make TARGET
    read -r before_n before_kb <<EOF
$(installed)
EOF
    start=$(date +%s)
    status=0
    sh "$here/root.sh" run "$dir" "$codename" sh -c 'cd circle-steer && exec make "$1"' sh "$1" || status=$?
    read -r after_n after_kb <<EOF
$(installed)
EOF
    echo "board $codename: make $1 took $(( $(date +%s) - start )) s and installed $(( after_n - before_n )) packages" \
        "($(( (after_kb - before_kb) / 1024 )) MB)"
    return $status
}

# One run at a time in a root: each starts with a fresh copy of the tree.
mkdir -p "$dir"
exec 9>"$dir/$codename.lock"
flock 9

case $command in
    demo)
        sh "$here/root.sh" setup "$dir" "$codename"
        copy_tree
        echo "board $codename: the tree in $tree, $(uname -m) host, armv7l root ($(installed | cut -d' ' -f1) packages)"
        board_make demo
        ;;
    check)
        [ -f "$tree/Makefile" ] || { echo "board: no tree in $tree (demo first)" >&2; exit 1; }
        board_make check
        ;;
    *) usage ;;
esac
