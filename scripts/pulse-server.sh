#!/usr/bin/env bash
# Runs a command against a private PulseAudio server with a 44100 Hz stereo
# null sink, in a temporary runtime directory; the server is stopped
# afterwards whatever the command's result.
#   scripts/pulse-server.sh COMMAND [ARGS...]
set -euo pipefail

runtime=$(mktemp -d /tmp/pellitra-pulse.XXXXXX)
server_pid=
keeper_pid=
cleanup() {
    # The listener is gone already when a test has killed the server.
    [ -z "$keeper_pid" ] || kill "$keeper_pid" 2>/dev/null || true
    if [ -n "$server_pid" ]; then
        kill -CONT "$server_pid" 2>/dev/null || true
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap cleanup EXIT

mkdir -p "$runtime/pulse" "$runtime/home"
export XDG_RUNTIME_DIR=$runtime PULSE_RUNTIME_PATH=$runtime/pulse HOME=$runtime/home
export PULSE_SERVER=unix:$runtime/pulse/native
unset DBUS_SESSION_BUS_ADDRESS

pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-module-loading=no \
    --log-target=file:"$runtime/pulse.log" \
    --load="module-null-sink sink_name=pellitra_test format=s16le rate=44100 channels=2 norewinds=1" \
    --load="module-native-protocol-unix socket=$runtime/pulse/native auth-anonymous=1" &
server_pid=$!
export PELLITRA_TEST_SERVER_PID=$server_pid PELLITRA_TEST_SINK=pellitra_test

for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl info >/dev/null || { echo "private PulseAudio server did not start" >&2; cat "$runtime/pulse.log" >&2; exit 1; }
pactl set-default-sink pellitra_test
# An idle null sink renders in 2-second blocks, so a new recording would hear
# nothing for its first two seconds; a low-latency listener keeps it prompt.
parec --latency-msec=10 --device=pellitra_test.monitor --raw >/dev/null 2>&1 &
keeper_pid=$!
sleep 2.5

"$@"
