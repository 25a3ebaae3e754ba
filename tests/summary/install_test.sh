#!/bin/sh
# The installs of the suites against stand-ins for apt-get, dpkg-query, id and
# uname on PATH, which never touch the machine's package database: a lock
# that another program holds is waited for and its holder named, a wait has
# its end, a failed install is a FAILED row with apt's line, a user without
# root gets one line for everything a target needs (make test's too), and
# only another architecture makes the armhf suites SKIPPED.
#
#   tests/summary/install_test.sh SOURCE-DIR
set -eu

top=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stubs=$work/bin
mkdir -p "$stubs"
# The stand-ins' state: the installed packages, the calls to apt-get, and
# what apt-get meets (STANDIN_LOCK: free, held-briefly, held; STANDIN_INSTALL:
# ok, fails; STANDIN_LISTS_BUSY: how many updates find the lists' lock held).
export STANDIN=$work/state
mkdir -p "$STANDIN"
export TMPDIR=$work
failed=0
fail() { echo "FAIL $*"; failed=1; }

cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/sh
# dpkg-query -W -f=FORMAT PACKAGE
for pkg; do :; done
grep -qx "$pkg" "$STANDIN/installed" 2>/dev/null || exit 1
echo "install ok installed"
EOF
cat >"$stubs/apt-get" <<'EOF'
#!/bin/sh
# As apt 2.6: install waits DPkg::Lock::Timeout seconds for the dpkg lock,
# update does not wait for the lists' lock.
timeout=0
while [ "$1" = -o ]; do
    case $2 in DPkg::Lock::Timeout=*) timeout=${2#*=} ;; esac
    shift 2
done
command=$1
shift
echo "$command timeout=$timeout" >>"$STANDIN/calls"
if [ "$command" = update ]; then
    busy=$(cat "$STANDIN/lists-busy" 2>/dev/null || echo 0)
    if [ "$busy" -gt 0 ]; then
        echo $(( busy - 1 )) >"$STANDIN/lists-busy"
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 5151 (apt-get)"
        echo "E: Unable to lock directory /var/lib/apt/lists/"
        exit 100
    fi
    exit 0
fi
held() {
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)"
    echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?"
    exit 100
}
case ${STANDIN_LOCK:-free} in
    held-briefly) [ "$timeout" -gt 0 ] || held; sleep 1 ;;
    # After a wait of its own, apt names no holder.
    held) [ "$timeout" -eq 0 ] || { sleep "$timeout"
              echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?"
              exit 100; }
          held ;;
esac
for pkg; do
    case $pkg in -*) continue ;; esac
    if [ "${STANDIN_INSTALL:-ok}" = fails ]; then
        echo "Reading package lists..."
        echo "E: Unable to locate package $pkg"
        exit 100
    fi
    echo "$pkg" >>"$STANDIN/installed"
