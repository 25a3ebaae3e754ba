#!/bin/bash
# A package installed with apt on a fresh machine of its release, run, and
# removed again. The machine is a minimal debootstrap root of the release
# (tools/release/chroot.sh fresh), thrown away afterwards, without a camera.
# An armhf package goes in as a foreign architecture, its Depends from the
# release's armhf archive, and runs under the release's qemu-arm.
#
#   tests/deb/install-test.sh ROOT CODENAME PACKAGE [BUILD [INNER]]
#
# ROOT is the release's tree of tools/release/chroot.sh, CODENAME its
# release. With BUILD, the build tree that made an amd64 package, the
# installed program also runs on that tree's rig; INNER is where the rig was
# built (its own path unless it was built in a chroot). Prints one line per
# check and "N passed, M failed"; exits 1 when one fails.
set -u

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)

# --- In the fresh root -------------------------------------------------------

if [ "${1:-}" = --inside ]; then
    package=$2 rig=${3:-}
    passed=0 failed=0
    check() {  # check NAME PROBLEM...
        local name=$1
        shift
        if [ $# -eq 0 ]; then echo "PASS $name"; passed=$((passed + 1))
        else local p; for p; do echo "FAIL $name: $p"; done; failed=$((failed + 1)); fi
    }
    export DEBIAN_FRONTEND=noninteractive
    arch=$(dpkg-deb --field "$package" Architecture)
    version=$(dpkg-deb --field "$package" Version)
    native=$(dpkg --print-architecture)
    label="$arch $version"
    release=$(. /etc/os-release && echo "Debian $VERSION_ID")

    problems=()
    [ "$arch" = "$native" ] || dpkg --add-architecture "$arch"
    if ! apt-get update -q >/tmp/update.log 2>&1; then
        problems+=("apt-get update failed: $(tail -n 3 /tmp/update.log)")
    elif ! apt-get install -y -q --no-install-recommends "$package" >/tmp/install.log 2>&1; then
        problems+=("apt-get install failed: $(grep -E '^ |^E:' /tmp/install.log | head -n 8)")
    else
        status=$(dpkg-query -W -f='${Status} ${Version}' "circle-steer:$arch" 2>&1)
        [ "$status" = "install ok installed $version" ] || problems+=("dpkg says '$status'")
    fi
    check "$label: apt installs it on a fresh $release with its Depends" "${problems[@]}"
    [ ${#problems[@]} -eq 0 ] || { echo "$passed passed, $failed failed"; exit 1; }

    # The program as the machine runs it: armhf under the release's qemu-arm,
    # the board's on the processor it is tuned for.
    runner=()
    if [ "$arch" != "$native" ]; then
        apt-get install -y -q --no-install-recommends qemu-user-static >/tmp/qemu.log 2>&1 ||
            apt-get install -y -q --no-install-recommends qemu-user >>/tmp/qemu.log 2>&1
        qemu=$(command -v qemu-arm-static || command -v qemu-arm) ||
            { echo "FAIL $label: no qemu-arm: $(tail -n 3 /tmp/qemu.log)"; echo "$passed passed, $((failed + 1)) failed"; exit 1; }
        runner=("$qemu")
        dpkg-deb --field "$package" Description | grep -q Cortex-A7 && export QEMU_CPU=cortex-a7
    fi

    usage=$("${runner[@]}" /usr/bin/circle-steer -h 2>&1)
    status=$?
    problems=()
    [ $status -eq 0 ] || problems+=("status $status")
    [ "$(head -n 1 <<<"$usage")" = "Usage: /usr/bin/circle-steer [options]" ] ||
        problems+=("it printed '$(head -n 3 <<<"$usage")'")
    check "$label: circle-steer -h" "${problems[@]}"

    run_dir=$(mktemp -d)
    error=$(cd "$run_dir" && "${runner[@]}" /usr/bin/circle-steer -o img1.jpg 2>&1 >/dev/null)
    status=$?
    problems=()
    [ $status -eq 1 ] || problems+=("status $status")
    [ "$error" = "Cannot identify '/dev/video0': 2, No such file or directory" ] ||
        problems+=("it said '$error'")
    [ ! -e "$run_dir/img1.jpg" ] || problems+=("it wrote a snapshot")
    check "$label: without a camera it says so and ends with status 1" "${problems[@]}"

    if [ -n "$rig" ]; then
        # The rig's interposer needs libpng, which the package does not.
        png=$(apt-cache pkgnames libpng16-16 | sort | head -n 1)
        problems=()
        if ! apt-get install -y -q --no-install-recommends "$png" >/tmp/png.log 2>&1; then
            problems+=("cannot install $png for the rig: $(tail -n 3 /tmp/png.log)")
        else
            lines=$(cd "$run_dir" && "$rig/tools/rig/circle-steer-rig" --program /usr/bin/circle-steer --timeout 60 \
                --image "$rig/tools/rig/samples/ball-left.png" -- -o img1.jpg 2>&1 | sed 's/^+[0-9.]* s  //')
            for line in "D,200,-200  turn right" "D,0,0  stop" "circle-steer exited with status 0"; do
                grep -qx -- "$line" <<<"$lines" || problems+=("no line '$line' in '$lines'")
            done
            [ "$(head -c 2 "$run_dir/img1.jpg" 2>/dev/null | od -An -tx1 | tr -d ' ')" = ffd8 ] ||
                problems+=("no JPEG snapshot")
        fi
        check "$label: a rig run of the installed program turns right, then stops" "${problems[@]}"
    fi

    files=$(dpkg-query -L "circle-steer:$arch" | while read -r f; do [ -d "$f" ] || echo "$f"; done)
    problems=()
    if ! apt-get purge -y -q "circle-steer:$arch" >/tmp/remove.log 2>&1; then
        problems+=("apt-get purge failed: $(tail -n 3 /tmp/remove.log)")
    fi
    status=$(dpkg-query -W -f='${Status}' "circle-steer:$arch" 2>/dev/null)
    case $status in "" | "unknown ok not-installed") ;; *) problems+=("dpkg still says '$status'") ;; esac
    [ -n "$files" ] || problems+=("dpkg listed no files of the package")
    for f in $files; do [ ! -e "$f" ] || problems+=("$f is left"); done
    [ ! -e /usr/share/doc/circle-steer ] || problems+=("/usr/share/doc/circle-steer is left")
    check "$label: apt purges it and leaves none of its files" "${problems[@]}"

    echo "$passed passed, $failed failed"
    [ $failed -eq 0 ]
    exit
fi

# --- On the host -------------------------------------------------------------

[ $# -ge 3 ] && [ $# -le 5 ] || { echo "usage: $0 ROOT CODENAME PACKAGE [BUILD [INNER]]" >&2; exit 2; }
root=$1 codename=$2 package=$3
[ -f "$package" ] || { echo "install-test: no package $package" >&2; exit 1; }
package=$(cd "$(dirname "$package")" && pwd)/$(basename "$package")
binds=(--bind "$here=/checks" --bind "$(dirname "$package")=/package")
rig=""
if [ $# -ge 4 ]; then
    build=$(cd "$4" && pwd) || exit 2
    rig=${5:-$build}
    binds+=(--bind "$build=$rig")
fi
exec sh "$top/tools/release/chroot.sh" fresh "$root" "$codename" "${binds[@]}" \
    bash /checks/install-test.sh --inside "/package/$(basename "$package")" ${rig:+"$rig"}
