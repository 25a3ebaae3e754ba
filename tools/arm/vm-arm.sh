#!/bin/sh
# The real-driver suite (tests/vm) on the real target's architecture: the
# armhf program in a 32-bit ARM guest, qemu-system-arm's "virt" board with a
# Cortex-A15, Debian's armmp kernel, vivid, the test camera under uvcvideo
# on vhci_hcd and, for libcamera, on an xHCI controller (qemu-xhci) through
# usb-redir, and a PCI 16550 as /dev/ttyS0 (the console is the board's
# PL011, ttyAMA0).
#
#   tools/arm/vm-arm.sh ROOT [REFERENCE-WORK]
#   tools/arm/vm-arm.sh --packages      the host packages it installs here
#
# ROOT is the ARM build tree of arm.sh: the kernel comes from Debian's armhf
# archive through its private apt, the guest's libraries (and v4l2-ctl) from
# its sysroot, the program and the guest helpers from each build: the
# baseline and the board's (VM_ARM_VARIANTS, "base board", names them), each
# in a guest of its own, booted side by side.
# With REFERENCE-WORK, the work folder of the suite's run on the x86-64
# guest, every case's results must also be the same, byte for byte, as there.
# Exit status as the suite's: 0 passed, 1 failed, 77 skipped. Each run and
# each comparison leaves its row in the test summary: arm-guest-VARIANT,
# arm-guest-VARIANT-vs-x86, and for the package (below) arm-guest-package
# and arm-guest-package-vs-tree.
set -eu

