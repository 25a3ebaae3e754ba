#!/bin/bash
# The real-driver suite: the program against the Linux kernel's vivid driver
# and an emulated 16550 UART, in a QEMU guest booted from Debian's own kernel.
#
#   tests/vm/vm-suite.sh [BUILD]        (make test-vm)
#   tests/vm/vm-suite.sh --packages     the host packages it installs here
#                                       (none where it never runs)
#
# BUILD is the CMake build folder holding the program and the guest helpers
# (default ./build). The cases are in tests/vm/cases. Prints one line per case
# and "N passed, M failed"; exits 0 when all pass, 1 when one fails, and 77
# (skipped) when this host cannot run the guest.
#
# Everything about the guest comes from these variables, so that a guest of
# another architecture only sets them (defaults: an amd64 guest):
#   VM_HOST_MACHINE  host `uname -m` this guest needs        x86_64
#   VM_ARCH          Debian architecture of the guest         amd64
#   VM_APT_GET, VM_APT_CACHE  apt commands that know VM_ARCH  apt-get, apt-cache
#   VM_PACKAGES      host packages the suite needs           qemu-system-x86 ...
#   VM_KERNEL_META   Debian package that names the kernel    linux-image-amd64
#   VM_KERNEL_BOOT   boot the kernel as vmlinux or vmlinuz   vmlinux
#   VM_QEMU          QEMU command up to the kernel options   qemu-system-x86_64 -accel tcg ...
#   VM_SERIAL        QEMU options that put the UART into file @UART@ and the
#                    console into file @CONSOLE@
#   VM_CONSOLE       the guest's console device              ttyS1
#   VM_UART          the guest's drive-link UART             the build's CIRCLE_STEER_SERIAL_PORT
#   VM_BAUD          the speed the program sets on it        the build's CIRCLE_STEER_BAUD, without B
#   VM_UART_BASE     the base clock that makes VM_BAUD       921600
#   VM_SLOW_BAUD     the speed that the UART keeps at its
#                    boot base, which cannot make VM_BAUD    9600
#   VM_SLEEP_CALLS   the guest's system call numbers of a
#                    sleep (nanosleep, clock_nanosleep, ...)  35 230
#   VM_9P_DEVICE     QEMU device of a 9p share               virtio-9p-pci
#   VM_MODULES       modules the guest loads; vivid,         virtio_pci 9pnet_virtio 9p usbip-core
#                    uvcvideo and xhci are loaded by the job  vhci-hcd vivid uvcvideo xhci-pci
#   VM_USB_REDIR     QEMU options of an xHCI controller with  -device qemu-xhci,id=xhci -chardev
#                    the host's test camera on it through     socket,id=camera,path=@CAMERA@
#                    usb-redir; empty: the uvc-xhci settings  -device usb-redir,chardev=camera,bus=xhci.0
#                    are skipped                              (amd64 guests; others set it)
#   VM_PROGRAM       the program binary for the guest        BUILD/app/circle-steer
#   VM_GUEST_PROGRAM where the guest runs it from: the job's
#                    copy, or a program installed in VM_LIBROOT  /job/bin/circle-steer
#   VM_HELPERS       folder of the guest helpers             BUILD/tests/vm
#   VM_UVC_CAMERA    the test camera for vhci_hcd            BUILD/tools/uvc/uvc-camera
#   VM_LIBROOT       root of the guest's libraries           /
#   VM_BUSYBOX       a static busybox for the guest          /bin/busybox
#   VM_CACHE         fetched kernels (kept between runs)     BUILD/vm-cache
#   VM_WORK          this run's files                        BUILD/vm-work
#   VM_BOOT_TIMEOUT  seconds one boot may take               1200
set -u

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
packages_only=
[ "${1:-}" != --packages ] || { packages_only=1; shift; }
build=$(cd "${1:-$top/build}" 2>/dev/null && pwd) || [ -n "$packages_only" ] ||
    { echo "vm: no build folder ${1:-$top/build}" >&2; exit 1; }

