#!/bin/sh
# The armhf builds and their tests under emulation.
#
#   tools/arm/arm.sh build ROOT VARIANT [TARGET...]
#                                         configure and build one variant
#   tools/arm/arm.sh test ROOT VARIANT... build, then run its CTest suites;
#                                         exit 77 when this host cannot
#   tools/arm/arm.sh ctest BUILD [-L|-LE LABEL]
#                                         one variant's CTest suites under
#                                         qemu-arm (QEMU_CPU picks the processor)
#   tools/arm/arm.sh available            exit 0 when this host can do it,
#                                         else says why it never can
#   tools/arm/arm.sh host-tools           installs the cross compiler and
#                                         qemu-arm (build and test do first)
#   tools/arm/arm.sh packages             names them, where this host can
#
# ROOT is the ARM build tree (sysroot, download cache and one CMake build per
# variant). Variants: "base", Debian's armhf baseline (ARMv7-A, VFPv3-D16),
# "board", tuned for a Cortex-A7 (NEON, VFPv4) and emulated as one, and
# "time64", the baseline with 64-bit time_t and off_t as Debian 13's armhf
# compiler builds by default.
# Each CTest run of `test` leaves a row in the test summary: armhf-VARIANT,
# and armhf-base-no-neon for the baseline on a processor without NEON. The
# baseline and the board build run every suite. The two other runs take the
# part that can differ from the baseline's: without NEON the tests labelled
# "processor" (the conversions, the kernels picked at run time, OpenCV, the
# snapshot), and with 64-bit time the others, which meet the system's calls
# and structures (capture, the drive link, the command line, the rig).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
jobs=${JOBS:-$(nproc)}
summary="$source_dir/tools/test-summary.sh"

# cmake too: the builds of this script may run before the host's own build
# has installed it (make test runs them side by side).
host_packages="cmake g++-arm-linux-gnueabihf qemu-user-static"
# The libraries to build against, and for the ARM guest v4l2-ctl and
# libcamera's V4L2 compatibility layer with libcamerify, taken alone, since
# the other tools of its package bring Qt and SDL. No /bin/sh: qemu-arm
# looks up the tests' paths in the sysroot first, and an ARM shell there
# would stand in for the host's; the guest runs libcamerify with its busybox.
sysroot_packages="libc6-dev libstdc++-12-dev libopencv-core-dev libopencv-imgproc-dev
    libopencv-imgcodecs-dev libjpeg62-turbo-dev libpng-dev libgtest-dev libgmock-dev
    v4l-utils libcamera-v4l2 libcamera-tools:/usr/bin/libcamerify"

# Why this host cannot build and run armhf programs; empty when it can.
# Only what no install changes: a failed install fails (host_tools).
unavailable() {
    case "$(uname -m)" in
        x86_64) ;;
        *) echo "the host is $(uname -m), not x86-64"; return ;;
    esac
    if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
        echo "the host has no Debian package tools"; return
    fi
}

host_tools() {
    # shellcheck disable=SC2086
    sh "$source_dir/tools/ensure-packages.sh" $host_packages >&2
}

sysroot() {
    # shellcheck disable=SC2086
    sh "$here/sysroot.sh" "$1" $sysroot_packages
}

build() {
    root=$1 variant=$2
    shift 2
    case "$variant" in
        base|board|time64) ;;
        *) echo "arm: unknown variant $variant (base, board, time64)" >&2; exit 2 ;;
    esac
    # Suites that run side by side take turns at the sysroot and at each
    # build tree.
    mkdir -p "$root"
    exec 8>"$root/sysroot.lock"
    flock 8
    sysroot "$root"
    exec 8>"$root/$variant.lock"
    flock 8
    # The baseline keeps Debian's shared OpenCV, which an armhf package
    # depends on; the board links a static NEON build of the same source.
    opencv="" board=OFF time_bits=""
    case "$variant" in
        board) opencv=$(JOBS=$jobs sh "$here/opencv-board.sh" "$root") board=ON ;;
        # What Debian 13's compiler predefines, here on Debian 12's C library
        # (2.36), which has the 64-bit-time entry points.
        time64) time_bits="-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64" ;;
    esac
    cmake -S "$source_dir" -B "$root/$variant" \
        -DCMAKE_TOOLCHAIN_FILE="$here/armhf.cmake" \
        -DCIRCLE_STEER_ARM_SYSROOT="$root/sysroot" \
        ${time_bits:+"-DCMAKE_CXX_FLAGS=$time_bits"} \
        -DCIRCLE_STEER_ARM_BOARD=$board -DCIRCLE_STEER_OPENCV_STATIC="$opencv" ${ARM_CMAKE_FLAGS:-}
    cmake --build "$root/$variant" -j"$jobs" ${1:+--target "$@"}
    exec 8>&-
}

