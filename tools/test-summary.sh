#!/bin/sh
# One row of results for each test suite, and the table of them that ends
# `make test`. The rows live in the folder $TEST_SUMMARY (the Makefile sets
# BUILD/test-summary); without it, `run` only runs its command.
#
#   tools/test-summary.sh run NAME COMMAND [ARG...]
#       runs COMMAND, shows its output (standard error too) and keeps it in
#       NAME.log, then records NAME's row; exits with COMMAND's status
#   tools/test-summary.sh step NAME COMMAND [ARG...]
#       a step that suites need (an install, a build): runs COMMAND as `run`
#       does, but leaves a row only when it fails, FAILED with the last line
#       that reads as an error (else its last line), so that the table names it
#   tools/test-summary.sh skip NAME REASON     records NAME as skipped
#   tools/test-summary.sh import PREFIX FOLDER NAME...
#       records the rows NAME of another run's folder (a chroot's) as
#       PREFIX-NAME, with their logs; a NAME that left no row there FAILED
#   tools/test-summary.sh clear                forgets every row
#   tools/test-summary.sh table [--status N] [NAME...]
#       prints the rows in the order the suites ran, then each NAME that has
#       no row as "not run"; N is the status of the run that the table ends
#
# The counts are the suite's own, read from its output:
#   - CTest's "P% tests passed, F tests failed out of T" and its lists of the
#     tests that failed and that did not run (skipped or disabled);
#   - the shell suites' closing "P passed, F failed", and their "FAIL CASE..."
#     lines when they are not CTest's;
#   - a comparison's closing "S the same as on OTHER, D different", and its
#     "DIFFERS CASE..." lines;
#   - one "SKIPPED CASE: REASON" line for each case left out.
# Status 0 is "ok", 77 "SKIPPED" (the reason from the last line that says
# SKIPPED), any other "FAILED".
set -eu

usage() {
    echo "usage: $0 run NAME COMMAND... | step NAME COMMAND... | skip NAME REASON | import PREFIX FOLDER NAME... | clear | table [--status N] [NAME...]" >&2
    exit 2
}

# The rows' folder, or nothing where no summary is kept.
folder=${TEST_SUMMARY:-}

need_folder() {
    [ -n "$folder" ] || { echo "test-summary: TEST_SUMMARY names no folder" >&2; exit 2; }
    mkdir -p "$folder"
}

# Names become file names and the table's first column.
check_name() {
    case $1 in
        '' | *[!A-Za-z0-9._-]*) echo "test-summary: bad suite name '$1'" >&2; exit 2 ;;
    esac
}

# write_row NAME PASSED FAILED SKIPPED SECONDS RESULT REASON, tab-separated
# after the time the suite began, which orders the table.
write_row() {
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$begun" "$@" >"$folder/$1.row.tmp"
    mv "$folder/$1.row.tmp" "$folder/$1.row"
}

# The counts of a suite's output: "PASSED FAILED SKIPPED" ("-" where it gave
# none), its failed and skipped cases into CASES, and on the last line what
# it said last, or last said SKIPPED about.
read_log() {  # read_log LOG CASES
    awk -v cases="$2" '
        function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
        /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$/ {
            ctest = 1; total += $NF; failed += $4; list = ""; next
        }
        $0 == "The following tests did not run:" { list = "SKIPPED"; next }
        $0 == "The following tests FAILED:" { list = "FAILED"; next }
        list != "" && /^\t/ {
            line = trim($0)
            sub(/^[0-9]+ - /, "", line)
            if (list == "SKIPPED") {
                skipped++
                # Disabled tests are not in the total, skipped ones are.
                if (line ~ /\(Skipped\)$/) ctest_skipped++
            }
            print list " " line > cases
            next
        }
        { list = "" }
        /^[0-9]+ passed, [0-9]+ failed$/ { plain = 1; plain_passed += $1; plain_failed += $3 }
        /^[0-9]+ the same as .*, [0-9]+ different$/ { plain = 1; plain_passed += $1; plain_failed += $(NF - 1) }
        /^(FAIL|DIFFERS) / { line = $0; sub(/^[A-Z]+ /, "", line); plain_cases[++plain_count] = "FAILED " trim(line) }
        /^SKIPPED / { skipped++; print trim($0) > cases }
        /SKIPPED/ { said_skipped = $0 }
        /[^ \t]/ { last = $0 }
        END {
            # What the tests of a CTest run print is theirs, not the run'"'"'s.
            if (ctest) passed = total - failed - ctest_skipped
            else {
                passed = plain_passed; failed = plain_failed
                for (i = 1; i <= plain_count; i++) print plain_cases[i] > cases
            }
            counted = ctest || plain
            printf "%s %s %s\n", counted ? passed : "-", counted ? failed : "-",
                counted || skipped ? skipped + 0 : "-"
            said = said_skipped != "" ? said_skipped : last
            # The words after SKIPPED are the reason.
            if (said_skipped != "") sub(/.*SKIPPED[,:]?[ \t]*/, "", said)
            print substr(trim(said), 1, 200)
        }' "$1"
}

