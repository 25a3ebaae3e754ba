# The job of the real-driver suite's guest, run by its /init with busybox sh
# in the chroot that holds the program's libraries.
#
# vivid is loaded once for each folder named in /job/drivers/order of the
# kind "driver", with the parameters in its vivid.params; for the kind "uvc",
# uvcvideo with its uvcvideo.params, and the test camera is attached to
# vhci_hcd, showing each case's picture; for the kind "uvc-xhci" the same
# camera, run by the host, waits on QEMU's xHCI controller, whose driver
# this job loads, and gets the udev data that libcamera reads; for the kind
# "vimc", vimc with its vimc.params, its pipeline set with media-ctl. Each
# setting's cases (one a line, "id|picture|base|how|options", in its cases
# file) run the program in
# /job/out/ID: standard output, standard error, exit status and the UART
# settings after the run land there next to the snapshot. The bytes that the
# program sends go to the UART, which the host captures into one file: a
# marker (RS "CASE id" US) before each case lets the host cut it into cases.
# A vivid case with a picture runs vivid as an HDMI loop: the picture is
# streamed into vivid's output and comes back on its capture node. Before
# each case the UART's base clock is set to BASE, or back to the one it had
# at boot when BASE is "-". HOW is "run" for a run left to its end,
# "sigterm-in-pause" for one that gets SIGTERM in the steering pause after
# its turn line, "flag-first" for a run left to its end whose first frame
# vivid flags with V4L2_BUF_FLAG_ERROR, "libcamera" for a run left to its
# end under libcamera's V4L2 compatibility layer, with libcamera's log in
# /job/out/ID/libcamera.log, "clocked-stop" for a run timed by the
# stopwatch (vm-frame-clock.so, its log in /job/out/ID/clock.log) and ended
# by SIGTERM a few seconds after its first drive line.
export PATH=/bbin:/usr/bin:/usr/sbin:/bin
uart=$(cat /job/uart)
program=$(cat /job/program)

say() { echo "guest-job: $*"; }

# vivid's nodes by their names; the program uses its default /dev/video0.
node_find() {
    for node in /sys/class/video4linux/video*; do
        if grep -q "$1" "$node/name" 2>/dev/null; then
            echo "/dev/${node##*/}"
            return
        fi
    done
}

# The test camera's node of index $1 under uvcvideo: 0 the video node, 1 the
# metadata node; on the USB controller whose sysfs path $camera_under matches.
uvc_node() {
    for node in /sys/class/video4linux/video*; do
        if grep -qx "circle-steer test camera" "$node/name" 2>/dev/null &&
            [ "$(cat "$node/index")" = "$1" ]; then
            # shellcheck disable=SC2254
            case $(readlink -f "$node/device") in $camera_under) ;; *) continue ;; esac
            echo "/dev/${node##*/}"
            return
        fi
    done
}

uvc_start() {
    # shellcheck disable=SC2046
    insmod /tmp/uvcvideo.ko $(cat "$here/uvcvideo.params") || say "insmod uvcvideo failed"
    camera=
    if [ "$kind" = uvc-xhci ]; then
        # The host's camera waits on the xHCI controller from the boot on,
        # on the PCI bus: at the top of the x86 machine's devices, under
        # its PCIe host on the ARM board.
        camera_under='/sys/devices/*pci0000:*'
        if [ ! -e /sys/module/xhci_pci ]; then
            insmod /tmp/xhci-hcd.ko && insmod /tmp/xhci-pci.ko || say "insmod xhci failed"
        fi
    else
        camera_under='/sys/devices/platform/vhci_hcd.*'
        # shellcheck disable=SC2046
        /job/bin/uvc-camera $(cat "$here/camera.flags" 2>/dev/null) /tmp/uvc-picture </dev/null >/dev/null 2>"$here/camera.log" &
        camera=$!
    fi
    tries=0
    while [ $tries -lt 200 ]; do
        capture=$(uvc_node 0)
        meta=$(uvc_node 1)
        [ -n "$capture" ] && [ -e "$capture" ] && [ -n "$meta" ] && [ -e "$meta" ] && return 0
        tries=$((tries + 1))
        sleep 0.1
    done
    say "the test camera's nodes did not show"
}

