#!/bin/sh
# baud_test.sh CHECK ROOT WORK: the speed check (its own small project CHECK)
# takes the speed codes that <termios.h> defines and refuses any other
# CIRCLE_STEER_BAUD with the line that names it; the program's own
# configuration (ROOT) refuses one too, before it looks for any library.
project=$1
root=$2
work=$3
failed=0
case=0

# Configures $project with CIRCLE_STEER_BAUD=$1, each case in a build folder of its own;
# its output lands in $log.
configure() {
    case=$((case + 1))
    log="$work/baud-$case.log"
    rm -rf "$work/baud-$case"
    cmake -S "$project" -B "$work/baud-$case" -DCIRCLE_STEER_BAUD="$1" >"$log" 2>&1
}

for baud in B115200 B230400 B9600; do
    configure "$baud" || { echo "refused $baud:"; cat "$log"; failed=1; }
done
# No such constant, the number without its B, the hang-up code, a list.
for baud in B123456 230400 B0 "B9600;B19200"; do
    if configure "$baud"; then
        echo "took $baud"; failed=1
    elif ! tr -s ' \n' '  ' <"$log" |
            grep -qF "CIRCLE_STEER_BAUD=$baud names no serial speed that <termios.h> defines"; then
        echo "refused $baud without its line:"; cat "$log"; failed=1
    fi
done
project=$root
configure B123456 && { echo "the program's configuration took B123456"; failed=1; }
grep -q "CIRCLE_STEER_BAUD=B123456 names no serial speed" "$log" ||
    { echo "the program's configuration did not refuse B123456 with its line:"; cat "$log"; failed=1; }
exit $failed
