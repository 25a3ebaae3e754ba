#!/bin/sh
# Instructions a frame of a long run on the board: the board build of
# circle-steer on the rig under qemu-arm as a Cortex-A7 with the instruction
# counter (counter.sh), start-up left out. A handled frame of an -n run is
# the difference between runs of -n 11 and -n 1, divided by 10; a skipped
# frame the difference between -s 100 and -s 0 (both -n 1), divided by 100.
# Goals: at most 18.5 M a handled frame, at most 0.05 M a skipped one.
#
#   tools/arm/count-frames.sh ROOT SAMPLES
#
# ROOT is the ARM build tree (tools/arm/arm.sh); SAMPLES the rig's sample
# pictures of a host build (build/tools/rig/samples). The drive port is
# /dev/null: no terminal, so the port's set-up fails once at start-up, and
# every drive line is taken whole at once.
set -eu

[ $# -eq 2 ] || { echo "usage: $0 ROOT SAMPLES" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
root=$(cd "$1" && pwd)
samples=$(cd "$2" && pwd)
sh "$here/counter.sh" build "$root" >/dev/null
sh "$here/arm.sh" build "$root" board circle-steer rig_v4l2 >"$root/count-frames-build.log" 2>&1 ||
    { tail -n 30 "$root/count-frames-build.log" >&2; exit 1; }
program="$root/board/app/circle-steer"
rig="$root/board/tools/rig/librig_v4l2.so"
work="$root/count-frames"
rm -rf "$work"
mkdir -p "$work"

# count NAME PICTURE ARG...: one run's instructions into $work/NAME.count.
# (Shell functions share their caller's variables: these names are its own.)
count() {
    count_name=$1 count_picture=$2
    shift 2
    (cd "$work" && QEMU_SET_ENV="LD_PRELOAD=$rig" JSIMD_FORCENEON=1 RIG_IMAGE="$samples/$count_picture" \
        RIG_SERIAL_PATH=/dev/ttyS0 RIG_SERIAL_TARGET=/dev/null \
        sh "$here/counter.sh" count "$root" "$work/$count_name.count" -- "$program" -o x "$@" \
        >"$work/$count_name.out" 2>&1) ||
        { echo "count-frames: $count_name failed" >&2; cat "$work/$count_name.out" >&2; exit 1; }
}

for picture in ball-left no-ball; do
    for format in 0 1; do
        count "$picture-f$format-n1" "$picture.png" -f "$format" -n 1
        count "$picture-f$format-n11" "$picture.png" -f "$format" -n 11
    done
done
count skip0 no-ball.png -n 1 -s 0
count skip100 no-ball.png -n 1 -s 100

m() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.3f", (a - b) / n / 1e6 }'; }
c() { cat "$work/$1.count"; }
echo "Millions of instructions a frame, board build, Cortex-A7 (start-up left out):"
for picture in ball-left no-ball; do
    for format in 0 1; do
        printf '  handled, %-9s -f %s: %s   (goal <= 18.5)\n' "$picture" "$format" \
            "$(m "$(c "$picture-f$format-n11")" "$(c "$picture-f$format-n1")" 10)"
    done
done
printf '  skipped, no-ball   -f 0: %s   (goal <= 0.05)\n' "$(m "$(c skip100)" "$(c skip0)" 100)"
printf '  start-up and one frame, no-ball -f 0: %s\n' "$(m "$(c no-ball-f0-n1)" 0 1)"