VM_HOST_MACHINE=${VM_HOST_MACHINE:-x86_64}
VM_ARCH=${VM_ARCH:-amd64}
VM_APT_GET=${VM_APT_GET:-apt-get}
VM_APT_CACHE=${VM_APT_CACHE:-apt-cache}
VM_PACKAGES=${VM_PACKAGES:-qemu-system-x86 busybox-static kmod v4l-utils libjpeg-dev xz-utils zstd}
VM_KERNEL_META=${VM_KERNEL_META:-linux-image-amd64}
VM_KERNEL_BOOT=${VM_KERNEL_BOOT:-vmlinux}
VM_QEMU=${VM_QEMU:-qemu-system-x86_64 -accel tcg -m 512 -smp 1}
VM_SERIAL=${VM_SERIAL:--serial file:@UART@ -serial file:@CONSOLE@}
VM_CONSOLE=${VM_CONSOLE:-ttyS1}
# The port and speed are the ones the program was built with.
built() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
VM_UART=${VM_UART:-$(built CIRCLE_STEER_SERIAL_PORT)}
VM_BAUD=${VM_BAUD:-$(built CIRCLE_STEER_BAUD)}
VM_BAUD=${VM_BAUD#B}
VM_UART_BASE=${VM_UART_BASE:-921600}
VM_SLOW_BAUD=${VM_SLOW_BAUD:-9600}
VM_SLEEP_CALLS=${VM_SLEEP_CALLS:-35 230}
VM_9P_DEVICE=${VM_9P_DEVICE:-virtio-9p-pci}
VM_MODULES=${VM_MODULES:-virtio_pci 9pnet_virtio 9p usbip-core vhci-hcd vivid uvcvideo xhci-pci}
# The x86 machine's firmware (ACPI) describes its PCI slots, the xHCI
# controller's too: libcamera names a USB camera after that description.
usb_redir_default=
[ "$VM_ARCH" = amd64 ] &&
    usb_redir_default="-device qemu-xhci,id=xhci -chardev socket,id=camera,path=@CAMERA@ -device usb-redir,chardev=camera,bus=xhci.0"
VM_USB_REDIR=${VM_USB_REDIR-$usb_redir_default}
VM_PROGRAM=${VM_PROGRAM:-$build/app/circle-steer}
VM_GUEST_PROGRAM=${VM_GUEST_PROGRAM:-/job/bin/circle-steer}
VM_HELPERS=${VM_HELPERS:-$build/tests/vm}
VM_UVC_CAMERA=${VM_UVC_CAMERA:-$build/tools/uvc/uvc-camera}
VM_LIBROOT=${VM_LIBROOT:-/}
VM_BUSYBOX=${VM_BUSYBOX:-/bin/busybox}
VM_CACHE=${VM_CACHE:-$build/vm-cache}
VM_WORK=${VM_WORK:-$build/vm-work}
# Generous: in make test the guest shares the processors with the other
# suites, and a small machine slows it several times over.
VM_BOOT_TIMEOUT=${VM_BOOT_TIMEOUT:-1200}
# The camera on the xHCI controller and libcamera's layer, where it has one.
redir_packages="libusbredirparser-dev libcamera-v4l2 libcamera-tools"

if [ -n "$packages_only" ]; then
    [ "$(uname -m)" != "$VM_HOST_MACHINE" ] || echo "$VM_PACKAGES${VM_USB_REDIR:+ $redir_packages}"
    exit 0
fi

skip() { echo "vm: SKIPPED: $*"; exit 77; }
fail() { echo "vm: $*" >&2; exit 1; }
note() { echo "vm: $*"; }

[ -n "$VM_UART" ] && [ -n "$VM_BAUD" ] ||
    fail "no serial port and speed in $build/CMakeCache.txt (configure the build first)"

# --- The host ---------------------------------------------------------------

[ "$(uname -m)" = "$VM_HOST_MACHINE" ] ||
    skip "this guest needs a $VM_HOST_MACHINE host, this one is $(uname -m)"
# shellcheck disable=SC2086
# A failed install fails, its last line apt's.
sh "$top/tools/ensure-packages.sh" $VM_PACKAGES || exit 1
qemu=${VM_QEMU%% *}
command -v "$qemu" >/dev/null || fail "$qemu is missing, though its packages ($VM_PACKAGES) are installed"
[ -x "$VM_PROGRAM" ] || fail "no program at $VM_PROGRAM (build it first)"
[ -x "$VM_HELPERS/vm-serial-base" ] || fail "no guest helper in $VM_HELPERS (build it first)"
[ -x "$VM_UVC_CAMERA" ] || fail "no test camera at $VM_UVC_CAMERA (build it first)"

mkdir -p "$VM_CACHE"
# Suites that share the cache take turns at filling it.
exec 9>"$VM_CACHE/.lock"
flock 9
checker=$VM_CACHE/vm-host-check
if [ ! -x "$checker" ] || [ "$here/host_check.cpp" -nt "$checker" ]; then
    g++ -std=c++17 -O2 -Wall -Wextra -o "$checker" "$here/host_check.cpp" -ljpeg ||
        fail "cannot build the host checker"
fi

# --- The kernel: Debian's package, fetched once into the cache --------------

# The package that the meta package depends on, e.g. linux-image-6.1.0-59-amd64.
# Packages of another architecture than the host's go by NAME:ARCH.
arch_suffix=
[ "$VM_ARCH" = "$(dpkg --print-architecture)" ] || arch_suffix=:$VM_ARCH
flavour=${VM_KERNEL_META##*-}
# shellcheck disable=SC2086
kernel_package=$($VM_APT_CACHE depends "$VM_KERNEL_META$arch_suffix" 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[^ :]*\)\(:[a-z0-9]*\)\{0,1\}$/\1/p' | head -n 1)
# shellcheck disable=SC2086
[ -n "$kernel_package" ] && kernel_version=$($VM_APT_CACHE show --no-all-versions "$kernel_package$arch_suffix" |
    sed -n 's/^Version: //p' | head -n 1)
if [ -n "$kernel_package" ] && [ -n "$kernel_version" ]; then
    kernel_dir=$VM_CACHE/$kernel_package-$kernel_version
else
    # Without package lists, a kernel fetched before will do.
    kernel_dir=$(ls -d "$VM_CACHE"/linux-image-*-"$flavour"-*/ready 2>/dev/null | tail -n 1)
    kernel_dir=${kernel_dir%/ready}
    [ -n "$kernel_dir" ] || fail "apt knows no $VM_KERNEL_META$arch_suffix and none is cached"
    kernel_package=$(cat "$kernel_dir/package")
    note "apt knows no $VM_KERNEL_META$arch_suffix: using the cached $kernel_package"
fi
kernel_release=${kernel_package#linux-image-}

# The bzImage payload: try each compressed stream until one is an ELF image,
# the way the kernel's own extract-vmlinux does.
vmlinux_extract() {
    local image=$1 out=$2 tool offset
    local -A magic=([xz]=$'\xfd7zXZ' [zstd]=$'\x28\xb5\x2f\xfd' [gzip]=$'\x1f\x8b\x08')
    for tool in xz zstd gzip; do
        for offset in $(LC_ALL=C grep -abo "${magic[$tool]}" "$image" | cut -d: -f1); do
            tail -c +$((offset + 1)) "$image" | $tool -dc 2>/dev/null >"$out.part"
            if [ "$(head -c 4 "$out.part" | od -An -c | tr -d ' ')" = '177ELF' ]; then
                mv "$out.part" "$out"
                return 0
            fi
        done
    done
    rm -f "$out.part"
    return 1
}

if [ ! -f "$kernel_dir/ready" ]; then
    note "fetching $kernel_package $kernel_version"
    rm -rf "$kernel_dir" && mkdir -p "$kernel_dir"
    # shellcheck disable=SC2086
    (cd "$kernel_dir" && $VM_APT_GET download "$kernel_package$arch_suffix" >/dev/null 2>&1) ||
        fail "cannot download $kernel_package"
    dpkg-deb -x "$kernel_dir"/*.deb "$kernel_dir/root" || fail "cannot unpack $kernel_package"
    rm -f "$kernel_dir"/*.deb
    modules_base=$kernel_dir/root
    [ -d "$modules_base/lib/modules/$kernel_release" ] || modules_base=$kernel_dir/root/usr
    depmod -b "$modules_base" "$kernel_release" || fail "depmod failed"
    echo "$modules_base" >"$kernel_dir/modules-base"
    vmlinuz=$(ls "$kernel_dir"/root/boot/vmlinu*-"$kernel_release" | head -n 1)
    if [ "$VM_KERNEL_BOOT" = vmlinux ] && vmlinux_extract "$vmlinuz" "$kernel_dir/vmlinux"; then
        echo "$kernel_dir/vmlinux" >"$kernel_dir/image"
    else
        echo "$vmlinuz" >"$kernel_dir/image"
    fi
    echo "$kernel_package" >"$kernel_dir/package"
    touch "$kernel_dir/ready"
    # Kernels of this flavour fetched before are out of date now.
    for old in "$VM_CACHE"/linux-image-*-"$flavour"-*; do
        [ "$old" = "$kernel_dir" ] || rm -rf "$old"
    done
fi

# --- vimc: built once for this kernel, kept beside it -----------------------

# Debian's kernels do not ship vimc: vimc-build.sh builds it from Debian's
# kernel source and this very kernel's headers. It stays out of the kernel's
# module tree, which may be another suite's; modinfo names what it needs
# from there. A new kernel is a new folder, in which it builds again.
vimc_ko=$kernel_dir/vimc.ko
vimc_missing=
if [ ! -f "$vimc_ko" ]; then
    if [ -z "${kernel_version:-}" ]; then
        vimc_missing="apt knows no $kernel_package to build vimc for"
    else
        note "building vimc for $kernel_release"
        vimc_started=$(date +%s%N)
        if bash "$here/vimc-build.sh" "$kernel_dir/vimc" "$kernel_release" "$kernel_version" 2>"$VM_CACHE/vimc-build.log"; then
            mv "$kernel_dir/vimc/vimc.ko" "$vimc_ko" && rm -rf "$kernel_dir/vimc"
            tenths=$((($(date +%s%N) - vimc_started) / 100000000))
            note "built vimc in $((tenths / 10)).$((tenths % 10)) s"
        else
            vimc_missing=$(tail -n 1 "$VM_CACHE/vimc-build.log")
            note "no vimc: $vimc_missing"
        fi
    fi
fi
flock -u 9
kernel_image=$(cat "$kernel_dir/image")
modules_base=$(cat "$kernel_dir/modules-base")

# --- The initramfs ------------------------------------------------------------

rm -rf "$VM_WORK"
mkdir -p "$VM_WORK/initramfs" "$VM_WORK/job/bin" "$VM_WORK/job/out" "$VM_WORK/job/pictures"
initramfs=$VM_WORK/initramfs
guest_modules=$VM_MODULES
[ -n "$vimc_missing" ] || guest_modules+=" $(modinfo -F depends "$vimc_ko" | tr , ' ')"
(
    set -o pipefail
    cd "$initramfs" || exit 1
    mkdir -p bin proc sys dev modules newroot/{proc,sys,dev,tmp,job,etc,bbin}
    cp "$VM_BUSYBOX" bin/busybox && cp "$VM_BUSYBOX" newroot/bbin/busybox
    cp "$here/init" init && chmod 755 init
    # Modules in the order modprobe would load them, each once; the camera
    # drivers are loaded by the job, once for each of their settings.
    for module in $guest_modules; do
        modprobe -d "$modules_base" -S "$kernel_release" --show-depends "$module" ||
            { echo "vm: no module $module in $kernel_package" >&2; exit 1; }
    done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' | while read -r path; do
        name=${path##*/}
        case $name in
            *.ko.xz) xz -dc "$path" >"modules/${name%.xz}"; name=${name%.xz} ;;
            *.ko.zst) zstd -qdc "$path" >"modules/${name%.zst}"; name=${name%.zst} ;;
            *) cp "$path" "modules/$name" ;;
        esac
        case $name in
            vivid.ko | uvcvideo.ko | xhci-hcd.ko | xhci-pci.ko) echo "$name" >>modules/job ;;
            *) echo "$name" >>modules/order ;;
        esac
    done || exit 1
    [ -f modules/vivid.ko ] && [ -f modules/uvcvideo.ko ] || exit 1
    if [ -z "$vimc_missing" ]; then
        cp "$vimc_ko" modules/vimc.ko && echo vimc.ko >>modules/job || exit 1
    fi
    # The chroot sees the library root read-only: its folders as 9p shares,
    # its merged-/usr links as links.
    : >shares
    for top_dir in usr bin sbin lib lib32 lib64 libx32; do
        if [ -L "$VM_LIBROOT/$top_dir" ]; then
            ln -s "$(readlink "$VM_LIBROOT/$top_dir")" "newroot/$top_dir"
        elif [ -d "$VM_LIBROOT/$top_dir" ]; then
            mkdir -p "newroot/$top_dir" && echo "$top_dir" >>shares
        fi
    done
    [ -f "$VM_LIBROOT/etc/ld.so.cache" ] && cp "$VM_LIBROOT/etc/ld.so.cache" newroot/etc/
    [ -d "$VM_LIBROOT/etc/alternatives" ] && cp -a "$VM_LIBROOT/etc/alternatives" newroot/etc/
    find . | LC_ALL=C sort | busybox cpio -o -H newc -R 0:0 2>/dev/null >"$VM_WORK/initramfs.cpio"
) || fail "cannot build the initramfs"

