#!/bin/sh
# Whether the sanitizer build cannot run here for a reason of the emulator's:
# under qemu-user (an emulated board) LeakSanitizer finds no ptrace, and
# AddressSanitizer may find its shadow memory's range taken by the
# emulator's own mappings. Prints the reason and exits 0 when that is so;
# exits 1 when a program built with the sanitizers runs, or when it fails
# without an emulator (then the build shows the fault).
#
# Both are found out, not assumed: a program built with the sanitizers is
# run, and one without them asks V4L2's VIDIOC_QUERYCAP of /dev/null, which
# qemu-user answers itself with ENOSYS where a kernel says ENOTTY (as
# tests/support/emulation.h).
set -eu

cc=${CC:-cc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/sanitized.c" <<'EOF'
#include <stdlib.h>
int main(void) { char* p = malloc(4); p[0] = 0; free(p); return 0; }
EOF
cat >"$work/emulated.c" <<'EOF'
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
int main(void)
{
    struct v4l2_capability cap;
    int fd = open("/dev/null", O_RDWR);
    return fd >= 0 && ioctl(fd, VIDIOC_QUERYCAP, &cap) == -1 && errno == ENOSYS ? 0 : 1;
}
EOF

"$cc" -fsanitize=address,undefined -o "$work/sanitized" "$work/sanitized.c" 2>"$work/cc.err" || exit 1
"$work/sanitized" >"$work/run.out" 2>&1 && exit 1
"$cc" -o "$work/emulated" "$work/emulated.c" 2>>"$work/cc.err" || exit 1
"$work/emulated" || exit 1
# The sanitizer's own words on why, without its process number.
said=$(sed 's/^==[0-9]*==//; s/^HINT: //' "$work/run.out" |
    grep -m 1 -E 'does not work|Shadow memory|interleaves' ||
    sed 's/^==[0-9]*==//' "$work/run.out" | grep -m 1 -E 'ERROR|Sanitizer' || true)
echo "the sanitizers cannot run under qemu-user: ${said:-a program built with them fails at its start}"
