#!/bin/sh
# Builds an armhf sysroot from Debian's armhf packages, without touching the
# host's dpkg: a private apt configuration (its own architecture, sources,
# lists, cache and an empty dpkg status) resolves the packages and their
# dependencies, `apt-get download` fetches them and `dpkg-deb -x` unpacks them.
#
#   tools/arm/sysroot.sh DIR PACKAGE...
#
# DIR/apt holds the apt state and the downloaded .deb files, DIR/sysroot the
# unpacked tree. A second run with the same packages does nothing; downloads
# are kept, so a changed list fetches only what is new.
set -eu

[ $# -ge 2 ] || { echo "usage: $0 DIR PACKAGE..." >&2; exit 2; }
dir=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
apt="$dir/apt"
sysroot="$dir/sysroot"
stamp="$sysroot/.packages"

wanted=$(printf '%s\n' "$@" | sort -u | tr '\n' ' ')
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    exit 0
fi

mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" \
         "$apt/preferences.d" "$apt/debs"
: > "$apt/status"
sh "$here/apt-sources.sh" > "$apt/sources.list"
[ -s "$apt/sources.list" ] || { echo "sysroot: the host's apt sources name no Debian archive" >&2; exit 1; }

cat > "$apt/apt.conf" <<CONF
APT::Architecture "armhf";
APT::Architectures { "armhf"; };
APT::Install-Recommends "false";
Acquire::Languages "none";
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::Etc::Preferences "$apt/preferences";
Dir::Etc::PreferencesParts "$apt/preferences.d";
Dir::State "$apt";
Dir::State::Lists "$apt/lists";
Dir::State::status "$apt/status";
Dir::Cache "$apt/cache";
Debug::NoLocking "true";
CONF
export APT_CONFIG="$apt/apt.conf"

# The lists are fetched once and kept; delete DIR/apt/lists to refresh them.
if ! ls "$apt/lists/"*_Packages* >/dev/null 2>&1; then
    echo "sysroot: fetching the armhf package lists"
    apt-get update -q >"$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; exit 1; }
fi

# Against an empty status, a simulated install names every package the
# wanted ones need, with the version apt chose.
# shellcheck disable=SC2086
apt-get install -s -q $wanted >"$apt/resolve.log" 2>&1 || { cat "$apt/resolve.log" >&2; exit 1; }
sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1=\2/p' "$apt/resolve.log" > "$apt/closure"
echo "sysroot: $(wc -l < "$apt/closure") armhf packages"

missing=""
while IFS= read -r spec; do
    name=${spec%%=*}; version=${spec#*=}
    # apt names files with the epoch's colon escaped as %3a.
    file="${name}_$(printf '%s' "$version" | sed 's/:/%3a/')_"
    ls "$apt/debs/$file"*.deb >/dev/null 2>&1 || missing="$missing $spec"
done < "$apt/closure"
if [ -n "$missing" ]; then
    echo "sysroot: downloading$(echo "$missing" | wc -w | tr -d ' ') packages"
    # shellcheck disable=SC2086
    (cd "$apt/debs" && apt-get download -q $missing >"$apt/download.log" 2>&1) \
        || { cat "$apt/download.log" >&2; exit 1; }
fi

rm -rf "$sysroot"
mkdir -p "$sysroot"
while IFS= read -r spec; do
    name=${spec%%=*}; version=${spec#*=}
    file="${name}_$(printf '%s' "$version" | sed 's/:/%3a/')_"
    for deb in "$apt/debs/$file"*.deb; do
        dpkg-deb -x "$deb" "$sysroot"
    done
done < "$apt/closure"

# Some libraries (BLAS, LAPACK) reach their usual names only through the
# alternatives their maintainer scripts set up; dpkg-deb -x runs no scripts,
# so make those links here, the highest priority winning.
while IFS= read -r spec; do
    name=${spec%%=*}; version=${spec#*=}
    file="${name}_$(printf '%s' "$version" | sed 's/:/%3a/')_"
    for deb in "$apt/debs/$file"*.deb; do
        dpkg-deb -I "$deb" postinst 2>/dev/null || true
    done
done < "$apt/closure" | sed -e ':a' -e '/\\$/{N;s/\\\n//;ba}' | tr -d '"' | tr '\t' ' ' |
    sed -n 's|.*update-alternatives  *--install  *\(/[^ ]*\)  *[^ ]*  *\(/[^ ]*\)  *\([0-9]*\).*|\3 \1 \2|p' |
    sort -k1,1nr | while read -r _ link target; do
        case "$link" in /lib/*|/usr/lib/*) ;; *) continue ;; esac
        [ -e "$sysroot$link" ] || [ ! -e "$sysroot$target" ] || ln -s "$target" "$sysroot$link"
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
