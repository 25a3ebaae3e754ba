#!/bin/sh
# Compares what the real-driver suite's cases gave on two architectures: the
# exit status, standard output and error, the snapshot, and the bytes the
# UART received in each boot. The kernel's driver gives both the same
# frames, and the program promises the same bytes from the same frames on
# every processor, so any difference is a finding.
#
#   tools/arm/vm-compare.sh REFERENCE-WORK WORK [NAME]
#
# The WORK folders are the suite's VM_WORK. Prints one line per case and
# exits 1 when one differs.
set -eu

[ $# -ge 2 ] || { echo "usage: $0 REFERENCE-WORK WORK [NAME]" >&2; exit 2; }
ref=$1/job work=$2/job name=${3:-the reference}
same=0 differ=0
for out in "$work"/out/*; do
    [ -d "$out" ] || continue
    id=${out##*/}
    found=""
    if [ ! -d "$ref/out/$id" ]; then
        found=" no such case in $name"
    else
        for file in status stdout stderr img1.jpg; do
            if [ -e "$ref/out/$id/$file" ] || [ -e "$out/$file" ]; then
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
# Every boot's UART capture, the cases' markers and bytes in their order.
for uart in $(cd "$work/.." && find . -name uart.bin | sort); do
    if cmp -s "$ref/../$uart" "$work/../$uart"; then
        same=$((same + 1))
    else
        echo "DIFFERS ${uart#./}: the bytes on the UART"
        differ=$((differ + 1))
    fi
done
echo "$same the same as on $name, $differ different"
[ $differ -eq 0 ] && [ $same -gt 0 ]