[ $# -ge 1 ] || { echo "usage: $0 ROOT [REFERENCE-WORK]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
# Everything the suite needs on the host, installed before the guests.
packages="qemu-system-arm busybox-static kmod libjpeg-dev xz-utils zstd"
if [ "$1" = --packages ]; then
    ! sh "$here/arm.sh" available >/dev/null || echo "$packages"
    exit 0
fi
mkdir -p "$1"
root=$(cd "$1" && pwd)
suite=$source_dir/tests/vm/vm-suite.sh
summary=$source_dir/tools/test-summary.sh
variants=${VM_ARM_VARIANTS:-base board}

# The rows this run leaves; those it does not reach as skipped.
rows_left=""
for variant in $variants; do rows_left="$rows_left arm-guest-$variant arm-guest-$variant-vs-x86"; done
[ "${VM_ARM_DEB:-}" != 1 ] || rows_left="$rows_left arm-guest-package arm-guest-package-vs-tree"

# taken ROW: ROW has its result, no later skip may replace it.
taken() {
    rows_left=$(echo "$rows_left" | tr ' ' '\n' | grep -vx "$1" | tr '\n' ' ')
}

# left_out ROW REASON: ROW skipped, with its reason.
left_out() {
    taken "$1"
    sh "$summary" skip "$1" "$2"
}

# skip REASON: the rows not left yet are skipped, and so is this run.
skip() {
    echo "vm-arm: SKIPPED: $1"
    for row in $rows_left; do left_out "$row" "$1"; done
    exit 77
}

# record ROW COMMAND...: COMMAND's results as the row ROW.
record() {
    taken "$1"
    status=0
    sh "$summary" run "$@" || status=$?
    [ $status -ne 77 ] || skip "the real-driver suite skipped as $1"
    return $status
}

[ -f "$suite" ] || skip "the real-driver suite (tests/vm) is not in this tree"
[ "$(uname -m)" = x86_64 ] || skip "the host is $(uname -m), not x86-64"
reason=$(sh "$here/arm.sh" available) || skip "$reason"

# shellcheck disable=SC2086
sh "$summary" step arm-guest-packages sh "$source_dir/tools/ensure-packages.sh" $packages

for variant in $variants; do
    sh "$here/arm.sh" build "$root" "$variant" circle-steer vm-serial-base uvc-camera
done
busybox=$(sh "$here/busybox-fetch.sh" "$root")

# The armhf archive only through the private apt: the host's own apt, the
# one that installs packages, never sees it.
apt_config="$root/apt/apt.conf"
export VM_APT_GET="env APT_CONFIG=$apt_config apt-get"
export VM_APT_CACHE="env APT_CONFIG=$apt_config apt-cache"
export VM_ARCH=armhf
export VM_HOST_MACHINE=x86_64
export VM_PACKAGES="$packages"
export VM_KERNEL_META=linux-image-armmp
export VM_KERNEL_BOOT=vmlinuz
export VM_QEMU="qemu-system-arm -M virt,highmem=off -cpu cortex-a15 -accel tcg -m 512 -smp 1"
export VM_SERIAL="-serial file:@CONSOLE@ -chardev file,id=uart,path=@UART@ -device pci-serial,chardev=uart"
export VM_CONSOLE=ttyAMA0
# nanosleep, clock_nanosleep and its 64-bit time form on ARM EABI.
export VM_SLEEP_CALLS="162 265 407"
export VM_9P_DEVICE=virtio-9p-pci
export VM_MODULES="virtio_pci 9pnet_virtio 9p usbip-core vhci-hcd vivid uvcvideo xhci-pci"
# The board's PCIe host is in its device tree, whose node libcamera's UVC
# handler names the camera after (the x86 guest's ACPI does it there).
export VM_USB_REDIR="-device qemu-xhci,id=xhci -chardev socket,id=camera,path=@CAMERA@ -device usb-redir,chardev=camera,bus=xhci.0"
export VM_LIBROOT="$root/sysroot"
export VM_BUSYBOX="$busybox"
export VM_CACHE="$root/vm-cache"
reference=${2:-}
work_of() { if [ "$1" = base ]; then echo "$root/vm-work"; else echo "$root/vm-work-$1"; fi; }

# With VM_ARM_DEB=1, the armhf package too: installed by dpkg into a copy of
# the guest's root, it must give every case from /usr/bin/circle-steer the
# same results as the build tree's program.
if [ "${VM_ARM_DEB:-}" = 1 ]; then
    package=$(sh "$source_dir/tools/deb/deb.sh" "$root/base" "$root")
    sh "$source_dir/tools/deb/root-install.sh" "$root" "$package" "$root/deb-root"
fi

# The guests boot side by side, each in a work folder of its own; the output
# of each is shown when all have ended, then their results are compared.
pids="" guests=""
launch() {  # launch ROW COMMAND...
    taken "$1"
    sh "$summary" run "$@" >"$root/$1.out" 2>&1 &
    pids="$pids $!" guests="$guests $1"
}
for variant in $variants; do
    launch "arm-guest-$variant" env VM_PROGRAM="$root/$variant/app/circle-steer" \
        VM_HELPERS="$root/$variant/tests/vm" VM_UVC_CAMERA="$root/$variant/tools/uvc/uvc-camera" \
        VM_WORK="$(work_of "$variant")" bash "$suite" "$root/$variant"
done
if [ "${VM_ARM_DEB:-}" = 1 ]; then
    launch arm-guest-package env VM_LIBROOT="$root/deb-root" VM_HELPERS="$root/base/tests/vm" \
        VM_PROGRAM="$root/deb-root/usr/bin/circle-steer" VM_GUEST_PROGRAM=/usr/bin/circle-steer \
        VM_UVC_CAMERA="$root/base/tools/uvc/uvc-camera" \
        VM_WORK="$root/vm-work-deb" bash "$suite" "$root/base"
fi
status=0 skipped=""
# shellcheck disable=SC2086
set -- $guests
for pid in $pids; do
    guest_status=0
    wait "$pid" || guest_status=$?
    echo "vm-arm: $1"
    cat "$root/$1.out"
    case $guest_status in
        0) ;;
        77) skipped=$1 ;;
        *) status=1 ;;
    esac
    shift
done
[ -z "$skipped" ] || skip "the real-driver suite skipped as $skipped"

compare() {  # compare ROW REFERENCE WORK WHAT
    if [ -d "$2/job/out" ]; then
        echo "vm-arm: $1, against $4:"
        record "$1" sh "$here/vm-compare.sh" "$2" "$3" "$4" || status=1
    else
        left_out "$1" "no results of $4 to compare with"
    fi
}
for variant in $variants; do
    if [ -n "$reference" ]; then
        compare "arm-guest-$variant-vs-x86" "$reference" "$(work_of "$variant")" "the x86-64 guest"
    else
        left_out "arm-guest-$variant-vs-x86" "no x86-64 results to compare with"
    fi
done
[ "${VM_ARM_DEB:-}" != 1 ] ||
    compare arm-guest-package-vs-tree "$root/vm-work" "$root/vm-work-deb" "the build tree's program"
exit $status
