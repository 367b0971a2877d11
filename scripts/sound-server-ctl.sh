#!/usr/bin/env bash
# Starts, stops and restarts the private server of scripts/sound-server.sh,
# which holds the environment it runs in.
#   sound-server-ctl.sh start RUNTIME pulse|pipewire
#   sound-server-ctl.sh stop RUNTIME
#   sound-server-ctl.sh restart RUNTIME pulse|pipewire
#   sound-server-ctl.sh listen RUNTIME   (PulseAudio: the listener again)
set -euo pipefail
action=$1 runtime=$2 kind=${3:-}

# Every process we start leaves its pid in RUNTIME/pids, one a line.
spawn() {
    "$@" >>"$runtime/server.log" 2>&1 &
    echo $! >>"$runtime/pids"
}

stop() {
    [ -f "$runtime/pids" ] || return 0
    local pid
    while read -r pid; do
        # A stopped server cannot take its SIGTERM.
        kill -CONT "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done <"$runtime/pids"
    while read -r pid; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done <"$runtime/pids"
    rm -f "$runtime/pids" "$runtime/server.pid" "$runtime/pulse.pid" "$runtime/pulse/native"
}

# An idle null sink renders in 2-second blocks, so a new recording would
# hear nothing for its first two seconds; a low-latency listener keeps it
# prompt.
listen() {
    spawn parec --latency-msec=10 --device=pellitra_test.monitor --raw /dev/null
    sleep 2.5
}

# Ready once the sink can be made the default, and the 16-bit one is
# there: PipeWire lists a sink a moment before its session manager takes
# the setting.
wait_ready() {
    local sinks
    for _ in $(seq 100); do
        sinks=$(pactl list short sinks 2>/dev/null | cut -f2) || sinks=
        grep -qx pellitra_test <<<"$sinks" &&
            grep -qx "${PELLITRA_TEST_SINK16:-pellitra_test}" <<<"$sinks" &&
            pactl set-default-sink pellitra_test 2>/dev/null && return 0
        sleep 0.1
    done
    echo "private $kind server did not start" >&2
    cat "$runtime/server.log" >&2
    return 1
}

start() {
    case $kind in
    pulse)
        spawn pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
            --disallow-module-loading=no --realtime=yes --high-priority=yes \
            --load="module-null-sink sink_name=pellitra_test format=s16le rate=44100 channels=2" \
            --load="module-native-protocol-unix socket=$runtime/pulse/native auth-anonymous=1"
        tail -n1 "$runtime/pids" >"$runtime/server.pid"
        cp "$runtime/server.pid" "$runtime/pulse.pid"
        ;;
    pipewire)
        spawn pipewire
        # The graph's own daemon: our stream plays through it, so the fault
        # tests stop and kill it; pipewire-pulse goes with it.
        tail -n1 "$runtime/pids" >"$runtime/server.pid"
        for _ in $(seq 50); do
            [ -S "$runtime/pipewire-0" ] && break
            sleep 0.1
        done
        spawn wireplumber
        spawn pipewire-pulse
        tail -n1 "$runtime/pids" >"$runtime/pulse.pid"
        ;;
    esac
    wait_ready
    if [ "$kind" = pulse ]; then
        listen
    else
        sleep 0.5
    fi
}

case $action in
start) start ;;
stop) stop ;;
listen) listen ;;
restart)
    stop
    start
    ;;
*)
    echo "unknown action: $action (start, stop, restart or listen)" >&2
    exit 2
    ;;
esac