# What udevd would have recorded for the camera's nodes: libcamera takes
# only devices that udev has seen (its database entry with the time it
# did), and this guest runs no udevd.
udev_data_make() {
    mkdir -p /run/udev/data
    for node in /sys/class/video4linux/* /sys/bus/media/devices/*; do
        # shellcheck disable=SC2254
        case $(readlink -f "$node") in $camera_under) ;; *) continue ;; esac
        read -r number <"$node/dev" || continue
        read -r uptime rest </proc/uptime
        echo "I:${uptime%.*}000000" >"/run/udev/data/c$number"
    done
}

uvc_stop() {
    [ -n "$camera" ] || { rmmod uvcvideo || say "rmmod uvcvideo failed"; return; }
    kill "$camera" 2>/dev/null
    wait "$camera" 2>/dev/null
    # vhci_hcd lets go of the device once its link is closed.
    tries=0
    while [ -n "$(uvc_node 0)" ] && [ $tries -lt 200 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
    rmmod uvcvideo || say "rmmod uvcvideo failed"
}

# The AddressSanitizer runtime that the program links, if it does.
sanitizer_runtime() {
    ldd "$program" 2>/dev/null | sed -n 's/^[[:space:]]*libasan[^ ]* => \([^ ]*\) .*/\1/p'
}

# Whether this setting is the test camera's, on either controller.
uvc_kind() { [ "$kind" = uvc ] || [ "$kind" = uvc-xhci ]; }

# A sub-device node by its entity's name.
subdev_find() {
    for node in /sys/class/video4linux/v4l-subdev*; do
        if grep -qx "$1" "$node/name" 2>/dev/null; then
            echo "/dev/${node##*/}"
            return
        fi
    done
}

# vimc's pipeline set as doc/cameras.md shows: Sensor A's
# 1280 x 720 Bayer frames through Debayer A to the Scaler, which shrinks
# them to 640 x 480 RGB for the "RGB/YUV Capture" node. "Raw Capture 0"
# shares the sensor, so it gets the sensor's size and format too. The
# sensor's text shows the time since the stream started: off, so that every
# frame is the same.
vimc_start() {
    # shellcheck disable=SC2046
    insmod /tmp/vimc.ko $(cat "$here/vimc.params") || say "insmod vimc failed"
    tries=0
    while [ -z "$(node_find "RGB/YUV Capture")" ] && [ $tries -lt 50 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
    capture=$(node_find "RGB/YUV Capture")
    # v4l2-ctl -z finds a node by its /dev/char link, which udev makes on a
    # board; the guest has no udev.
    mkdir -p /dev/char
    for node in /sys/class/video4linux/*; do
        ln -sf "../${node##*/}" "/dev/char/$(cat "$node/dev")"
    done
    media-ctl -d platform:vimc -V '"Sensor A":0[fmt:SBGGR8_1X8/1280x720]' </dev/null &&
        media-ctl -d platform:vimc -V '"Debayer A":0[fmt:SBGGR8_1X8/1280x720]' </dev/null &&
        media-ctl -d platform:vimc -V '"Scaler":0[fmt:RGB888_1X24/1280x720]' </dev/null &&
        media-ctl -d platform:vimc -V '"Scaler":1[fmt:RGB888_1X24/640x480]' </dev/null &&
        v4l2-ctl -z platform:vimc -d "Raw Capture 0" -v width=1280,height=720,pixelformat=BA81 </dev/null ||
        echo "media-ctl could not set the pipeline" >>"$here/setup-failed"
    v4l2-ctl -d "$(subdev_find "Sensor A")" -c show_information=2 </dev/null ||
        echo "the sensor's show_information failed" >>"$here/setup-failed"
    media-ctl -d platform:vimc -p </dev/null >"$here/media.txt" 2>&1
}