# --- The job: program, helpers, pictures, the cases of each vivid setting ---

cp "$VM_PROGRAM" "$VM_WORK/job/bin/circle-steer"
cp "$VM_HELPERS/vm-serial-base" "$VM_HELPERS/vm-frame-clock.so" "$VM_UVC_CAMERA" "$VM_WORK/job/bin/"
cp "$here/guest-job.sh" "$VM_WORK/job/"
echo "$VM_UART" >"$VM_WORK/job/uart"
echo "$VM_GUEST_PROGRAM" >"$VM_WORK/job/program"
echo "$VM_SLEEP_CALLS" >"$VM_WORK/job/sleep-calls"

# The host's test camera on the guest's xHCI controller, for libcamera.
redir_camera=
redir_skip=
libcamera_skip=
# The functions FILE imports (UND) or defines (DEF).
dynamic_functions() {  # dynamic_functions FILE UND|DEF
    readelf --dyn-syms -W "$1" |
        awk -v want="$2" '$4 == "FUNC" && ($7 == "UND") == (want == "UND") { sub(/@.*/, "", $8); print $8 }' | sort -u
}
# The camera's calls that the program makes and libcamera's V4L2 layer, the
# library that libcamerify preloads, does not take: they would go past
# libcamera to the kernel, on the descriptor the layer handed out. Debian
# 13's armhf programs call __ioctl_time64 (64-bit time), which its
# libcamera 0.4 layer does not define.
layer_gaps() {
    local layer
    layer=$(sed -n "s|^[[:space:]]*LD_PRELOAD=.*'\(/[^']*\)'.*|\1|p" "$VM_LIBROOT/usr/bin/libcamerify" | head -n 1)
    [ -f "$VM_LIBROOT$layer" ] || { echo "libcamerify's layer ${layer:-(none named)} is missing"; return; }
    local gaps
    gaps=$(comm -23 <(dynamic_functions "$VM_PROGRAM" UND |
        grep -E '^(__)?(open|openat)(64)?(_2)?$|^(close|dup|munmap)$|^mmap(64)?$|^(__)?ioctl(_time64)?$') \
        <(dynamic_functions "$VM_LIBROOT$layer" DEF) | tr '\n' ' ')
    [ -z "$gaps" ] || echo "libcamera's V4L2 layer ($layer) takes no ${gaps% }, which the program calls: those calls would go past libcamera"
}
redir_settings() {
    [ -n "$VM_USB_REDIR" ] || { redir_skip="this guest has no xHCI controller for the usb-redir camera (VM_USB_REDIR)"; return; }
    # shellcheck disable=SC2086
    sh "$top/tools/ensure-packages.sh" $redir_packages || exit 1
    [ -x "$VM_LIBROOT/usr/bin/libcamerify" ] ||
        { redir_skip="the guest's library root has no libcamerify (libcamera-tools)"; return; }
    libcamera_skip=$(layer_gaps)
    # It runs on this host: built with the host's g++, like the checker.
    redir_camera=$VM_CACHE/uvc-redir-camera
    local uvc=$top/tools/uvc
    if [ ! -x "$redir_camera" ] || [ -n "$(find "$uvc" -newer "$redir_camera")" ]; then
        # shellcheck disable=SC2046
        g++ -std=c++17 -O2 -Wall -Wextra -I"$top" -o "$redir_camera.$$" "$uvc/redir_main.cpp" "$uvc/uvc_camera.cpp" \
            $(pkg-config --cflags --libs libusbredirparser-0.5) && mv "$redir_camera.$$" "$redir_camera" ||
            fail "cannot build the usb-redir test camera"
    fi
}

