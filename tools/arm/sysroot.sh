#!/bin/sh
# Builds an armhf sysroot from Debian's armhf packages, without touching the
# host's dpkg: a private apt configuration resolves the packages and their
# dependencies, `apt-get download` fetches them and `dpkg-deb -x` unpacks them.
#
#   tools/arm/sysroot.sh DIR PACKAGE...
#
# DIR/apt holds the apt state and the downloaded .deb files, DIR/sysroot the
# unpacked tree. A second run with the same packages does nothing; downloads
# are kept, so a changed list fetches only what is new. A PACKAGE of the
# form NAME:/PATH stands for the files of package NAME at or under PATH
# ("NAME:/" all of them), taken without the packages that NAME depends on.
set -eu

[ $# -ge 2 ] || { echo "usage: $0 DIR PACKAGE..." >&2; exit 2; }
mkdir -p "$1"
dir=$(cd "$1" && pwd); shift
sysroot="$dir/sysroot"
stamp="$sysroot/.packages"
. "$(dirname "$0")/apt-private.sh"

wanted=$(printf '%s\n' "$@" | sort -u | tr '\n' ' ')
packages="" files=""
for arg in $wanted; do
    case $arg in
        *:/*) files="$files $arg" ;;
        *) packages="$packages $arg" ;;
    esac
done
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    exit 0
fi
apt_private_setup "$dir/apt"

# Against the empty status, a simulated install names every package the
# wanted ones need, with the version apt chose.
# shellcheck disable=SC2086
apt-get install -s -q $packages >"$apt_dir/resolve.log" 2>&1 || { cat "$apt_dir/resolve.log" >&2; exit 1; }
sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1=\2/p' "$apt_dir/resolve.log" > "$apt_dir/closure"
echo "sysroot: $(wc -l < "$apt_dir/closure") armhf packages"
file_packages=""
for arg in $files; do
    file_packages="$file_packages $(apt_candidate "${arg%%:/*}")"
done
# shellcheck disable=SC2046,SC2086
apt_fetch $(cat "$apt_dir/closure") $file_packages

rm -rf "$sysroot"
mkdir -p "$sysroot"
for pkg in $(cat "$apt_dir/closure"); do
    for deb in $(apt_deb_files "$pkg"); do
        dpkg-deb -x "$deb" "$sysroot"
    done
done

for arg in $files; do
    pkg=$(apt_candidate "${arg%%:/*}")
    path=/${arg#*:/}
    dpkg-deb --fsys-tarfile "$(apt_deb_files "$pkg")" | tar -x -C "$sysroot" ".$path" ||
        { echo "sysroot: no $path in $pkg" >&2; exit 1; }
done

# Some libraries (BLAS, LAPACK) reach their usual names only through the
# alternatives their maintainer scripts set up; dpkg-deb -x runs no scripts,
# so make those links here, the highest priority winning.
for pkg in $(cat "$apt_dir/closure"); do
    for deb in $(apt_deb_files "$pkg"); do
        dpkg-deb -I "$deb" postinst 2>/dev/null || true
    done
done | sed -e ':a' -e '/\\$/{N;s/\\\n//;ba}' | tr -d '"' | tr '\t' ' ' |
    sed -n 's|.*update-alternatives  *--install  *\(/[^ ]*\)  *[^ ]*  *\(/[^ ]*\)  *\([0-9]*\).*|\3 \1 \2|p' |
    sort -k1,1nr | while read -r _ link target; do
        case "$link" in /lib/*|/usr/lib/*) ;; *) continue ;; esac
        [ -e "$sysroot$link" ] || [ ! -e "$sysroot$target" ] || ln -s "$target" "$sysroot$link"
    done

# Debian 13 ships every file under /usr and leaves the merged-/usr links to
# its installer: the loader's path /lib/ld-linux-armhf.so.3 needs them. Debian
# 12's packages still fill /lib and /bin themselves.
for top in bin sbin lib; do
    [ -e "$sysroot/$top" ] || [ ! -d "$sysroot/usr/$top" ] || ln -s "usr/$top" "$sysroot/$top"
done

# Links that point at absolute paths would leave the sysroot: make them
# relative to the link's own folder.
find "$sysroot" -type l | while IFS= read -r link; do
    target=$(readlink "$link")
    case "$target" in
        /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link" ;;
    esac
done

printf '%s' "$wanted" > "$stamp"
echo "sysroot: ready in $sysroot"
