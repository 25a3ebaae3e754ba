# The job of one boot of the real-driver suite, run by the guest's /init with
# busybox sh in the chroot that holds the program's libraries.
#
# /job/boots/BOOT/cases holds one case a line: "id|picture|options". Each case
# runs the program in /job/out/ID; its standard output, standard error and exit
# status land there next to its snapshot. The bytes that the program sends go
# to the UART, which the host captures into one file per boot: a marker
# (RS "CASE id" US) before each case lets the host cut that file into cases.
# With a picture, vivid runs as an HDMI loop: the picture is streamed into
# vivid's output and comes back on its capture node.
export PATH=/bbin:/usr/bin:/usr/sbin:/bin
boot=$1
here=/job/boots/$boot
uart=$(cat /job/uart)
program=/job/bin/circle-steer

say() { echo "guest-job: $*"; }

# vivid's nodes by their names; the program uses its default /dev/video0.
node_find() {
    for node in /sys/class/video4linux/video*; do
        if grep -q "$1" "$node/name"; then
            echo "/dev/${node##*/}"
            return
        fi
    done
}
capture=$(node_find vid-cap)
output=$(node_find vid-out)
say "capture $capture, output $output"
[ "$capture" = /dev/video0 ] || say "the capture node is not /dev/video0"

# QEMU's 16550 has a base of 115200: raise it so 230400 really applies.
/job/bin/vm-serial-base "$uart" 921600

v4l2-ctl -d "$capture" --all >"$here/driver.txt" 2>&1
v4l2-ctl -d "$capture" --list-formats-ext >"$here/formats.txt" 2>&1

marker() { printf '\036CASE %s\037' "$1" >"$uart"; }

feeder_start() {
    picture=/job/pictures/$1
    v4l2-ctl -d "$output" --set-fmt-video-out=width=640,height=480,pixelformat=YUYV \
        --stream-out-mmap 4 --stream-from="$picture" --stream-loop </dev/null >/tmp/feeder.log 2>&1 &
    feeder=$!
    # The capture shows noise until the output streams: wait for the picture.
    tries=0
    while [ $tries -lt 40 ]; do
        v4l2-ctl -d "$capture" --set-fmt-video=width=640,height=480,pixelformat=YUYV \
            --stream-mmap --stream-count=1 --stream-to=/tmp/probe </dev/null >/dev/null 2>&1
        cmp -s /tmp/probe "$picture" && return 0
        tries=$((tries + 1))
        sleep 0.2
    done
    say "the looped picture $1 never came back"
    return 1
}

feeder_stop() {
    kill "$feeder" 2>/dev/null
    wait "$feeder" 2>/dev/null
}

if [ -n "$output" ]; then
    v4l2-ctl -d "$capture" --set-dv-bt-timings index=0 || say "capture DV timings failed"
    v4l2-ctl -d "$output" --set-dv-bt-timings index=0 || say "output DV timings failed"
    v4l2-ctl -d "$capture" -c loop_video=1 || say "loop_video failed"
fi

while IFS="|" read -r id picture options <&3; do
    [ -n "$id" ] || continue
    out=/job/out/$id
    mkdir -p "$out"
    # The on-screen text changes from frame to frame: keep it off.
    v4l2-ctl -d "$capture" -c osd_text_mode=2 || say "osd_text_mode failed"
    if [ -n "$picture" ]; then
        feeder_start "$picture" || echo "no picture" >"$out/setup-failed"
    fi
    # Each case starts from the port's defaults, so that the settings found
    # after the run are the program's own.
    stty -F "$uart" sane 9600 </dev/null
    marker "$id"
    # shellcheck disable=SC2086
    (cd "$out" && exec timeout 60 "$program" -o img1.jpg $options) </dev/null >"$out/stdout" 2>"$out/stderr"
    echo $? >"$out/status"
    stty -F "$uart" -a </dev/null >"$out/stty" 2>&1
    [ -n "$picture" ] && feeder_stop
    say "case $id: status $(cat "$out/status")"
done 3<"$here/cases"
marker end
sync