drivers=()
libcamera_lines=()
declare -A driver_kind case_expect case_driver program_lines skipped_setting skipped
cases=()
mkdir -p "$VM_WORK/job/drivers"
while read -r kind name rest; do
    # The settings on the xHCI controller need the host's camera and
    # libcamera; without them their cases are skipped.
    if [ "$kind" = uvc-xhci ]; then
        [ -z "$redir_camera$redir_skip" ] && redir_settings
        [ -n "$redir_skip" ] && skipped_setting[$name]=1 && continue
    fi
    if [ "$kind" = case ] && [ -n "${skipped_setting[$name]:-}" ]; then
        read -r id _ <<<"$rest"
        cases+=("$id")
        skipped[$id]=$redir_skip
        continue
    fi
    # The runs under libcamera, when its layer cannot take the program's calls.
    if [ "$kind" = case ] && [ -n "$libcamera_skip" ]; then
        read -r id _ expect _ <<<"$rest"
        if [[ $expect == libcamera-* ]]; then
            cases+=("$id")
            skipped[$id]=$libcamera_skip
            continue
        fi
    fi
    case $kind in
        driver | uvc | uvc-xhci | vimc)
            drivers+=("$name")
            driver_kind[$name]=$kind
            mkdir -p "$VM_WORK/job/drivers/$name"
            module=vivid
            [[ $kind == uvc* ]] && module=uvcvideo
            [ "$kind" = vimc ] && module=vimc
            params=$rest
            if [[ $kind == uvc* ]]; then
                # The test camera's own options (--...) apart from uvcvideo's.
                params=$(tr ' ' '\n' <<<"$rest" | grep -v '^--' | tr '\n' ' ')
                tr ' ' '\n' <<<"$rest" | grep '^--' | tr '\n' ' ' >"$VM_WORK/job/drivers/$name/camera.flags"
                params=${params% }
            fi
            echo "$params" >"$VM_WORK/job/drivers/$name/$module.params"
            echo "$kind" >"$VM_WORK/job/drivers/$name/kind"
            : >"$VM_WORK/job/drivers/$name/cases"
            # Without vimc.ko its cases cannot run: they say why.
            [ "$kind" = vimc ] && [ -n "$vimc_missing" ] || echo "$name" >>"$VM_WORK/job/drivers/order"
            ;;
        line)
            program_lines[$name]=$rest
            ;;
        libcamera-log)
            libcamera_lines+=("$name${rest:+ $rest}")
            ;;
        picture)
            # shellcheck disable=SC2086
            "$checker" picture "$VM_WORK/job/pictures/$name" 640 480 $rest || fail "picture $name"
            ;;
        case)
            read -r id picture expect options <<<"$rest"
            [ "$picture" = - ] && picture=
            # The UART keeps its boot base for the slow case alone.
            base=$VM_UART_BASE
            [ "$expect" = slow-uart ] && base=-
            how=run
            [[ $expect == sigterm-* ]] && how=sigterm-in-pause
            [ "$expect" = flagged ] && how=flag-first
            [[ $expect == libcamera-* ]] && how=libcamera
            [[ $expect == rate || $expect == newest:* ]] && how=clocked-stop
            echo "$id|$picture|$base|$how|$options" >>"$VM_WORK/job/drivers/$name/cases"
            cases+=("$id")
            case_expect[$id]=$expect
            case_driver[$id]=$name
            ;;
    esac