marker() { printf '\036CASE %s\037' "$1" >"$uart"; }

# A picture named NAME.FOURCC is in that pixel format, any other in YUYV.
feeder_start() {
    picture=/job/pictures/$1
    fourcc=YUYV
    case $1 in *.*) fourcc=${1##*.} ;; esac
    v4l2-ctl -d "$output" --set-fmt-video-out=width=640,height=480,pixelformat=$fourcc \
        --stream-out-mmap 4 --stream-from="$picture" --stream-loop </dev/null >/tmp/feeder.log 2>&1 &
    feeder=$!
    # The capture shows noise until the output streams: wait for the picture.
    tries=0
    while [ $tries -lt 40 ]; do
        v4l2-ctl -d "$capture" --set-fmt-video=width=640,height=480,pixelformat=$fourcc \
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

# The system call numbers of a sleep on this guest: the steering pause.
sleep_calls=$(cat /job/sleep-calls)

# Whether process $1 is blocked in a sleep (/proc/PID/syscall starts with
# the number of the call it waits in).
in_sleep() {
    call=
    read -r call rest <"/proc/$1/syscall" 2>/dev/null || return 1
    for number in $sleep_calls; do
        [ "$call" = "$number" ] && return 0
    done
    return 1
}

# The program in the background; SIGTERM once its standard error holds the
# turn line and it sleeps: the steering pause, after the turn line was
# written. The line alone is not enough, since the program prints it just
# before it writes the turn line and the guest's one processor may switch to
# this loop between the two. The loop uses shell builtins alone.
program_sigterm_in_pause() {  # program_sigterm_in_pause OPTIONS
    # shellcheck disable=SC2086
    (cd "$out" && exec "$program" -o img1.jpg $1) </dev/null >"$out/stdout" 2>/tmp/stderr &
    pid=$!
    tries=0
    turned=
    look=
    while kill -0 "$pid" 2>/dev/null && [ $tries -lt 2000000 ]; do
        last=$look
        read -r look _ </proc/uptime
        if [ -z "$turned" ]; then
            while IFS= read -r line; do
                case $line in "turn "*) turned=1 ;; esac
            done </tmp/stderr
        fi
        [ -n "$turned" ] && in_sleep "$pid" && break
        tries=$((tries + 1))
    done
    kill -TERM "$pid" 2>/dev/null
    read -r sent _ </proc/uptime
    wait "$pid"
    status=$?
    cp /tmp/stderr "$out/stderr"
    return $status
}

# Whether the signal may have missed the pause: the guest's clock is the
# host's, and a host that stalls the emulation for longer than the pause
# lets the run go past it before this loop gets to run. Such a run ends on
# its own, or by the signal after its snapshot, or after its own stop line.
# The last is told by time: the pause began after the look before the one
# that found the program asleep, so a signal sent less than the pause after
# that look reached it. Half the pause (5 hundredths of a second) or more,
# or no look before, counts as missed; a loop's turn takes far less.
pause_missed() {  # pause_missed STATUS
    [ "$1" != 143 ] || [ -e "$out/img1.jpg" ] || [ -z "$last" ] ||
        [ $(( $(hundredths "$sent") - $(hundredths "$last") )) -ge 5 ]
}