# Runs the command with its output shown and kept in $log; sets log, begun,
# started and status. Without a summary folder the command simply runs.
logged() {
    [ -n "$folder" ] || exec "$@"
    check_name "$name"
    need_folder
    log=$folder/$name.log
    rm -f "$folder/$name.row" "$folder/$name.cases" "$log.status"
    begun=$(date +%s%N)
    started=$(date +%s)
    { status=0; "$@" 2>&1 || status=$?; echo "$status" >"$log.status"; } | tee "$log"
    status=$(cat "$log.status" 2>/dev/null || echo 1)
    rm -f "$log.status"
}

run() {
    [ $# -ge 2 ] || usage
    name=$1
    shift
    logged "$@"
    seconds=$(( $(date +%s) - started ))
    parsed=$(read_log "$log" "$folder/$name.cases")
    counts=$(echo "$parsed" | head -n 1)
    said=$(echo "$parsed" | tail -n 1)
    # shellcheck disable=SC2086
    set -- $counts
    case $status in
        0) write_row "$name" "$1" "$2" "$3" "$seconds" ok "" ;;
        77) write_row "$name" "$1" "$2" "$3" "$seconds" SKIPPED "$said" ;;
        *)
            # Without failed cases to name, what the suite said last tells why.
            reason=""
            [ "$2" != - ] && [ "$2" -gt 0 ] || reason="exit status $status${said:+: $said}"
            write_row "$name" "$1" "$2" "$3" "$seconds" FAILED "$reason" ;;
    esac
    exit "$status"
}

