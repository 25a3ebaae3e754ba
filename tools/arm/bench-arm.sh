#!/bin/sh
# Speed on the board as executed instructions: every stage of the frame
# handler on one 640 x 480 frame, for the baseline and the board build, the
# formats RGB 5:6:5, YUYV and grey, a picture with a ball and one without
# (the other formats: their conversion and OpenCV's), under qemu-arm as a
# Cortex-A7 with the instruction counter (counter.sh), and every format's
# conversion beside libyuv's, built with NEON for the board
# (libyuv-board.sh), and OpenCV's. One frame's count is the difference
# between runs of 11 frames and of 1, divided by 10.
#
#   tools/arm/bench-arm.sh ROOT
#
# libjpeg-turbo picks its NEON code from /proc/cpuinfo, which qemu-arm shows
# from the x86-64 host: JSIMD_FORCENEON=1 makes it choose as on the board.
set -eu

[ $# -eq 1 ] || { echo "usage: $0 ROOT" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
root=$(cd "$1" && pwd)
jobs=${JOBS:-$(nproc)}
builds="base board"
formats="yuyv rgb565 grey"
# The other formats: their conversion and OpenCV's, on the first picture.
more_formats="rgb24 bgr24 uyvy nv12 yu12"
pictures="ball no-ball"
stages="convert opencv-convert resize grey circles marks snapshot process"

# A host whose qemu-arm cannot count says why in one line, and nothing runs.
sh "$here/counter.sh" build "$root" >/dev/null
sh "$here/counter.sh" test "$root" | tail -n 1
for build in $builds; do
    sh "$here/arm.sh" build "$root" "$build" stage-run circle-steer >"$root/bench-$build.log" 2>&1 ||
        { tail -n 30 "$root/bench-$build.log" >&2; exit 1; }
done
libyuv_run=$(JOBS=$jobs sh "$here/libyuv-board.sh" "$root" 2>"$root/bench-libyuv.log") ||
    { tail -n 30 "$root/bench-libyuv.log" >&2; exit 1; }

work="$root/bench"
rm -rf "$work"
mkdir -p "$work"
for build in $builds; do
    for format in $formats; do
        for picture in $pictures; do
            for stage in $stages; do
                for times in 1 11; do
                    echo "$build $format $picture $stage $times"
                done
            done
        done
    done
    for format in $more_formats; do
        for stage in convert opencv-convert; do
            for times in 1 11; do
                echo "$build $format ${pictures%% *} $stage $times"
            done
        done
    done
done > "$work/runs"
for format in $formats $more_formats; do
    for times in 1 11; do
        echo "libyuv $format ${pictures%% *} convert $times"
    done
done >> "$work/runs"
echo "bench-arm: $(wc -l < "$work/runs") counted runs, $jobs at a time"

# One run: its own folder for the snapshot, the count in a file of its name.
export here root work libyuv_run
xargs -P "$jobs" -L 1 sh -c '
    name="$0-$1-$2-$3-$4"
    mkdir -p "$work/$name.dir"
    cd "$work/$name.dir"
    if [ "$0" = libyuv ]; then set -- "$libyuv_run" "$1" "$4"; else set -- "$root/$0/tools/stage/stage-run" "$3" "$1" "$2" "$4"; fi
    JSIMD_FORCENEON=1 sh "$here/counter.sh" count "$root" "$work/$name.count" -- "$@" ||
        { echo "bench-arm: $name failed" >&2; exit 255; }
' < "$work/runs"
for build in $builds; do
    sh "$here/counter.sh" count "$root" "$work/$build-start-up.count" -- "$root/$build/app/circle-steer" -h \
        >/dev/null
done

# The table: millions of instructions a frame, then the ratios.
for f in "$work"/*.count; do
    printf '%s %s\n' "$(basename "$f" .count)" "$(cat "$f")"
done | awk -v builds="$builds" -v formats="$formats" -v more="$more_formats" -v pictures="$pictures" -v stages="$stages" '
    { count[$1] = $2 }
    function frame(b, f, p, s) { return (count[b "-" f "-" p "-" s "-11"] - count[b "-" f "-" p "-" s "-1"]) / 10 }
    function m(v) { return sprintf("%9.2f", v / 1e6) }
    END {
        nb = split(builds, B, " "); nf = split(formats, F, " "); np = split(pictures, P, " ")
        ns = split(stages, S, " ")
        pixels = 640 * 480
        for (p = 1; p <= np; p++) {
            printf "\nMillions of instructions for one 640 x 480 frame, picture \"%s\" (qemu-arm -cpu cortex-a7):\n", P[p]
            printf "%-16s", "stage"
            for (b = 1; b <= nb; b++) for (f = 1; f <= nf; f++) printf " %9s", B[b]
            printf "\n%-16s", ""
            for (b = 1; b <= nb; b++) for (f = 1; f <= nf; f++) printf " %9s", F[f]
            printf "\n"
            for (s = 1; s <= ns; s++) {
                printf "%-16s", S[s]
                for (b = 1; b <= nb; b++) for (f = 1; f <= nf; f++) printf " %s", m(frame(B[b], F[f], P[p], S[s]))
                printf "\n"
            }
        }
        printf "%-16s", "start-up (-h)"
        for (b = 1; b <= nb; b++) for (f = 1; f <= nf; f++) printf " %s", m(count[B[b] "-start-up"])
        printf "\n\nRatios (picture \"%s\"):\n", P[1]
        for (b = 1; b <= nb; b++)
            for (f = 1; f <= nf; f++) {
                mine = frame(B[b], F[f], P[1], "convert"); theirs = frame(B[b], F[f], P[1], "opencv-convert")
                printf "  %-6s %-6s conversion: %6.2f a pixel, OpenCV'"'"'s cvtColor %6.2f a pixel, ratio %5.2f\n",
                       B[b], F[f], mine / pixels, theirs / pixels, (theirs > 0 ? mine / theirs : 0)
            }
        for (s = 1; s <= ns; s++) {
            base = frame(B[1], F[1], P[1], S[s]); board = frame(B[2], F[1], P[1], S[s])
            printf "  %-16s %s / %s (%s): %5.2f\n", S[s], B[2], B[1], F[1], (base > 0 ? board / base : 0)
        }
        base = count[B[1] "-start-up"]; board = count[B[2] "-start-up"]
        printf "  %-16s %s / %s: %5.2f\n", "start-up", B[2], B[1], (base > 0 ? board / base : 0)
        printf "\nGoals (board build, picture \"%s\"):\n", P[1]
        printf "  whole YUYV frame     %6.2f M   goal <= 15 M\n", frame("board", "yuyv", P[1], "process") / 1e6
        printf "  RGB565, baseline     %6.2f     goal <= 1 a pixel\n", frame("base", "rgb565", P[1], "convert") / pixels
        printf "  start-up             %6.2f M   goal <= 3 M\n", count["board-start-up"] / 1e6
        printf "\nThe conversions beside the peers (picture \"%s\"), instructions a pixel:\n", P[1]
        printf "  libyuv with NEON for the board (libyuv-board.sh); OpenCV'"'"'s cvtColor, board build\n"
        printf "  %-7s %7s %7s %7s %7s %7s %7s   %s\n", "format", "board", "libyuv", "OpenCV", "/libyuv", "/OpenCV", "goal", ""
        nall = split(formats " " more, A, " ")
        split("3.88 0.81 0.63 0.38 0.63 3.88 3.42 3.43", G, " ")
        split("yuyv rgb565 grey rgb24 bgr24 uyvy nv12 yu12", GN, " ")
        for (g = 1; g <= 8; g++) goal[GN[g]] = G[g]
        for (f = 1; f <= nall; f++) {
            mine = frame("board", A[f], P[1], "convert") / pixels
            peer = frame("libyuv", A[f], P[1], "convert") / pixels
            theirs = frame("board", A[f], P[1], "opencv-convert") / pixels
            printf "  %-7s %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f   %s\n", A[f], mine, peer, theirs,
                   (peer > 0 ? mine / peer : 0), (theirs > 0 ? mine / theirs : 0), goal[A[f]],
                   (int(mine * 100 + 0.5) <= goal[A[f]] * 100 + 0.01 && mine <= peer ? "met" : "MISSED")
        }
        printf "\nThe other formats, baseline build (picture \"%s\"), instructions a pixel of the conversion:\n", P[1]
        nm = split(more, M, " ")
        for (f = 1; f <= nm; f++) {
            mine = frame("base", M[f], P[1], "convert") / pixels
            theirs = frame("base", M[f], P[1], "opencv-convert") / pixels
            printf "  base   %-6s %6.2f   OpenCV'"'"'s cvtColor %6.2f\n", M[f], mine, theirs
        }
    }'
