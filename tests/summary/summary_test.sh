#!/bin/sh
# The table that ends make test, made from recorded outputs of the suites: a
# passing CTest run, a failing one, a skipped suite, a failing shell suite,
# one that died before it counted anything, and a build that failed.
#
#   tests/summary/summary_test.sh TEST-SUMMARY-SCRIPT FIXTURES
set -eu

script=$1 fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TEST_SUMMARY="$work/rows"
failed=0

# expect_status STATUS COMMAND...: the suite's own status comes back.
expect_status() {
    want=$1
    shift
    status=0
    "$@" >/dev/null || status=$?
    [ "$status" -eq "$want" ] || { echo "FAIL $*: status $status, expected $want"; failed=1; }
}

# replay NAME STATUS FIXTURE: a suite that printed FIXTURE and ended with STATUS.
replay() {
    expect_status "$2" sh "$script" run "$1" sh -c 'cat "$1"; exit "$2"' - "$fixtures/$3" "$2"
}

# A row from before the clear, and a suite run twice: only its last run
# counts, with its own cases.
replay stale 0 ctest-passed.txt
sh "$script" clear
replay real-driver-x86 1 deb-failed.txt
replay unit 0 ctest-passed.txt
replay sanitizer 8 ctest-failed.txt
replay real-driver-x86 77 vm-skipped.txt
replay package-host 1 deb-failed.txt
expect_status 1 sh "$script" run died sh -c 'echo "vm: no program at /x (build it first)" >&2; exit 1'
sh "$script" skip armhf-base "the host is aarch64, not x86-64"

# The times vary: each becomes T; the column widths go with them.
sh "$script" table --status 2 unit sanitizer later |
    sed -E 's/ +/ /g; s/ ([0-9]+m)?[0-9]+s / T /; s/^-+$/---/' >"$work/table"
cat >"$work/expected" <<'TABLE'

Test summary
---
suite passed failed skipped time result
---
unit 3 0 1 T ok
sanitizer 2 2 2 T FAILED
real-driver-x86 - - - T SKIPPED: this guest needs a x86_64 host, this one is aarch64
package-host 2 1 1 T FAILED
died - - - T FAILED: exit status 1: vm: no program at /x (build it first)
armhf-base - - - - SKIPPED: the host is aarch64, not x86-64
later - - - - not run
---
total 7 3 4 T FAILED: sanitizer package-host died
---
unit: skipped RigSymbols.SanitizerStillChecksWhatTheCameraWrites
sanitizer: failed SteerColumns.RightOfTheBand
sanitizer: failed Rig.ProgramRuns (Not Run)
sanitizer: skipped Capture.NoDevice
sanitizer: skipped Snapshot.Quality (Disabled)
package-host: failed amd64: files, owners and modes: the contents differ:
package-host: skipped amd64: lintian: lintian is not installed
TABLE
echo "Each suite's output: $TEST_SUMMARY/SUITE.log" >>"$work/expected"
if ! diff -u "$work/expected" "$work/table"; then
    echo "FAIL the table differs from the one expected (- expected, + printed)"
    failed=1
fi
cmp -s "$fixtures/ctest-passed.txt" "$TEST_SUMMARY/unit.log" || { echo "FAIL unit.log is not what unit printed"; failed=1; }

# Without a summary folder a suite just runs.
status=0
env -u TEST_SUMMARY sh "$script" run alone sh -c 'exit 3' || status=$?
[ "$status" -eq 3 ] && [ ! -e "$TEST_SUMMARY/alone.row" ] ||
    { echo "FAIL without TEST_SUMMARY: status $status, or a row was written"; failed=1; }

# The rows of a run in another folder (the other release's chroot) come over
# with a prefix, their counts and cases; a suite that left none there failed.
TEST_SUMMARY="$work/chroot" replay unit 0 ctest-passed.txt
TEST_SUMMARY="$work/chroot" replay sanitizer 8 ctest-failed.txt
sh "$script" clear
expect_status 1 sh "$script" import deb13 "$work/chroot" unit sanitizer package-host
sh "$script" table deb13-unit deb13-sanitizer deb13-package-host |
    sed -E 's/ +/ /g; s/ ([0-9]+m)?[0-9]+s / T /' | grep '^deb13-' >"$work/imported"
cat >"$work/expected" <<TABLE
deb13-unit 3 0 1 T ok
deb13-sanitizer 2 2 2 T FAILED
deb13-package-host - - - - FAILED: it left no result in $work/chroot
deb13-unit: skipped RigSymbols.SanitizerStillChecksWhatTheCameraWrites
deb13-sanitizer: failed SteerColumns.RightOfTheBand
deb13-sanitizer: failed Rig.ProgramRuns (Not Run)
deb13-sanitizer: skipped Capture.NoDevice
deb13-sanitizer: skipped Snapshot.Quality (Disabled)
TABLE
if ! diff -u "$work/expected" "$work/imported"; then
    echo "FAIL the imported rows differ from the ones expected (- expected, + printed)"
    failed=1
fi
cmp -s "$fixtures/ctest-passed.txt" "$TEST_SUMMARY/deb13-unit.log" || { echo "FAIL deb13-unit.log is not what unit printed"; failed=1; }
expect_status 0 sh "$script" import deb13 "$work/chroot" unit

# A run whose build failed before any suite reported is not ok; a clean run is.
sh "$script" clear
sh "$script" table --status 2 unit | grep -q '^total .* FAILED before a suite reported' ||
    { echo "FAIL a run that failed in its build is not FAILED"; failed=1; }
replay unit 0 ctest-passed.txt
sh "$script" table --status 0 unit | grep -q '^total .* ok$' || { echo "FAIL a passing run is not ok"; failed=1; }

# A step that failed (a build) is a row of its own, named in the total, with
# its error rather than make's closing line; one that passes leaves none, and
# takes away the row of its last failure.
sh "$script" clear
expect_status 2 sh "$script" step asan-build sh -c \
    'echo "[ 40%] Building CXX object app/CMakeFiles/app.dir/main.cpp.o"
     echo "c++: error: unrecognized command-line option -fbogus"
     echo "gmake: *** [Makefile:146: all] Error 2"; exit 2'
expect_status 0 sh "$script" step build true
sh "$script" table --status 2 unit sanitizer | sed -E 's/ +/ /g; s/ ([0-9]+m)?[0-9]+s / T /' >"$work/table"
grep -qx 'asan-build - - - T FAILED: exit status 2: c++: error: unrecognized command-line option -fbogus' "$work/table" &&
    grep -qx 'sanitizer - - - - not run' "$work/table" && grep -q '^total .* FAILED: asan-build$' "$work/table" &&
    ! grep -q '^build ' "$work/table" || { echo "FAIL the failed build's row:"; cat "$work/table"; failed=1; }
expect_status 0 sh "$script" step asan-build true
[ ! -e "$TEST_SUMMARY/asan-build.row" ] || { echo "FAIL a build that passed keeps its failed row"; failed=1; }

[ $failed -eq 0 ] && echo "the test summary reads every suite's output as expected"
exit $failed
