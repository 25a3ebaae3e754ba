#!/bin/bash
# The Debian packages, checked from outside: their fields, their files with
# owners and modes, the Depends that dpkg-shlibdeps gave them, lintian, the
# manual page, and the installed program.
#
#   tests/deb/deb-test.sh host BUILD     the host's package of BUILD: also
#                                        runs it installed, on the rig, and
#                                        packages a fresh copy of the sources
#   tests/deb/deb-test.sh arm BUILD      the armhf package of a cross build
#   tests/deb/deb-test.sh board BUILD    the armhf package of the board build,
#                                        whose OpenCV may be linked in
#
# The package is BUILD/deb/circle-steer_*.deb (make deb, make deb-arm). Prints
# one line per check and "N passed, M failed"; exits 1 when one fails.
set -u

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 host|arm|board BUILD" >&2; exit 2; }
kind=$1
build=$(cd "$2" && pwd) || exit 2
package=$(ls "$build"/deb/circle-steer_*.deb 2>/dev/null | head -n 1)
[ -n "$package" ] || { echo "deb-test: no package in $build/deb (make deb first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
check() {  # check NAME PROBLEM...: one line per check
    local name=$1
    shift
    if [ $# -eq 0 ]; then
        echo "PASS $name"
        passed=$((passed + 1))
    else
        local problem
        for problem; do echo "FAIL $name: $problem"; done
        failed=$((failed + 1))
    fi
}
skip() { echo "SKIPPED $1: $2"; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

version=$(cache CIRCLE_STEER_DEB_VERSION)
# The suffix names the release the package is built on and for (the ARM
# sysroot is this machine's release too).
release=$(. /etc/os-release && echo "${VERSION_ID:-}")
expected_version=$(cache CMAKE_PROJECT_VERSION)${release:++deb$release}
port=$(cache CIRCLE_STEER_SERIAL_PORT)
baud=$(cache CIRCLE_STEER_BAUD)
baud=${baud#B}
if [ "$kind" = host ]; then arch=$(dpkg --print-architecture); else arch=armhf; fi
field() { dpkg-deb --field "$package" "$1"; }
root=$work/root
dpkg-deb -x "$package" "$root"
needed=$(readelf -d "$root/usr/bin/circle-steer" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')

# --- Fields ---------------------------------------------------------------

problems=()
[ "$(basename "$package")" = "circle-steer_${version}_$arch.deb" ] ||
    problems+=("file name $(basename "$package"), expected circle-steer_${version}_$arch.deb")
[ "$version" = "$expected_version" ] ||
    problems+=("the build's package version is '$version', expected '$expected_version'")
for pair in "Package=circle-steer" "Version=$version" "Architecture=$arch" \
    "Section=misc" "Priority=optional"; do
    value=$(field "${pair%%=*}")
    [ "$value" = "${pair#*=}" ] || problems+=("${pair%%=*} is '$value', expected '${pair#*=}'")
done
maintainer=$(field Maintainer)
[[ $maintainer =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || problems+=("Maintainer '$maintainer' is no 'name <address>'")
description=$(field Description)
[[ $description == *"drives the controller on $port at $baud baud."* ]] ||
    problems+=("the description does not name $port at $baud baud")
check "$arch: fields" "${problems[@]}"

# One versioned entry for each library the program links, nothing else of
# OpenCV: core and imgproc, never the codecs. The board build may link its
# own OpenCV in, and then depends on none.
problems=()
depends=$(field Depends)
wanted=('libjpeg62-turbo' 'libc6' 'libstdc\+\+6')
if [ "$kind" != board ] || grep -q '^libopencv_core' <<<"$needed"; then
    wanted+=('libopencv-core[0-9][.0-9a-z]*' 'libopencv-imgproc[0-9][.0-9a-z]*')
else
    [[ $depends == *libopencv* ]] && problems+=("depends on OpenCV, which the program does not link: '$depends'")
fi
for want in "${wanted[@]}"; do
    [[ ", $depends," =~ ,\ ${want}\ \(\>=\ [^\)]+\), ]] || problems+=("no versioned $want in '$depends'")
done
[[ $depends == *libopencv-imgcodecs* ]] && problems+=("depends on the image codecs: '$depends'")
check "$arch: Depends from dpkg-shlibdeps: $depends" "${problems[@]}"

# --- Files ------------------------------------------------------------------

expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/circle-steer
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/circle-steer/
-rw-r--r-- root/root ./usr/share/doc/circle-steer/README.md
-rw-r--r-- root/root ./usr/share/doc/circle-steer/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/circle-steer/copyright
drwxr-xr-x root/root ./usr/share/doc/circle-steer/doc/
-rw-r--r-- root/root ./usr/share/doc/circle-steer/doc/board-build.md
-rw-r--r-- root/root ./usr/share/doc/circle-steer/doc/cameras.md
-rw-r--r-- root/root ./usr/share/doc/circle-steer/doc/code.md
-rw-r--r-- root/root ./usr/share/doc/circle-steer/doc/command-line.md
-rw-r--r-- root/root ./usr/share/doc/circle-steer/doc/demo-snapshot.jpg
-rw-r--r-- root/root ./usr/share/doc/circle-steer/doc/rehearsal-bearing.svg
-rw-r--r-- root/root ./usr/share/doc/circle-steer/doc/rehearsal.md
-rw-r--r-- root/root ./usr/share/doc/circle-steer/doc/testing.md
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/circle-steer.1.gz"
contents=$(dpkg-deb --contents "$package" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort -k3)
problems=()
[ "$contents" = "$expected" ] || problems+=("the contents differ:"$'\n'"$(diff <(echo "$expected") <(echo "$contents"))")
check "$arch: files, owners and modes" "${problems[@]}"

problems=()
machine=$(readelf -h "$root/usr/bin/circle-steer" 2>/dev/null | sed -n 's/^ *Machine: *//p')
case $arch in
    armhf) [ "$machine" = ARM ] || problems+=("the program is for '$machine', not ARM") ;;
    amd64) [ "$machine" = "Advanced Micro Devices X86-64" ] || problems+=("the program is for '$machine'") ;;
esac
readelf -S "$root/usr/bin/circle-steer" | grep -q '\.debug_info' && problems+=("the program is not stripped")
cmp -s "$root/usr/share/doc/circle-steer/README.md" "$top/README.md" || problems+=("README.md is not the project's")
for page in "$top"/doc/*.md; do
    cmp -s "$root/usr/share/doc/circle-steer/doc/${page##*/}" "$page" || problems+=("doc/${page##*/} is not the project's")
done
changelog_version=$(zcat "$root/usr/share/doc/circle-steer/changelog.gz" | dpkg-parsechangelog -l - -S Version 2>&1)
[ "$changelog_version" = "$version" ] || problems+=("the changelog's latest version is '$changelog_version'")
changelog_by=$(zcat "$root/usr/share/doc/circle-steer/changelog.gz" | dpkg-parsechangelog -l - -S Maintainer 2>&1)
[ "$changelog_by" = "$maintainer" ] || problems+=("the changelog's latest entry is by '$changelog_by'")
copyright=$root/usr/share/doc/circle-steer/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    problems+=("the copyright file is not in Debian's machine-readable format")
grep -qx 'License: Apache-2.0' "$copyright" || problems+=("the copyright file names no Apache-2.0 licence")
grep -qx "Upstream-Contact: $maintainer" "$copyright" || problems+=("the copyright's contact is not the maintainer")
if [ -f /usr/share/common-licenses/Apache-2.0 ]; then
    cmp -s "$top/LICENSE" /usr/share/common-licenses/Apache-2.0 || problems+=("LICENSE is not the Apache License 2.0")
fi
grep -q '^# SPDX-License-Identifier: Apache-2.0$' "$top/CMakeLists.txt" || problems+=("no SPDX line in CMakeLists.txt")
check "$arch: program, changelog $version, copyright and licence" "${problems[@]}"

# --- lintian ----------------------------------------------------------------

if command -v lintian >/dev/null; then
    lintian_out=$(lintian --display-info --pedantic "$package" 2>&1 | grep -v 'running with root privileges')
    problems=()
    errors=$(grep '^E:' <<<"$lintian_out")
    [ -z "$errors" ] || problems+=("$errors")
    warnings=$(grep -c '^W:' <<<"$lintian_out")
    check "$arch: lintian, no errors ($warnings warnings)" "${problems[@]}"
    grep -E '^(W|I|P):' <<<"$lintian_out" | sed 's/^/  lintian: /'
else
    skip "$arch: lintian" "lintian is not installed"
fi

# --- The manual page --------------------------------------------------------

man_page=$work/circle-steer.1
zcat "$root/usr/share/man/man1/circle-steer.1.gz" >"$man_page"
if command -v mandoc >/dev/null; then
    lint=$(mandoc -T lint -W warning "$man_page" 2>&1)
    check "$arch: mandoc -T lint is quiet" ${lint:+"$lint"}
else
    skip "$arch: mandoc -T lint" "mandoc is not installed"
fi
if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >"$work/man.txt")
    check "$arch: man --warnings renders it without a warning" ${warnings:+"$warnings"}
    sed -i 's/.\x08//g' "$work/man.txt"
    problems=()
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'DRIVE LINES' 'EXIT STATUS' FILES EXAMPLES NOTES 'SEE ALSO'; do
        grep -qx "$section" "$work/man.txt" || problems+=("no section $section")
    done
    grep -q "^ *$port\$" "$work/man.txt" || problems+=("FILES does not name $port")
    tr -s ' \t\n' ' ' <"$work/man.txt" | grep -q "set to $baud baud" || problems+=("FILES does not give the speed $baud")
    check "$arch: the manual page's sections, port and speed" "${problems[@]}"
else
    skip "$arch: man --warnings" "man is not installed"
fi

# --- The host's package installed -----------------------------------------------

# Every option of the usage text, and -f, which the usage text leaves out,
# with its long name, as the OPTIONS tags show them.
options_check() {  # options_check USAGE-TEXT
    local short long problems=()
    while read -r short long; do
        grep -q -- "^ *$short, $long\\b" "$work/man.txt" || problems+=("no '$short, $long' in OPTIONS")
    done < <(sed -n 's/^\(-[A-Za-z]\) | \(--[a-z_]*\).*/\1 \2/p' <<<"$1"; echo "-f --input_format")
    [ "$(grep -c '^-[A-Za-z] | --' <<<"$1")" -gt 0 ] || problems+=("the usage text lists no options")
    check "the manual page documents every option of the usage text" "${problems[@]}"
}

# The rig's lines, without the times, and the snapshot.
rig_run() {  # rig_run PROGRAM FOLDER
    mkdir -p "$2"
    (cd "$2" && "$build/tools/rig/circle-steer-rig" --program "$1" --timeout 60 \
        --image "$build/tools/rig/samples/ball-left.png" -- -o img1.jpg) 2>&1 |
        sed -e 's/^+[0-9.]* s  //' -e 's|snapshot written to .*|snapshot written|'
}

if [ "$kind" = host ]; then
    program=$root/usr/bin/circle-steer
    usage=$("$program" -h 2>&1)
    status=$?
    problems=()
    [ $status -eq 0 ] || problems+=("status $status")
    [ "$(head -n 1 <<<"$usage")" = "Usage: $program [options]" ] || problems+=("usage '$(head -n 1 <<<"$usage")'")
    check "installed: /usr/bin/circle-steer -h" "${problems[@]}"
    [ -f "$work/man.txt" ] && options_check "$usage"

    if [ -x "$build/tools/rig/circle-steer-rig" ]; then
        installed=$(rig_run "$program" "$work/installed")
        tree=$(rig_run "$build/app/circle-steer" "$work/tree")
        problems=()
        for line in "D,200,-200  turn right" "D,0,0  stop" "circle-steer exited with status 0"; do
            grep -qx -- "$line" <<<"$installed" || problems+=("no line '$line' in '$installed'")
        done
        [ "$installed" = "$tree" ] || problems+=("the build tree's program printed '$tree'")
        cmp -s "$work/installed/img1.jpg" "$work/tree/img1.jpg" || problems+=("the snapshots differ")
        check "installed: a rig run, the same as the build tree's program" "${problems[@]}"
        # The drive lines as the controller received them, each a tag of
        # DRIVE LINES with its line end.
        problems=()
        for line in $(sed -n 's/^\(D,[-0-9]*,[-0-9]*\)  .*/\1/p' <<<"$installed") D,-200,200; do
            grep -qx " *$line\\\\r\\\\n" "$work/man.txt" || problems+=("no drive line $line\\r\\n")
        done
        check "the manual page shows the drive lines the controller receives" "${problems[@]}"
    else
        skip "installed: a rig run" "$build has no rig (BUILD_TESTING=OFF)"
    fi
fi

# CPack lets dpkg-shlibdeps go on without package data: with a database
# that knows no package, Depends would be empty. The packaging must fail.
if [ "$kind" = host ]; then
    mkdir -p "$work/no-packages/info" "$work/no-packages/updates"
    : >"$work/no-packages/status"
    guard=$(cd "$build" && DPKG_ADMINDIR=$work/no-packages cpack -G DEB -B "$work/guard" 2>&1)
    status=$?
    problems=()
    [ $status -ne 0 ] || problems+=("cpack succeeded")
    [[ $(tr -s ' \n' ' ' <<<"$guard") == *"but Depends '' names no versioned"* ]] ||
        problems+=("no message about the empty Depends: '$guard'")
    ls "$work"/guard/*.deb >/dev/null 2>&1 && problems+=("it left a package: $(ls "$work"/guard/*.deb)")
    check "packaging fails when dpkg-shlibdeps finds no package data" "${problems[@]}"
fi

# A copy of the tracked files, as a fresh clone has them, packages with other
# serial settings, which the description and the manual page then name.
if [ "$kind" = host ] && git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
    clone=$work/clone
    mkdir -p "$clone"
    (cd "$top" && git ls-files -z | xargs -0 cp --parents -t "$clone" 2>/dev/null)
    problems=()
    if ! cmake -S "$clone" -B "$clone/build" -DBUILD_TESTING=OFF \
            -DCIRCLE_STEER_SERIAL_PORT=/dev/ttyAMA0 -DCIRCLE_STEER_BAUD=B115200 >"$work/clone.log" 2>&1; then
        problems+=("cannot configure: $(tail -n 5 "$work/clone.log")")
    elif ! clone_package=$(JOBS=${JOBS:-} sh "$clone/tools/deb/deb.sh" "$clone/build" 2>>"$work/clone.log"); then
        problems+=("cannot package: $(tail -n 5 "$work/clone.log")")
    else
        [[ $(dpkg-deb --field "$clone_package" Description) == *"on /dev/ttyAMA0 at 115200 baud."* ]] ||
            problems+=("the description does not name /dev/ttyAMA0 at 115200 baud")
        dpkg-deb --fsys-tarfile "$clone_package" | tar -xO ./usr/share/man/man1/circle-steer.1.gz | zcat |
            grep -q '^\.I /dev/ttyAMA0$' || problems+=("the manual page does not name /dev/ttyAMA0")
    fi
    check "a fresh copy of the sources packages for /dev/ttyAMA0 at 115200 baud" "${problems[@]}"
fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