done
EOF
cat >"$stubs/id" <<'EOF'
#!/bin/sh
[ "$1" = -u ] && echo "${STANDIN_UID:-0}"
EOF
cat >"$stubs/uname" <<'EOF'
#!/bin/sh
[ "$1" = -m ] && echo "${STANDIN_MACHINE:-x86_64}"
EOF
chmod +x "$stubs"/*
export PATH="$stubs:$PATH"

ensure="sh $top/tools/ensure-packages.sh"
reset() { rm -f "$STANDIN"/*; : >"$STANDIN/installed"; }

# --- The lock --------------------------------------------------------------

# Held by another program: the holder is named, the install waits in apt with
# the time that is left, and then goes on.
reset
echo 1 >"$STANDIN/lists-busy"
status=0
STANDIN_LOCK=held-briefly APT_LOCK_WAIT=30 $ensure cmake libpng-dev >"$work/out" 2>&1 || status=$?
[ $status -eq 0 ] || fail "held lock: status $status: $(cat "$work/out")"
grep -q '^ensure-packages: the package manager is busy: waiting for process 5151 (apt-get), which holds /var/lib/apt/lists/lock, at most [0-9]* s more (APT_LOCK_WAIT=30)$' "$work/out" ||
    fail "held lock: the lists' holder is not named: $(cat "$work/out")"
grep -q 'waiting for process 4242 (unattended-upgr), which holds /var/lib/dpkg/lock-frontend' "$work/out" ||
    fail "held lock: the dpkg lock's holder is not named: $(cat "$work/out")"
[ "$(grep -c '^update' "$STANDIN/calls")" -eq 2 ] || fail "held lock: the update was not tried again: $(cat "$STANDIN/calls")"
# The first try takes the lock at once or names its holder; the next one has
# apt wait the time that is left of the 30 s.
waited=$(sed -n 's/^install timeout=//p' "$STANDIN/calls" | tr '\n' ' ')
case $waited in
    "0 2"[0-9]" " | "0 30 ") ;;
    *) fail "held lock: apt's waits were '$waited', expected 0, then what is left of 30 s" ;;
esac
grep -qx libpng-dev "$STANDIN/installed" || fail "held lock: nothing was installed after the wait"

# Held for longer than APT_LOCK_WAIT: the install gives up when that time is
# out, and its last line is apt's.
reset
started=$(date +%s)
status=0
STANDIN_LOCK=held APT_LOCK_WAIT=3 $ensure cmake >"$work/out" 2>&1 || status=$?
took=$(( $(date +%s) - started ))
[ $status -eq 1 ] || fail "lock held on: status $status, expected 1"
[ $took -ge 3 ] && [ $took -le 10 ] || fail "lock held on: gave up after $took s, expected 3 s"
[ "$(tail -n 1 "$work/out")" = "ensure-packages: gave up after 3 s waiting for the package manager (APT_LOCK_WAIT): E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" ] ||
    fail "lock held on: the last line is '$(tail -n 1 "$work/out")'"

# --- Without root: one line ------------------------------------------------

# Every package a target needs in one sudo line, the installed ones left
# out; make demo's build with the rig's libpng among them.
reset
echo cmake >"$STANDIN/installed"
STANDIN_UID=1000 $ensure cmake libjpeg-dev libpng-dev libjpeg-dev >"$work/out" 2>&1 && fail "without root: the install passed"
[ "$(grep -c 'sudo apt-get install' "$work/out")" -eq 1 ] &&
    grep -q '^  sudo apt-get install libjpeg-dev libpng-dev$' "$work/out" ||
    fail "without root: not the one line of what is missing: $(cat "$work/out")"
[ ! -s "$STANDIN/calls" ] || fail "without root: apt-get was called"
reset
STANDIN_UID=1000 make -C "$top" --no-print-directory deps BUILD="$work/build" TEST_SUMMARY="$work/rows" >"$work/out" 2>&1 &&
    fail "without root: make deps passed"
lines=$(grep 'sudo apt-get install' "$work/out" || true)
[ "$(echo "$lines" | grep -c .)" -eq 1 ] && echo "$lines" | grep -q ' libpng-dev' && echo "$lines" | grep -q ' cmake' ||
    fail "without root: make deps gave not one line with the build's and the rig's packages: $(cat "$work/out")"

# make test's packages, every suite's, in that one line too; on another
# architecture none of the suites that can never run there.
for machine in x86_64 armv7l; do
    reset
    STANDIN_MACHINE=$machine STANDIN_UID=1000 make -C "$top" --no-print-directory test-packages BUILD="$work/build" \
        TEST_SUMMARY="$work/rows" >"$work/out" 2>&1 && fail "without root on $machine: make test-packages passed"
    line=$(grep 'sudo apt-get install' "$work/out" || true)
    [ "$(echo "$line" | grep -c .)" -eq 1 ] || fail "without root on $machine: not one line: $(cat "$work/out")"
    for pkg in cmake libpng-dev lintian g++-arm-linux-gnueabihf qemu-user-static qemu-user qemu-system-arm \
               qemu-system-x86 libcamera-tools; do
        case "$machine:$pkg" in
            x86_64:* | *:cmake | *:libpng-dev | *:lintian) want=yes ;;
            *) want=no ;;
        esac
        has=no
        case "$line " in *" $pkg "*) has=yes ;; esac
        [ $has = $want ] || fail "without root on $machine: $pkg in make test's line: $has, expected $want: $line"
    done
done

# --- Rows ------------------------------------------------------------------

# A failed install is a FAILED row with apt's line, and the suites that
# needed it are not run; nothing is SKIPPED.
reset
export TEST_SUMMARY=$work/rows
summary="sh $top/tools/test-summary.sh"
$summary clear
status=0
STANDIN_INSTALL=fails sh "$top/tools/arm/arm.sh" test "$work/arm" base >"$work/out" 2>&1 || status=$?
[ $status -eq 1 ] || fail "failed install: arm.sh test ended with $status, expected 1"
$summary table armhf-base armhf-base-no-neon | sed -E 's/ +/ /g; s/ ([0-9]+m)?[0-9]+s / T /' >"$work/table"
grep -qx 'armhf-packages - - - T FAILED: exit status 1: ensure-packages: apt-get install failed: E: Unable to locate package cmake' "$work/table" ||
    fail "failed install: no FAILED row with apt's line: $(cat "$work/table")"
grep -qx 'armhf-base - - - - not run' "$work/table" || fail "failed install: armhf-base is not 'not run': $(cat "$work/table")"
grep -q '^total .* FAILED: armhf-packages$' "$work/table" || fail "failed install: the total does not name it: $(cat "$work/table")"
grep -q SKIPPED "$work/table" && fail "failed install: a row says SKIPPED: $(cat "$work/table")"

# Another architecture: SKIPPED with that reason, whatever apt could do, and
# nothing installed for it.
reset
$summary clear
status=0
STANDIN_MACHINE=armv7l sh "$top/tools/arm/arm.sh" test "$work/arm" base board >"$work/out" 2>&1 || status=$?
[ $status -eq 77 ] || fail "other architecture: arm.sh test ended with $status, expected 77"
status=0
STANDIN_MACHINE=armv7l $summary run arm-counter sh "$top/tools/arm/counter.sh" test "$work/arm" >"$work/out" 2>&1 || status=$?
[ $status -eq 77 ] || fail "other architecture: the counter ended with $status, expected 77"
$summary table | sed -E 's/ +/ /g; s/ ([0-9]+m)?[0-9]+s / T /' | grep -E '^(armhf|arm-counter)' >"$work/table"
cat >"$work/expected" <<'TABLE'
armhf-base - - - - SKIPPED: the host is armv7l, not x86-64
armhf-base-no-neon - - - - SKIPPED: the host is armv7l, not x86-64
armhf-board - - - - SKIPPED: the host is armv7l, not x86-64
arm-counter - - - T SKIPPED: the host is armv7l, not x86-64
TABLE
diff -u "$work/expected" "$work/table" || fail "other architecture: the rows differ (- expected, + printed)"
[ ! -s "$STANDIN/calls" ] || fail "other architecture: apt-get was called: $(cat "$STANDIN/calls")"

[ $failed -eq 0 ] && echo "the installs wait for apt, fail with its line, and skip only on another architecture"
exit $failed