done < <(grep -v '^ *#' "$here/cases")

# --- The boot: every case in one -------------------------------------------

# Share folder PATH as 9p tag TAG (read-only with "ro").
share() {
    local tag=$1 path=$2 ro=${3:-}
    printf -- '-fsdev local,id=%s,path=%s,security_model=none%s -device %s,fsdev=%s,mount_tag=%s ' \
        "$tag" "$path" "${ro:+,readonly=on}" "$VM_9P_DEVICE" "$tag" "$tag"
}

suite_started=$(date +%s)
shares=$(share job "$VM_WORK/job")
for top_dir in $(cat "$initramfs/shares"); do
    shares+=$(share "root_$top_dir" "$(cd "$VM_LIBROOT/$top_dir" && pwd)" ro)
done
serial=${VM_SERIAL//@UART@/$VM_WORK/uart.bin}
serial=${serial//@CONSOLE@/$VM_WORK/console.log}
# The test camera of the xHCI settings, plugged in from the boot on. It
# shows the picture that the guest leaves in the job folder; its socket
# shows once it listens, and it ends when QEMU closes the link.
usb_redir=
camera_pid=
if [ -n "$redir_camera" ]; then
    socket=$VM_WORK/uvc-redir.sock
    "$redir_camera" "$VM_WORK/job/uvc-xhci-picture" "$socket" </dev/null >/dev/null 2>"$VM_WORK/uvc-redir.log" &
    camera_pid=$!
    for _ in $(seq 100); do
        [ -S "$socket" ] || ! kill -0 $camera_pid 2>/dev/null && break
        sleep 0.05
    done
    [ -S "$socket" ] || fail "the usb-redir test camera did not listen (see $VM_WORK/uvc-redir.log)"
    usb_redir=${VM_USB_REDIR//@CAMERA@/$socket}
fi
boot_started=$(date +%s%N)
# shellcheck disable=SC2086
timeout "$VM_BOOT_TIMEOUT" $VM_QEMU -nodefaults -no-reboot -display none \
    -kernel "$kernel_image" -initrd "$VM_WORK/initramfs.cpio" \
    -append "console=$VM_CONSOLE panic=-1 loglevel=4" \
    $serial $shares $usb_redir >"$VM_WORK/qemu.log" 2>&1
boot_status=$?
if [ -n "$camera_pid" ]; then
    kill $camera_pid 2>/dev/null
    wait $camera_pid 2>/dev/null
fi
tenths=$((($(date +%s%N) - boot_started) / 100000000))
note "the guest ran for $((tenths / 10)).$((tenths % 10)) s (${kernel_package}, $(basename "$kernel_image"))"
[ $boot_status -eq 0 ] ||
    note "QEMU ended with status $boot_status (124: timed out); see $VM_WORK/console.log and $VM_WORK/job/job.log"
if [ "$VM_ARCH" = amd64 ]; then
    if [ -s "$VM_WORK/job/cpu-flags" ]; then
        note "the guest processor has $(tr '\n' ' ' <"$VM_WORK/job/cpu-flags")"
    else
        note "the guest processor has neither AVX2 nor AVX-512"
    fi
fi

# --- The checks ---------------------------------------------------------------

passed=0
failed=0
report() {  # report NAME PROBLEM...: one line per case
    local name=$1
    shift
    if [ $# -eq 0 ]; then
        echo "PASS $name"
        passed=$((passed + 1))
    else
        local text=$1
        shift
        for problem; do text+="; $problem"; done
        echo "FAIL $name: $text"
        failed=$((failed + 1))
    fi
}

# Each vivid setting: vivid up, with the capture node that the program opens.
# Each uvcvideo setting: the test camera bound, its video and metadata nodes.
for name in "${drivers[@]}"; do
    dir=$VM_WORK/job/drivers/$name
    problems=()
    if [ "${driver_kind[$name]}" = vimc ] && [ -n "$vimc_missing" ]; then
        problems+=("no vimc.ko: $vimc_missing (see $VM_CACHE/vimc-build.log)")
    elif [ ! -s "$dir/formats.txt" ]; then
        problems+=("the guest job did not get here (see $VM_WORK/console.log and $VM_WORK/job/job.log)")
    elif [[ ${driver_kind[$name]} == uvc* ]]; then
        read -r video meta <"$dir/nodes"
        for size in 640x480 320x240; do
            grep -q "Size: Discrete $size" "$dir/formats.txt" || problems+=("no YUYV $size on $video")
        done
        grep -q "'YUYV'" "$dir/formats.txt" || problems+=("$video does not offer YUYV")
        grep -q 'Metadata Capture' "$dir/meta.txt" || problems+=("$meta is no metadata node")
        report "uvcvideo $name ($(cat "$dir/uvcvideo.params")): YUYV 640x480 and 320x240 on $video, metadata on $meta" "${problems[@]}"
        continue
    elif [ "${driver_kind[$name]}" = vimc ]; then
        read -r video <"$dir/nodes"
        [ -f "$dir/setup-failed" ] && problems+=("$(tr '\n' ' ' <"$dir/setup-failed")")
        grep -q "'RGB3'" "$dir/formats.txt" || problems+=("$video does not offer RGB3")
        # The Scaler's source pad, as media-ctl left it.
        awk '/^- entity .*: Scaler / { scaler = 1 } scaler && tolower($0) ~ /pad1: source/ { getline; print; exit }' "$dir/media.txt" |
            grep -q 'fmt:RGB888_1X24/640x480 field:none' || problems+=("the Scaler does not send 640x480 RGB888_1X24")
        report "vimc $name: RGB3 on $video, the pipeline set to 640x480 by media-ctl" "${problems[@]}"
        continue
    else
        for format in YUYV RGBP GREY; do
            grep -q "'$format'" "$dir/formats.txt" || problems+=("vivid does not offer $format")
        done
        grep -q 'Read/Write' "$dir/driver.txt" || problems+=("/dev/video0 has no read i/o")
    fi
    report "vivid $name: offers YUYV, RGBP and GREY on /dev/video0" "${problems[@]}"
done

# Compare text with what was expected; record a problem when they differ.
expect_equal() {  # expect_equal WHAT ACTUAL EXPECTED
    [ "$2" = "$3" ] || problems+=("$1 was '${2//$'\n'/\\n}', expected '${3//$'\n'/\\n}'")
}

# The X, Y, R line: X within 8 columns of the ball's centre.
target_check() {  # target_check LINE X
    local x
    if [[ $1 =~ ^X\ =\ ([0-9.]+),\ Y\ =\ [0-9.]+,\ R\ =\ [0-9.]+$ ]]; then
        x=${BASH_REMATCH[1]}
        awk -v x="$x" -v want="$2" 'BEGIN { exit !(x > want - 8 && x < want + 8) }' ||
            problems+=("target at X = $x, expected about $2")
    else
        problems+=("no target line, got '$1'")
    fi
}

# The UART as the program left it (stty -a after the run): its speed (BAUD,
# default VM_BAUD), which the serial core reports only once the UART really
# runs at it, and raw 8N1 without flow control.
port_check() {  # port_check [BAUD]
    local settings flag baud=${1:-$VM_BAUD}
    settings=" $(tr '\n;' '  ' <"$out/stty") "
    [[ $settings == *" speed $baud baud "* ]] ||
        problems+=("the UART was left at '$(grep -o 'speed [0-9]* baud' "$out/stty")', expected $baud")
    for flag in cs8 cread clocal -parenb -cstopb -crtscts -icanon -echo -isig -opost -ixon -ixoff -icrnl; do
        [[ $settings == *" $flag "* ]] || problems+=("the UART was left without $flag")
    done
}

# A run under libcamera's compatibility layer went through libcamera, as
# its own log shows: the UVC handler opened the camera's node, and the
# stream that the program asked for was configured. A layer that found no
# camera passes the program straight to the kernel's node, and the run
# steers all the same: the log alone tells.
libcamera_check() {
    local log=$out/libcamera.log line
    [ -s "$log" ] || { problems+=("no libcamera log"); return; }
    for line in "${libcamera_lines[@]}"; do
        line=${line//@VIDEO@/$video}
        grep -qE "$line" "$log" || problems+=("libcamera's log has no line matching '$line'")
    done
}

# TEXT made of COUNT equal parts: prints one part.
part_of() {
    local text=$1 count=$2 part
    [ $(( ${#text} % count )) -eq 0 ] || return 1
    part=${text:0:$(( ${#text} / count ))}
    local whole= i
    for ((i = 0; i < count; i++)); do whole+=$part; done
    [ "$whole" = "$text" ] && printf '%s' "$part"
}

# Folds a run of COUNT frames, each with the same lines and drive lines, to
# one: stdout, stderr and uart keep one frame's share, and a note says why.
frames_once() {
    local count one_out one_err one_uart
    count=$(grep -c '^Circles detected' <<<"$stdout")
    [ "$count" -gt 1 ] || return 0
    one_out=$(part_of "$stdout"$'\n' "$count") && one_err=$(part_of "$stderr"$'\n' "$count") &&
        one_uart=$(part_of "$uart" "$count") || return 0
    stdout=${one_out%$'\n'} stderr=${one_err%$'\n'} uart=$one_uart
    note "$id: $count frames alike, $((count - 1)) one-second wait(s) timed out before the camera woke"
}

for id in "${cases[@]}"; do
    if [ -n "${skipped[$id]:-}" ]; then
        echo "SKIPPED $id: ${skipped[$id]}"
        continue
    fi
    out=$VM_WORK/job/out/$id
    expect=${case_expect[$id]}
    problems=()
    if [ ! -f "$out/status" ]; then
        if [ "${driver_kind[${case_driver[$id]}]}" = vimc ] && [ -n "$vimc_missing" ]; then
            report "$id" "the case did not run: no vimc.ko"
        else
            report "$id" "the case did not run (see $VM_WORK/job/job.log)"
        fi
        continue
    fi
    [ -f "$out/setup-failed" ] && problems+=("the set-up failed: $(cat "$out/setup-failed")")
    status=$(cat "$out/status")
    stdout=$(cat "$out/stdout")
    stderr=$(cat "$out/stderr")
    uart=$("$checker" serial "$VM_WORK/uart.bin" "$id" 2>&1)
    # A camera that wakes slowly may outlast a one-second wait before its
    # first frame, and every wait that times out adds a frame: the same
    # frame's lines and drive lines once more. A single-frame case on it is
    # judged by one frame's share of them.
    if [ "${case_driver[$id]}" = webcam-waking ] && [ "$status" = 0 ]; then
        frames_once
    fi
    snapshot=$out/img1.jpg
    # The nodes of a uvcvideo setting, as the guest found them.
    video=/dev/video0 meta=
    nodes=$VM_WORK/job/drivers/${case_driver[$id]}/nodes
    [ -f "$nodes" ] && read -r video meta <"$nodes"
    # A run that failed where it should have gone through: its error says it all.
    if [ "$status" != 0 ] && [ "$expect" != mismatch ] && [[ $expect != refused* ]] && [[ $expect != not-capture:* ]] &&
        [[ $expect != sigterm-* ]] && [[ $expect != not-streamed:* ]] && [ "$expect" != rate ] && [[ $expect != newest:* ]]; then
        report "$id" "${problems[@]}" "status $status, standard error '${stderr//$'\n'/\\n}'"
        continue
    fi
    case $expect in
        bars | bars-565-high-first | grey-bars | resized:* | none | slow-uart | flagged)
            expect_equal status "$status" 0
            expect_equal "standard output" "$stdout" "Circles detected: 0"
            lines="No cirlces detected!"
            [ "$expect" = flagged ] &&
                lines="/dev/video0 delivered a damaged frame (flagged by the driver), skipped"$'\n'$lines
            [ "$expect" = slow-uart ] &&
                lines="tcsetattr: $VM_UART runs at another speed than requested"$'\n'$lines
            if [[ $expect == resized:* ]]; then
                size=${expect#resized:}
                lines="Image width set to ${size%x*} by device /dev/video0."$'\n'"Image height set to ${size#*x} by device /dev/video0."$'\n'$lines
            fi
            expect_equal "standard error" "$stderr" "$lines"
            # QEMU keeps what the UART sends at any speed.
            expect_equal "the UART" "$uart" 'D,0,0\r\n'
            if [ "$expect" = slow-uart ]; then
                port_check "$VM_SLOW_BAUD"
            else
                port_check
            fi
            picture=$expect
            [[ $expect == resized:* || $expect == slow-uart || $expect == flagged ]] && picture=bars
            verdict=$("$checker" jpeg "$snapshot" "$picture") || problems+=("snapshot: $verdict")
            ;;
        left:* | right:* | sigterm-left:* | sigterm-right:* | damaged-left:* | damaged-right:*)
            turn=${expect%%:*}
            turn=${turn#sigterm-}
            turn=${turn#damaged-}
            x=${expect#*:}
            if [[ $expect == sigterm-* ]]; then
                expect_equal status "$status" 143
            else
                expect_equal status "$status" 0
            fi
            expect_equal "standard output" "$stdout" "Circles detected: 1"
            mapfile -t err_lines <<<"$stderr"
            # A damaged first frame: its line, then the run on the next one.
            first=0
            if [[ $expect == damaged-* ]]; then
                expect_equal "standard error line 1" "${err_lines[0]:-}" \
                    "$video delivered a damaged frame (flagged by the driver), skipped"
                first=1
            fi
            expect_equal "standard error line $((first + 1))" "${err_lines[first]:-}" "One or more circle detected!"
            target_check "${err_lines[first + 1]:-}" "$x"
            expect_equal "standard error line $((first + 3))" "${err_lines[first + 2]:-}" "turn $turn"
            [ ${#err_lines[@]} -eq $((first + 3)) ] ||
                problems+=("standard error had ${#err_lines[@]} lines, expected $((first + 3))")
            if [ "$turn" = left ]; then
                expect_equal "the UART" "$uart" 'D,-200,200\r\nD,0,0\r\n'
            else
                expect_equal "the UART" "$uart" 'D,200,-200\r\nD,0,0\r\n'
            fi
            port_check
            if [[ $expect == sigterm-* ]]; then
                [ -e "$snapshot" ] && problems+=("a snapshot was written after the signal")
                [ -f "$out/missed" ] && note "$id: the signal missed the pause in $(cat "$out/missed") earlier run(s)"
            else
                verdict=$("$checker" jpeg "$snapshot" ball "$((339 - x))") || problems+=("snapshot: $verdict")
            fi
            ;;
        rate | newest:*)
            # -n 0 until SIGTERM: each frame's lines, the stop line last.
            expect_equal status "$status" 143
            nl=$'\n'
            if [ "$expect" = rate ]; then
                circles=0 frame_lines='No cirlces detected!' partial=
                drive='(D,0,0\\r\\n)+'
            else
                circles=1 frame_lines="One or more circle detected!${nl}X = [^${nl}]*${nl}turn right"
                partial="|One or more circle detected!(${nl}X = [^${nl}]*)?"
                # The signal may come in a turn's pause: the stop line then.
                drive='(D,200,-200\\r\\nD,0,0\\r\\n)+'
            fi
            pattern="^(Circles detected: $circles$nl)*Circles detected: $circles$"
            [[ $stdout =~ $pattern ]] ||
                problems+=("standard output was '${stdout//$nl/\\n}', expected 'Circles detected: $circles' lines")
            decisions=$(grep -c '^Circles' <<<"$stdout")
            # The signal may also cut the last frame's lines short.
            pattern="^(($frame_lines)$nl)*($frame_lines$partial)$"
            [[ $stderr =~ $pattern ]] ||
                problems+=("standard error was '${stderr//$nl/\\n}', expected its frames' lines")
            [ "$expect" = rate ] || target_check "$(grep -m 1 '^X = ' <<<"$stderr")" "${expect#newest:}"
            stop='D,0,0\\r\\n'
            pattern="^$drive($stop)?$"
            [[ $uart =~ $pattern ]] ||
                problems+=("the UART had '$uart', expected the frames' drive lines with the stop line last")
            port_check
            [ "$decisions" -ge 2 ] || problems+=("$decisions decisions before the signal")
            # The stopwatch's log: the rate, the frame age, newest frames.
            if timing=$("$checker" frames "$out/clock.log" 33333 "$status"); then
                note "$id: $timing"
                if [ "$expect" = rate ]; then
                    # A benchmark's figure, not a pass or fail: it bounds the
                    # program on a board, and the guest's emulated processor
                    # may be far slower than one.
                    rate=$(sed -n 's/^\([0-9.]*\) decisions a second (.*/\1/p' <<<"$timing")
                    awk -v rate="${rate:-0}" 'BEGIN { exit !(rate + 0 >= 27) }' && budget=met || budget="not met here"
                    note "$id: -n 0 on no ball at the camera's 30 frames a second, budget 27 decisions a second: $budget"
                fi
            else
                problems+=("${timing//$nl/; }")
            fi
            if [ "$expect" != rate ]; then
                verdict=$("$checker" jpeg "$snapshot" ball "$((339 - ${expect#newest:}))") ||
                    problems+=("snapshot: $verdict")
            fi
            ;;
        libcamera-as:*)
            # Through libcamera, byte for byte what the run without it gave.
            plain=${expect#libcamera-as:}
            libcamera_check
            for file in status stdout stderr img1.jpg; do
                cmp -s "$out/$file" "$VM_WORK/job/out/$plain/$file" || problems+=("its $file differs from $plain's")
            done
            expect_equal "the UART" "$uart" "$("$checker" serial "$VM_WORK/uart.bin" "$plain" 2>&1)"
            port_check
            ;;
        mismatch | refused:* | refused-with:* | not-capture:*)
            expect_equal status "$status" 1
            expect_equal "standard output" "$stdout" ""
            if [ "$expect" = mismatch ]; then
                # vivid lists its formats, YUYV among them, and the line gives
                # the -f value of each one the program reads.
                hint='-f [0-9]+ reads [A-Z0-9 ]{4}'
                [[ $stderr =~ ^/dev/video0\ cannot\ deliver\ pixel\ format\ [^$'\n'\;]*\;\ it\ offers\ [^$'\n':]*YUYV[^$'\n':]*:\ ($hint,\ )*-f\ 1\ reads\ YUYV(,\ $hint)*$ ]] ||
                    problems+=("standard error was '${stderr//$'\n'/\\n}', expected the format line")
            elif [[ $expect == not-capture:* ]]; then
                expect_equal "standard error" "$stderr" "${expect#not-capture:} is no video capture device"
            elif [[ $expect == refused-with:* ]]; then
                # refused-with:NAME, the text of the cases' line NAME on the case's nodes.
                text=${program_lines[${expect#refused-with:}]:-}
                [ -n "$text" ] || problems+=("no line ${expect#refused-with:} in the cases")
                text=${text//@VIDEO@/$video}
                text=${text//@META@/$meta}
                expect_equal "standard error" "$stderr" "$text"
            else
                # refused:CALL:ERRNO, the line of the camera path's fatal exit.
                call=${expect#refused:}
                number=${call#*:}
                call=${call%%:*}
                text=$(perl -e '$! = shift; print "$!"' "$number")
                expect_equal "standard error" "$stderr" "$call error $number, $text"
            fi
            expect_equal "the UART" "$uart" ''
            grep -q 'speed 9600 baud' "$out/stty" || problems+=("the UART was set up all the same")
            [ -e "$snapshot" ] && problems+=("a snapshot was written")
            ;;
        not-streamed:*)
            # A pipeline that refuses the stream: the port is set up by then,
            # and nothing reaches it.
            expect_equal status "$status" 1
            expect_equal "standard output" "$stdout" ""
            text=${program_lines[${expect#not-streamed:}]:-}
            [ -n "$text" ] || problems+=("no line ${expect#not-streamed:} in the cases")
            expect_equal "standard error" "$stderr" "${text//@VIDEO@/$video}"
            expect_equal "the UART" "$uart" ''
            port_check
            [ -e "$snapshot" ] && problems+=("a snapshot was written")
            ;;
        *)
            problems+=("unknown expectation $expect")
            ;;
    esac
    # A pipeline's node: the format it had before the run, as media-ctl's
    # pipeline left it, and it streams.
    if [ -f "$out/format-before" ]; then
        grep -q "^[[:space:]]*Field *: None$" "$out/format-before" ||
            problems+=("the node was found '$(tr -s '\n\t ' '  ' <"$out/format-before")'")
        cmp -s "$out/format-before" "$out/format-after" ||
            problems+=("the node was left '$(tr -s '\n\t ' '  ' <"$out/format-after")', found '$(tr -s '\n\t ' '  ' <"$out/format-before")'")
        [ "$(tail -n 1 "$out/stream-after")" = 0 ] ||
            problems+=("the node did not stream after the run: '$(tr '\n' ' ' <"$out/stream-after")'")
    fi
    report "$id" "${problems[@]}"
done

echo "real-driver suite: $(($(date +%s) - suite_started)) s"
# The closing line alone, as test runners print it.
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
