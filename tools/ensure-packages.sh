#!/bin/sh
# Makes sure the named Debian packages are installed. As root it installs the
# missing ones with apt-get; otherwise it prints the one command to run and
# fails. Exit status 0 when they are all installed, 1 when they are not.
#
# Where another program holds the package manager's locks (an apt-get, an
# updater, unattended-upgrades), it says who and waits for them, at most
# APT_LOCK_WAIT seconds (default 600) in all; then it fails with apt's line.
# A failed install ends with apt's own error lines.
set -eu

wait_limit=${APT_LOCK_WAIT:-600}
case $wait_limit in
    '' | *[!0-9]*) echo "ensure-packages: APT_LOCK_WAIT must be a number of seconds, not '$wait_limit'" >&2; exit 2 ;;
esac

# The named packages that are not installed, each once.
missing_packages() {
    seen=" "
    for pkg in "$@"; do
        case $seen in *" $pkg "*) continue ;; esac
        seen="$seen$pkg "
        status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
        case "$status" in
            *"install ok installed"*) ;;
            *) printf ' %s' "$pkg" ;;
        esac
    done
}

missing=$(missing_packages "$@")
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "circle-steer needs these Debian packages. Install them with:" >&2
    echo "  sudo apt-get install$missing" >&2
    exit 1
fi

# The wait, however it is spent, ends at one time.
deadline=$(( $(date +%s) + wait_limit ))
seconds_left() {
    left=$(( deadline - $(date +%s) ))
    [ "$left" -gt 0 ] || left=0
    echo "$left"
}

# make test runs some suites side by side: one of its installs at a time.
if command -v flock >/dev/null; then
    turn=${TMPDIR:-/tmp}/circle-steer-apt.lock
    exec 9>"$turn"
    if ! flock -n 9; then
        echo "ensure-packages: waiting for another install of circle-steer's to end ($turn), at most $wait_limit s (APT_LOCK_WAIT)" >&2
        flock -w "$(seconds_left)" 9 || {
            echo "ensure-packages: gave up after $wait_limit s waiting for the other install (APT_LOCK_WAIT)" >&2; exit 1; }
    fi
    # That install may have brought some of them.
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && exit 0
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# apt_get ARG...: apt-get ARG..., which waits while another program holds a
# lock of the package manager. The first try takes the locks at once or names
# their holder; later tries leave the wait to apt (DPkg::Lock::Timeout) where
# it waits itself, and try again a little later where it does not (the lists'
# lock of apt-get update).
apt_get() {
    timeout=0 holder_told="" named=""
    while :; do
        if apt-get -o DPkg::Lock::Timeout="$timeout" "$@" >"$log" 2>&1; then
            return 0
        fi
        # At once apt names the holder; after a wait of its own it says only
        # that it could not have the lock.
        busy=$(grep -E '^E: (Could not get lock |Unable to acquire the dpkg frontend lock|Unable to lock )' "$log" |
            grep -v 'Permission denied' | head -n 1 || true)
        case $busy in "E: Could not get lock "*) named=$busy ;; esac
        if [ -z "$busy" ]; then
            # What apt said, then its first error once more, last: the line
            # that the test summary shows.
            grep -E '^(E|W): |^ ' "$log" >&2 || tail -n 5 "$log" >&2
            error=$(grep '^E: ' "$log" | head -n 1 || true)
            echo "ensure-packages: apt-get $1 failed: ${error:-$(tail -n 1 "$log")}" >&2
            return 1
        fi
        left=$(seconds_left)
        if [ "$left" -eq 0 ]; then
            echo "ensure-packages: gave up after $wait_limit s waiting for the package manager (APT_LOCK_WAIT): ${named:-$busy}" >&2
            return 1
        fi
        # "E: Could not get lock FILE. It is held by process PID (COMMAND)"
        holder=$(echo "${named:-$busy}" | sed -n 's/^E: Could not get lock \(.*\)\. It is held by \(.*\)$/\2, which holds \1/p')
        holder=${holder:-${busy#E: }}
        if [ "$holder" != "$holder_told" ]; then
            echo "ensure-packages: the package manager is busy: waiting for $holder," \
                 "at most $left s more (APT_LOCK_WAIT=$wait_limit)" >&2
            holder_told=$holder
        fi
        sleep $(( left < 2 ? left : 2 ))
        timeout=$(seconds_left)
    done
}

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
# Package lists may be missing or stale on a fresh machine.
apt_get update -q
# shellcheck disable=SC2086
apt_get install -y -q --no-install-recommends $missing
