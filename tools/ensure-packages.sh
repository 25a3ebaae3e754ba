#!/bin/sh
# Makes sure the named Debian packages are installed. As root it installs the
# missing ones with apt-get; otherwise it prints the command to run and fails.
set -eu

missing=""
for pkg in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $pkg" ;;
    esac
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "circle-steer needs these Debian packages. Install them with:" >&2
    echo "  sudo apt-get install$missing" >&2
    exit 1
fi

# make test runs some suites side by side: one apt at a time.
if command -v flock >/dev/null; then
    exec 9>"${TMPDIR:-/tmp}/circle-steer-apt.lock"
    flock 9
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
# Package lists may be missing or stale on a fresh machine.
apt-get update -q >/dev/null
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing >/dev/null