step() {
    [ $# -ge 2 ] || usage
    name=$1
    shift
    logged "$@"
    [ "$status" -ne 0 ] || exit 0
    # apt's "E: ...", a compiler's "error: ...", CMake's "CMake Error at ...";
    # make's closing "*** ... Error 2" says less than what went before it.
    said=$(awk '
        function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
        (/(^|: )E: / || /(^|[^A-Za-z])(error|Error|ERROR)([^A-Za-z]|$)/) && !/\*\*\* / { error = $0 }
        /[^ \t]/ { last = $0 }
        END { print substr(trim(error != "" ? error : last), 1, 200) }' "$log")
    write_row "$name" - - - $(( $(date +%s) - started )) FAILED "exit status $status${said:+: $said}"
    exit "$status"
}

skip() {
    [ $# -eq 2 ] || usage
    [ -n "$folder" ] || return 0
    check_name "$1"
    need_folder
    begun=$(date +%s%N)
    rm -f "$folder/$1.log" "$folder/$1.cases"
    write_row "$1" - - - - SKIPPED "$2"
}

import() {
    [ $# -ge 3 ] || usage
    prefix=$1 from=$2
    shift 2
    need_folder
    status=0
    for name; do
        check_name "$prefix-$name"
        rm -f "$folder/$prefix-$name.log" "$folder/$prefix-$name.cases"
        if [ -f "$from/$name.row" ]; then
            awk -F '\t' -v OFS='\t' -v name="$prefix-$name" '{ $2 = name; print }' \
                "$from/$name.row" >"$folder/$prefix-$name.row"
            [ ! -f "$from/$name.log" ] || cp "$from/$name.log" "$folder/$prefix-$name.log"
            [ ! -f "$from/$name.cases" ] || cp "$from/$name.cases" "$folder/$prefix-$name.cases"
            grep -q '	FAILED	' "$folder/$prefix-$name.row" && status=1
        else
            begun=$(date +%s%N)
            write_row "$prefix-$name" - - - - FAILED "it left no result in $from"
            status=1
        fi
    done
    return $status
}

clear_rows() {
    need_folder
    rm -f "$folder"/*.row "$folder"/*.log "$folder"/*.cases
    date +%s >"$folder/begun"
}

table() {
    status=""
    if [ "${1:-}" = --status ]; then
        [ $# -ge 2 ] || usage
        status=$2
        shift 2
    fi
    need_folder
    begun_all=$(cat "$folder/begun" 2>/dev/null || true)
    {
        # The recorded rows in the order they ran, then "not run" for each
        # suite expected that left none.
        cat "$folder"/*.row 2>/dev/null | sort -n -k1,1
        for name; do
            [ -f "$folder/$name.row" ] || printf 'x\t%s\t-\t-\t-\t-\tnot run\t\n' "$name"
        done
    } | awk -F '\t' -v folder="$folder" -v status="$status" -v begun="$begun_all" '
        function duration(s) { return s == "-" || s == "" ? "-" : s < 60 ? s "s" : sprintf("%dm%02ds", s / 60, s % 60) }
        function add(n, total) { return n == "-" ? total : total + n }
        function cases(name, kind,    file, entry, shown, more) {
            file = folder "/" name ".cases"
            while ((getline entry < file) > 0) {
                if (index(entry, kind " ") != 1) continue
                entry = substr(entry, length(kind) + 2)
                sub(/ \((Failed|Skipped)\)$/, "", entry)
                # A GoogleTest case name carries its parameter already.
                sub(/  # GetParam\(\) = [^ :]*/, "", entry)
                entry = name ": " tolower(kind) " " entry
                if (length(entry) > 120) entry = substr(entry, 1, 117) "..."
                if (++shown <= 5) print entry
                else more++
            }
            close(file)
            if (more) print name ": " more " more " tolower(kind) " in " folder "/" name ".log"
        }
        { rows[NR] = $0; if (length($2) > width) width = length($2) }
        END {
            if (width < 5) width = 5
            line = sprintf("%-" width "s  %6s  %6s  %7s  %7s  %s", "suite", "passed", "failed", "skipped", "time", "result")
            rule = line; gsub(/./, "-", rule)
            print ""
            print "Test summary"
            print rule
            print line
            print rule
            for (i = 1; i <= NR; i++) {
                split(rows[i], f, "\t")
                result = f[7] (f[8] != "" ? ": " f[8] : "")
                printf "%-" width "s  %6s  %6s  %7s  %7s  %s\n", f[2], f[3], f[4], f[5], duration(f[6]), result
                passed = add(f[3], passed); failed = add(f[4], failed)
                skipped = add(f[5], skipped); seconds = add(f[6], seconds)
                if (f[7] == "FAILED") failing = failing " " f[2]
                if (f[1] != "x") {
                    ended = f[1] / 1e9 + (f[6] == "-" ? 0 : f[6])
                    if (ended > last_ended) last_ended = ended
                }
            }
            print rule
            # The whole run: from the clear to the end of the last suite.
            if (begun != "" && last_ended) seconds = int(last_ended - begun + 0.5)
            if (failing != "") verdict = "FAILED:" failing
            else if (status != "" && status != 0) verdict = "FAILED before a suite reported (a build or set-up step, see the output above)"
            else verdict = "ok"
            printf "%-" width "s  %6d  %6d  %7d  %7s  %s\n", "total", passed, failed, skipped, duration(seconds), verdict
            print rule
            # The cases behind the counts, a few of each kind for each suite.
            for (i = 1; i <= NR; i++) {
                split(rows[i], f, "\t")
                cases(f[2], "FAILED")
                cases(f[2], "SKIPPED")
            }
            print "Each suite'"'"'s output: " folder "/SUITE.log"
        }'
}

command=${1:-}
[ $# -eq 0 ] || shift
case $command in
    run) run "$@" ;;
    step) step "$@" ;;
    skip) skip "$@" ;;
    import) import "$@" ;;
    clear) [ $# -eq 0 ] || usage; clear_rows ;;
    table) table "$@" ;;
    *) usage ;;
esac
