#!/bin/sh
# The executed-instruction counter: insn-count.c, a TCG plugin for Debian's
# dynamic qemu-arm, built against the qemu-plugin.h of the installed qemu's
# own Debian source package.
#
# Exit status 77: this host can never build the counter (not the armhf
# builds' host, or a qemu-arm without plugins, as Debian 13's static one);
# a failed install or download fails.
#
#   tools/arm/counter.sh packages     the host packages it installs here
#   tools/arm/counter.sh build ROOT   builds ROOT/counter/insn-count.so, prints its path
#   tools/arm/counter.sh test ROOT    builds it, then checks it on loops of known length
#   tools/arm/counter.sh count ROOT OUT [PLUGIN-OPTION...] -- PROGRAM [ARG...]
#                                     runs an armhf program of the sysroot
#                                     under the counter, the count into OUT
#
# ROOT is the ARM build tree (tools/arm/arm.sh): its private apt fetches the
# source package, which stays in ROOT/src/qemu; only the header is unpacked.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
cpu=${CIRCLE_STEER_COUNTER_CPU:-cortex-a7}

# qemu-user holds the dynamic qemu-arm, which takes -plugin; the static one
# of qemu-user-static does not.
host_packages="qemu-user gcc g++-arm-linux-gnueabihf"

counter_build() {
    mkdir -p "$1"; root=$(cd "$1" && pwd)
    # The host of the armhf builds, whose cross compiler builds the loops.
    if ! reason=$(sh "$here/arm.sh" available); then
        echo "counter: SKIPPED: $reason" >&2; exit 77
    fi
    sh "$source_dir/tools/ensure-packages.sh" $host_packages >&2
    # The plugin interface must be the one of the qemu-arm that loads it.
    version=$(dpkg-query -W -f='${source:Version}' qemu-user)
    # From Debian 13 on, qemu-user is a static build, and a static qemu
    # loads no plugins: the figures come from Debian 12 (tools/arm/README.md).
    if ! qemu-arm -h 2>&1 | grep -q '^-plugin'; then
        echo "counter: cannot count instructions: Debian's qemu-arm $version takes no -plugin (a static build);" \
             "run make bench-arm on Debian 12, whose qemu-user loads plugins" >&2
        exit 77
    fi
    dir="$root/counter"
    header_dir="$dir/qemu-${version#*:}"
    mkdir -p "$dir"
    if [ ! -f "$header_dir/qemu-plugin.h" ]; then
        dsc=$(sh "$here/apt-source.sh" "$root" qemu "$version" "$root/src/qemu") || {
            echo "counter: no source package of qemu $version" >&2; exit 1; }
        upstream=${version#*:}; upstream=${upstream%-*}
        tarball=$(dirname "$dsc")/qemu_$upstream.orig.tar.xz
        mkdir -p "$header_dir.tmp"
        tar -xJf "$tarball" -C "$header_dir.tmp" --wildcards --strip-components=3 '*/include/qemu/qemu-plugin.h'
        rm -rf "$header_dir"
        mv "$header_dir.tmp" "$header_dir"
    fi
    # Newer headers (QEMU 10, Debian 13) include glib's.
    glib=""
    if grep -q '<glib.h>' "$header_dir/qemu-plugin.h"; then
        sh "$source_dir/tools/ensure-packages.sh" libglib2.0-dev pkg-config >&2
        glib=$(pkg-config --cflags glib-2.0)
    fi
    so="$dir/insn-count.so"
    if [ ! -f "$so" ] || [ "$here/insn-count.c" -nt "$so" ] || [ "$header_dir/qemu-plugin.h" -nt "$so" ] ||
       [ "$(cat "$dir/insn-count.version" 2>/dev/null)" != "$version" ]; then
        # shellcheck disable=SC2086
        cc -std=c11 -O2 -Wall -Wextra -Werror -fPIC -shared -I"$header_dir" $glib \
            -o "$so.tmp" "$here/insn-count.c"
        mv "$so.tmp" "$so"
        echo "$version" > "$dir/insn-count.version"
    fi
    echo "$so"
}

# count ROOT OUT OPTION... -- PROGRAM ARG...: the sysroot's loader and
# libraries serve dynamic programs.
counter_run() {
    mkdir -p "$1"; root=$(cd "$1" && pwd); out=$2
    shift 2
    options=""
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do options="$options,$1"; shift; done
    [ $# -gt 1 ] || { echo "counter: count needs -- PROGRAM" >&2; exit 2; }
    shift
    so=$(counter_build "$root")
    qemu-arm -cpu "$cpu" -L "$root/sysroot" -plugin "$so,out=$out$options" "$@"
}

# Expected counts, from the instructions of tests/arm/insn_count_loops.S.
counter_test() {
    mkdir -p "$1"; root=$(cd "$1" && pwd)
    so=$(counter_build "$root")
    work="$root/counter/test"
    rm -rf "$work"
    mkdir -p "$work"
    passed=0 failed=0
    for entry in arm thumb; do
        for loops in "1 1" "1000 1" "1 1000" "123456 54321"; do
            set -- $loops
            arm_loops=$1 thumb_loops=$2
            program="$work/loops-$entry-$arm_loops-$thumb_loops"
            define=""
            [ "$entry" = thumb ] && define=-DTHUMB_START
            arm-linux-gnueabihf-gcc -nostdlib -static $define -DARM_LOOPS="$arm_loops" \
                -DTHUMB_LOOPS="$thumb_loops" -o "$program" "$source_dir/tests/arm/insn_count_loops.S"
            for case in "all:$(( 3 * arm_loops + 3 * thumb_loops + 11 ))" \
                        "arm_loop:$(( 3 * arm_loops + 1 ))" \
                        "thumb_loop:$(( 3 * thumb_loops + 1 ))"; do
                symbol=${case%%:*} expected=${case#*:}
                option=""
                [ "$symbol" = all ] || option=",sym=$symbol"
                qemu-arm -cpu "$cpu" -plugin "$so,out=$program.count$option" "$program"
                got=$(cat "$program.count")
                if [ "$got" = "$expected" ]; then
                    echo "counter: ok   $entry entry, loops $arm_loops/$thumb_loops, $symbol: $got"
                    passed=$((passed + 1))
                else
                    echo "counter: FAIL $entry entry, loops $arm_loops/$thumb_loops, $symbol: $got, expected $expected"
                    failed=$((failed + 1))
                fi
            done
        done
    done
    echo "$passed passed, $failed failed"
    [ $failed -eq 0 ] || { echo "counter: the instruction counts are wrong" >&2; exit 1; }
    echo "counter: exact on every loop ($so)"
}

command=${1:-}
case "$command" in
    packages) ! sh "$here/arm.sh" available >/dev/null || echo "$host_packages" ;;
    build) [ $# -eq 2 ] || { echo "usage: $0 build ROOT" >&2; exit 2; }; counter_build "$2" ;;
    test) [ $# -eq 2 ] || { echo "usage: $0 test ROOT" >&2; exit 2; }; counter_test "$2" ;;
    count) [ $# -ge 5 ] || { echo "usage: $0 count ROOT OUT [OPTION...] -- PROGRAM [ARG...]" >&2; exit 2; }
           shift; counter_run "$@" ;;
    *) echo "usage: $0 packages | build ROOT | test ROOT | count ROOT OUT [OPTION...] -- PROGRAM [ARG...]" >&2; exit 2 ;;
esac
