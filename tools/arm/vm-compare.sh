#!/bin/sh
# Compares what the real-driver suite's cases gave on two architectures: the
# exit status, standard output and error, the snapshot, and the bytes the
# UART received in each case. The kernel's driver gives both the same
# frames, and the program promises the same bytes from the same frames on
# every processor, so any difference is a finding.
#
#   tools/arm/vm-compare.sh REFERENCE-WORK WORK [NAME]
#
# The WORK folders are the suite's VM_WORK. The UART's bytes are cut by
# VM_CHECKER (default VM_CACHE/vm-host-check). Prints one line per case and
# exits 1 when one differs.
set -eu

[ $# -ge 2 ] || { echo "usage: $0 REFERENCE-WORK WORK [NAME]" >&2; exit 2; }
ref=$1/job work=$2/job name=${3:-the reference}
same=0 differ=0
# A run that lasts until a signal (its folder holds "timed") makes as many
# decisions as the time allows: its lines are compared, each once, not
# their count, and a last line the signal cut short is left out.
lines() {
    [ -e "$1" ] || return 0
    if [ -n "$(tail -c 1 "$1")" ]; then sed '$d' "$1"; else cat "$1"; fi | awk '!seen[$0]++'
}
uart_lines() { sed 's/\\r\\n/\n/g' | awk '!seen[$0]++'; }
for out in "$work"/out/*; do
    [ -d "$out" ] || continue
    id=${out##*/}
    found=""
    if [ ! -d "$ref/out/$id" ]; then
        found=" no such case in $name"
    else
        for file in status stdout stderr img1.jpg; do
            if [ -e "$out/timed" ] && { [ $file = stdout ] || [ $file = stderr ]; }; then
                [ "$(lines "$ref/out/$id/$file")" = "$(lines "$out/$file")" ] || found="$found $file"
            elif [ -e "$ref/out/$id/$file" ] || [ -e "$out/$file" ]; then
                cmp -s "$ref/out/$id/$file" "$out/$file" || found="$found $file"
            fi
        done
    fi
    if [ -z "$found" ]; then
        same=$((same + 1))
    else
        echo "DIFFERS $id:$found"
        differ=$((differ + 1))
    fi
done
# What reached the UART in each case, cut from the boot's capture by the
# cases' markers. A case that ran again (its signal missed the pause) counts
# by its last run, so the capture is held case by case, not as one file;
# after the last marker ("end") nothing may differ either.
checker=${VM_CHECKER:-${VM_CACHE:?}/vm-host-check}
for out in "$work"/out/* end; do
    [ -d "$out" ] || [ "$out" = end ] || continue
    id=${out##*/}
    mine=$("$checker" serial "$work/../uart.bin" "$id" 2>&1) || mine="(no bytes: $mine)"
    theirs=$("$checker" serial "$ref/../uart.bin" "$id" 2>&1) || theirs="(no bytes: $theirs)"
    if [ -e "$out/timed" ]; then
        mine=$(printf "%s\n" "$mine" | uart_lines) theirs=$(printf "%s\n" "$theirs" | uart_lines)
    fi
    if [ "$mine" = "$theirs" ]; then
        same=$((same + 1))
    else
        echo "DIFFERS $id: the bytes on the UART"
        differ=$((differ + 1))
    fi
done
echo "$same the same as on $name, $differ different"
[ $differ -eq 0 ] && [ $same -gt 0 ]
