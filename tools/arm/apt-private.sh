# Sourced by the ARM scripts: a private apt for Debian's armhf archive that
# leaves the host's dpkg untouched (its own APT::Architecture, sources, lists,
# cache and an empty dpkg status, all under one folder).

# apt_private_setup DIR: writes DIR/apt.conf and friends, exports APT_CONFIG,
# and fetches the package lists when it has none from the last day.
apt_private_setup() {
    apt_dir=$1
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
             "$apt_dir/sources.list.d" "$apt_dir/preferences.d" "$apt_dir/debs"
    [ -f "$apt_dir/status" ] || : > "$apt_dir/status"
    # Scripts that run side by side take turns at this apt, which keeps no
    # locks of its own (Debug::NoLocking): each for as long as it runs.
    exec 6>"$apt_dir/lock"
    flock 6
    sh "$(dirname "$0")/apt-sources.sh" > "$apt_dir/sources.list.new"
    [ -s "$apt_dir/sources.list.new" ] || {
        echo "apt: the host's apt sources name no Debian archive of its release" >&2; return 1; }
    mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
    cat > "$apt_dir/apt.conf" <<CONF
APT::Architecture "armhf";
APT::Architectures { "armhf"; };
APT::Install-Recommends "false";
APT::Sandbox::User "root";
Acquire::Languages "none";
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::Etc::Preferences "$apt_dir/preferences";
Dir::Etc::PreferencesParts "$apt_dir/preferences.d";
Dir::State "$apt_dir";
Dir::State::Lists "$apt_dir/lists";
Dir::State::status "$apt_dir/status";
Dir::Cache "$apt_dir/cache";
Debug::NoLocking "true";
CONF
    export APT_CONFIG="$apt_dir/apt.conf"
    # Lists older than a day may name packages the archive has dropped.
    if [ -z "$(find "$apt_dir/lists.stamp" -mmin -1440 2>/dev/null)" ]; then
        echo "apt: fetching the armhf package lists"
        apt-get update -q >"$apt_dir/update.log" 2>&1 || { cat "$apt_dir/update.log" >&2; return 1; }
        touch "$apt_dir/lists.stamp"
    fi
}

# apt_deb_files PACKAGE: the cached .deb of NAME=VERSION, as apt names it (the
# epoch's colon escaped as %3a).
apt_deb_files() {
    name=${1%%=*}; version=${1#*=}
    ls "$apt_dir/debs/${name}_$(printf '%s' "$version" | sed 's/:/%3a/')_"*.deb 2>/dev/null
}

# apt_fetch PACKAGE...: downloads the NAME=VERSION packages that are not cached.
apt_fetch() {
    missing=""
    for pkg in "$@"; do
        apt_deb_files "$pkg" >/dev/null || missing="$missing $pkg"
    done
    [ -n "$missing" ] || return 0
    echo "apt: downloading $(echo "$missing" | wc -w | tr -d ' ') armhf packages"
    # shellcheck disable=SC2086
    (cd "$apt_dir/debs" && apt-get download -q $missing >"$apt_dir/download.log" 2>&1) \
        || { cat "$apt_dir/download.log" >&2; return 1; }
}

# apt_candidate NAME: NAME=VERSION of the version apt would install.
apt_candidate() {
    version=$(apt-cache policy "$1" | sed -n 's/^ *Candidate: //p')
    [ -n "$version" ] && [ "$version" != "(none)" ] || {
        echo "apt: no armhf package $1" >&2; return 1; }
    echo "$1=$version"
}
