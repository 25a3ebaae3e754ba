#!/bin/sh
# A board root of tools/board/root.sh booted on a real armhf kernel: Debian's
# own armmp kernel, of the root's release, on qemu-system-arm's "virt" board
# (a Cortex-A15), the root itself shared read-write over 9p. What runs there
# meets the kernel's own answers, not qemu-user's.
#
#   tools/board/kernel.sh run DIR CODENAME COMMAND
#       boots DIR/CODENAME and runs the shell command COMMAND as root in
#       /root; exits with its status
#
# The kernel and busybox come from the root's own archive, downloaded by the
# root's apt and unpacked beside it in DIR/kernel-CODENAME: the root itself
# stays as it was. BOARD_CPUS (default 4) and BOARD_MEMORY (MB, default
# 2048) size the guest.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

usage() {
    echo "usage: $0 run DIR CODENAME COMMAND" >&2
    exit 2
}

[ $# -eq 4 ] && [ "$1" = run ] || usage
dir=$2 codename=$3 job=$4
root=$(cd "$dir/$codename" && pwd)
boot=$(cd "$dir" && pwd)/kernel-$codename

sh "$source_dir/tools/ensure-packages.sh" qemu-system-arm cpio kmod xz-utils zstd
if [ ! -f "$boot/.ready" ]; then
    echo "board: downloading Debian's armmp kernel and busybox for the $codename root"
    rm -rf "$boot" "$root/root/kernel-debs"
    mkdir -p "$root/root/kernel-debs"
    # Where apt's own user downloads.
    chmod 1777 "$root/root/kernel-debs"
    # shellcheck disable=SC2016
    sh "$here/root.sh" run "$dir" "$codename" sh -c 'cd kernel-debs &&
        image=$(apt-cache depends linux-image-armmp | sed -n "s/^ *Depends: \(linux-image-[0-9].*\)/\1/p" | head -n 1) &&
        apt-get download -q "$image" busybox-static >/dev/null'
    for deb in "$root"/root/kernel-debs/*.deb; do dpkg-deb -x "$deb" "$boot"; done
    rm -rf "$root/root/kernel-debs"
    touch "$boot/.ready"
fi
kernel=$(ls "$boot"/boot/vmlinuz-*-armmp | sort -V | tail -n 1)
release=${kernel##*/vmlinuz-}
# The package leaves the modules' index to its postinst: made here.
[ -e "$boot/lib" ] || ln -s usr/lib "$boot/lib"
modules=$boot/lib/modules/$release
[ -f "$modules/modules.dep" ] || depmod -b "$boot" "$release"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The initramfs: the root's busybox, the modules for virtio's PCI and 9p,
# and an init that mounts the root and runs the command in it.
mkdir -p "$work/initrd/bin" "$work/initrd/modules" "$work/initrd/proc" "$work/initrd/sys" \
    "$work/initrd/dev" "$work/initrd/root"
cp "$(ls "$boot"/bin/busybox "$boot"/usr/bin/busybox 2>/dev/null | head -n 1)" "$work/initrd/bin/busybox"
needed="virtio_pci 9pnet_virtio 9p"
order=""
for module in $needed; do
    # Each module after those it depends on (modules.dep lists them).
    line=$(grep -E "/$module\.ko(\.[a-z]+)?:" "$modules/modules.dep" || true)
    [ -n "$line" ] || continue
    for file in $(echo "${line#*:}" | tr ' ' '\n' | tac) "${line%%:*}"; do
        case " $order " in *" $file "*) ;; *) order="$order $file" ;; esac
    done
done
for file in $order; do
    name=${file##*/}
    plain=${name%.xz}
    plain=${plain%.zst}
    case $name in
        *.xz) xz -dc "$modules/$file" >"$work/initrd/modules/$plain" ;;
        *.zst) zstd -qdc "$modules/$file" >"$work/initrd/modules/$plain" ;;
        *) cp "$modules/$file" "$work/initrd/modules/$plain" ;;
    esac
    echo "${plain%.ko}" >>"$work/initrd/modules/order"
done
printf '%s\n' "$job" >"$work/initrd/job"
cat >"$work/initrd/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
while read -r module; do insmod "/modules/$module.ko"; done </modules/order
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose root /root ||
    { echo "board-kernel: cannot mount the root"; poweroff -f; }
mount -t proc proc /root/proc
mount -t sysfs sys /root/sys
mount -t devtmpfs dev /root/dev
mkdir -p /root/dev/pts /root/dev/shm
mount -t devpts -o newinstance,ptmxmode=0666 devpts /root/dev/pts
mount -t tmpfs shm /root/dev/shm
mount -t tmpfs -o mode=1777 tmp /root/tmp
echo "board-kernel: $(uname -m), Linux $(uname -r)"
chroot /root /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 /bin/sh -c 'cd /root && eval "$1"' sh "$(cat /job)"
echo "board-kernel: status $?"
sync
poweroff -f
EOF
chmod +x "$work/initrd/init"
(cd "$work/initrd" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"

qemu-system-arm -M virt,highmem=off -cpu cortex-a15 -accel tcg,thread=multi \
    -m "${BOARD_MEMORY:-2048}" -smp "${BOARD_CPUS:-4}" -nographic -no-reboot -monitor none \
    -kernel "$kernel" -initrd "$work/initramfs.cpio" -append "console=ttyAMA0 panic=-1 loglevel=3" \
    -fsdev "local,id=root,path=$root,security_model=passthrough" -device virtio-9p-pci,fsdev=root,mount_tag=root \
    </dev/null | tee "$work/console"
status=$(sed -n 's/^board-kernel: status \([0-9]*\).*/\1/p' "$work/console" | tail -n 1)
[ -n "$status" ] || { echo "board-kernel: the guest ended without the command's status" >&2; exit 1; }
exit "$status"