hundredths() {  # hundredths SECONDS.HH, as /proc/uptime gives them
    echo $(( ${1%.*} * 100 + 1${1#*.} - 100 ))
}

# The program under the stopwatch in the background, sent SIGTERM
# CLOCKED_RUN_SECONDS after its first drive line: a run of -n 0 that ends
# by a stop signal, at whatever point of a frame it finds the program.
# The log goes to the guest's memory first, as the 9p share would slow
# every line the stopwatch writes.
CLOCKED_RUN_SECONDS=3
program_clocked_stop() {  # program_clocked_stop OPTIONS
    rm -f /tmp/clock.log
    # shellcheck disable=SC2086
    (cd "$out" && LD_PRELOAD="$(sanitizer_runtime) /job/bin/vm-frame-clock.so" FRAME_CLOCK_LOG=/tmp/clock.log \
        FRAME_CLOCK_PORT="$uart" exec "$program" -o img1.jpg $1) </dev/null >"$out/stdout" 2>"$out/stderr" &
    pid=$!
    tries=0
    while kill -0 "$pid" 2>/dev/null && ! grep -q '^W ' /tmp/clock.log 2>/dev/null && [ $tries -lt 600 ]; do
        tries=$((tries + 1))
        sleep 0.05
    done
    sleep "$CLOCKED_RUN_SECONDS"
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    status=$?
    cp /tmp/clock.log "$out/clock.log" 2>/dev/null
    # How many decisions such a run makes depends on the time: the guests
    # compare it by its lines, not their count (tools/arm/vm-compare.sh).
    : >"$out/timed"
    return $status
}

port_prepare() {  # port_prepare BASE
    base=$1
    [ "$base" = - ] && base=$boot_base
    /job/bin/vm-serial-base "$uart" "$base" </dev/null
    # Each case starts from the port's defaults, so that the settings found
    # after the run are the program's own.
    stty -F "$uart" sane 9600 </dev/null
}

case_run() {  # case_run ID PICTURE BASE HOW OPTIONS
    out=/job/out/$1
    mkdir -p "$out"
    if [ "$kind" = uvc ]; then
        # The test camera reads its picture as its stream starts.
        cp "/job/pictures/$2" /tmp/uvc-picture || echo "no picture $2" >"$out/setup-failed"
    elif [ "$kind" = uvc-xhci ]; then
        # The host's camera reads it from the job folder.
        cp "/job/pictures/$2" /job/uvc-xhci-picture || echo "no picture $2" >"$out/setup-failed"
    elif [ "$kind" = vimc ]; then
        # The node as the run finds it, to be found so after it.
        v4l2-ctl -d "$capture" --get-fmt-video </dev/null >"$out/format-before" 2>&1
    else
        # The on-screen text changes from frame to frame: keep it off.
        v4l2-ctl -d "$capture" -c osd_text_mode=2 </dev/null || say "osd_text_mode failed"
        if [ -n "$2" ]; then
            feeder_start "$2" || echo "the looped picture did not reach the capture node" >"$out/setup-failed"
        fi
    fi
    port_prepare "$3"
    marker "$1"
    if [ "$4" = sigterm-in-pause ]; then
        # A run whose signal missed the pause runs again, after a new
        # marker: the host reads the UART from the last one.
        missed=0
        while program_sigterm_in_pause "$5"; pause_missed $? && [ $missed -lt 8 ]; do
            missed=$((missed + 1))
            echo $missed >"$out/missed"
            say "case $1: the signal missed the pause; the case runs again"
            rm -f "$out/img1.jpg"
            port_prepare "$3"
            marker "$1"
        done
        program_status=$status
    elif [ "$4" = clocked-stop ]; then
        program_clocked_stop "$5"
        program_status=$?
    else
        # The button flags the next buffer vivid completes: with the stream
        # off, the program's first.
        if [ "$4" = flag-first ]; then
            v4l2-ctl -d "$capture" -c inject_v4l2_buf_flag_error=1 </dev/null ||
                echo "inject_v4l2_buf_flag_error failed" >"$out/setup-failed"
        fi
        if [ "$4" = libcamera ]; then
            # The layer comes preloaded after the sanitizer's runtime, if
            # the program has one, which must come first. libcamerify is a
            # shell script, run by the guest's own shell: the ARM guest's
            # library root has none.
            # shellcheck disable=SC2086
            (cd "$out" && LD_PRELOAD=$(sanitizer_runtime) LIBCAMERA_LOG_FILE=$out/libcamera.log \
                LIBCAMERA_LOG_LEVELS='*:DEBUG' exec timeout 60 sh "$(command -v libcamerify)" "$program" -o img1.jpg $5) \
                </dev/null >"$out/stdout" 2>"$out/stderr"
        else
            # shellcheck disable=SC2086
            (cd "$out" && exec timeout 60 "$program" -o img1.jpg $5) </dev/null >"$out/stdout" 2>"$out/stderr"
        fi
        program_status=$?
    fi
    echo $program_status >"$out/status"
    stty -F "$uart" -a </dev/null >"$out/stty" 2>&1
    [ "$kind" = driver ] && [ -n "$2" ] && feeder_stop
    if [ "$kind" = vimc ]; then
        v4l2-ctl -d "$capture" --get-fmt-video </dev/null >"$out/format-after" 2>&1
        v4l2-ctl -d "$capture" --stream-mmap --stream-count=1 --stream-to=/dev/null </dev/null >"$out/stream-after" 2>&1
        echo $? >>"$out/stream-after"
    fi
    say "case $1: status $(cat "$out/status")"
}

grep -o -w -E 'avx2|avx512f' /proc/cpuinfo | sort -u >/job/cpu-flags

# QEMU's 16550 has a base of 115200 (its clock over 16): the cases raise it
# so that 230400 really applies, all but the one that shows what happens
# when it does not.
boot_clock=$(cat "/sys/class/tty/${uart##*/}/uartclk")
boot_base=$((${boot_clock:-0} / 16))
say "$uart: base clock $boot_base at boot"

for driver in $(cat /job/drivers/order); do
    here=/job/drivers/$driver
    kind=$(cat "$here/kind")
    meta=
    output=
    if uvc_kind; then
        uvc_start
        [ "$kind" = uvc-xhci ] && udev_data_make
        say "uvcvideo $driver: video $capture, metadata $meta"
        echo "$capture $meta" >"$here/nodes"
        v4l2-ctl -d "$meta" --all </dev/null >"$here/meta.txt" 2>&1
    elif [ "$kind" = vimc ]; then
        vimc_start
        say "vimc $driver: capture ${capture:-none}"
        echo "$capture" >"$here/nodes"
    else
        # shellcheck disable=SC2046
        insmod /tmp/vivid.ko $(cat "$here/vivid.params") || say "insmod vivid failed"
        capture=$(node_find vid-cap)
        output=$(node_find vid-out)
        say "vivid $driver: capture $capture, output ${output:-none}"
    fi
    v4l2-ctl -d "$capture" --all </dev/null >"$here/driver.txt" 2>&1
    v4l2-ctl -d "$capture" --list-formats-ext </dev/null >"$here/formats.txt" 2>&1
    if [ -n "$output" ]; then
        v4l2-ctl -d "$capture" --set-dv-bt-timings index=0 </dev/null || say "capture DV timings failed"
        v4l2-ctl -d "$output" --set-dv-bt-timings index=0 </dev/null || say "output DV timings failed"
        v4l2-ctl -d "$capture" -c loop_video=1 </dev/null || say "loop_video failed"
        # Newer vivid (Linux 6.12) shows its test pattern on the HDMI input
        # until the input is connected to the output, menu item 2 of this
        # control; older kernels have no such control and loop anyway.
        for node in "$capture" "$output"; do
            v4l2-ctl -d "$node" --list-ctrls </dev/null 2>/dev/null | grep -qw hdmi_000_0_is_connected_to || continue
            v4l2-ctl -d "$node" -c hdmi_000_0_is_connected_to=2 </dev/null || say "hdmi_000_0_is_connected_to failed"
            break
        done
    fi
    while IFS='|' read -r id picture base how options <&3; do
        # The nodes a case names, as this setting has them.
        options=$(echo "$options" | sed "s|@VIDEO@|$capture|g; s|@META@|$meta|g")
        [ -n "$id" ] && case_run "$id" "$picture" "$base" "$how" "$options"
    done 3<"$here/cases"
    if uvc_kind; then
        uvc_stop
    elif [ "$kind" = vimc ]; then
        rmmod vimc || say "rmmod vimc failed"
    else
        rmmod vivid || say "rmmod vivid failed"
    fi
done
marker end
sync