# The suites of one build under qemu-arm, but for what the emulator cannot
# do (qemu-user-limits): each of those is a skipped case, with its reason.
# Further arguments select by label (ctest's -L or -LE); a selection that
# finds no test is a failure, not a pass.
emulated_ctest() {
    build_dir=$1
    shift
    excluded=""
    while IFS='|' read -r regex why; do
        ctest --test-dir "$build_dir" -N -R "$regex" "$@" | sed -n 's/^ *Test *#[0-9]*: \(.*\)$/\1/p' |
            while read -r test; do echo "SKIPPED $test: not run under qemu-arm: $why"; done
        excluded="$excluded|$regex"
    done <<EOF
$(grep -v '^#' "$here/qemu-user-limits" | grep .)
EOF
    excluded=${excluded#|}
    ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j"$jobs" ${excluded:+-E "$excluded"} "$@"
}

command=${1:-}
case "$command" in
    available)
        reason=$(unavailable)
        [ -z "$reason" ] || { echo "$reason"; exit 1; }
        ;;
    host-tools)
        host_tools
        ;;
    packages)
        [ -n "$(unavailable)" ] || echo "$host_packages"
        ;;
    build)
        [ $# -ge 3 ] || { echo "usage: $0 build ROOT VARIANT [TARGET...]" >&2; exit 2; }
        reason=$(unavailable)
        [ -z "$reason" ] || { echo "arm: cannot build for armhf: $reason" >&2; exit 1; }
        host_tools
        shift
        build "$@"
        ;;
    test)
        [ $# -ge 3 ] || { echo "usage: $0 test ROOT VARIANT..." >&2; exit 2; }
        root=$2; shift 2
        reason=$(unavailable)
        if [ -n "$reason" ]; then
            echo "arm: SKIPPED, $reason"
            for variant in "$@"; do
                sh "$summary" skip "armhf-$variant" "$reason"
                [ "$variant" != base ] || sh "$summary" skip armhf-base-no-neon "$reason"
            done
            exit 77
        fi
        sh "$summary" step armhf-packages sh "$here/arm.sh" host-tools
        # Every build first, so that the real-driver suite, which needs
        # the builds only, can start beside these suites. A build that
        # fails is a row of its own.
        for variant in "$@"; do
            start=$(date +%s)
            sh "$summary" step "armhf-$variant-build" sh "$here/arm.sh" build "$root" "$variant"
            echo "== armhf $variant: built in $(( $(date +%s) - start )) s"
        done
        for variant in "$@"; do
            echo "== armhf $variant: CTest under qemu-arm"
            start=$(date +%s)
            labels=""
            [ "$variant" != time64 ] || labels="-LE processor"
            # shellcheck disable=SC2086
            sh "$summary" run "armhf-$variant" sh "$here/arm.sh" ctest "$root/$variant" $labels
            if [ "$variant" = base ]; then
                # qemu-arm's default processor has NEON; the base build must
                # run on Debian armhf's floor too, VFPv3-D16 without NEON.
                echo "== armhf base: CTest under qemu-arm on a Cortex-R5F (no NEON)"
                QEMU_CPU=cortex-r5f sh "$summary" run armhf-base-no-neon \
                    sh "$here/arm.sh" ctest "$root/$variant" -L processor
            fi
            echo "== armhf $variant: passed in $(( $(date +%s) - start )) s"
        done
        ;;
    ctest)
        [ $# -ge 2 ] || { echo "usage: $0 ctest BUILD [-L LABEL | -LE LABEL]" >&2; exit 2; }
        shift
        emulated_ctest "$@"
        ;;
    *)
        echo "usage: $0 available | host-tools | packages | build ROOT VARIANT [TARGET...] | test ROOT VARIANT... | ctest BUILD" >&2
        exit 2
        ;;
esac
