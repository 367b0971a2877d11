#!/usr/bin/env bash
# Runs a command against a private sound server with a 44100 Hz stereo null
# sink named pellitra_test, in a temporary runtime directory; the server is
# stopped afterwards whatever the command's result.
#   scripts/sound-server.sh pulse|pipewire COMMAND [ARGS...]
# pulse:    PulseAudio.
# pipewire: PipeWire, WirePlumber and pipewire-pulse on a private session bus,
#           as a Debian 12 desktop runs them, with the graph clock held at
#           44100 Hz so that the monitor gives back the bytes played.
# The command sees PULSE_SERVER, PELLITRA_TEST_SINK, PELLITRA_TEST_SERVER
# (the kind), PELLITRA_TEST_SERVER_PIDFILE (the pid of the process our
# stream plays through: pulseaudio, or the pipewire daemon; rewritten on a
# restart) and
# PELLITRA_TEST_SERVER_RESTART (a command that kills the whole server and
# starts it again, as a user restarting the sound server would).
# PipeWire's graph keeps one quantum, 1024 frames, unless
# PELLITRA_TEST_DEFAULT_QUANTUM=1 leaves the quantum to the graph's defaults,
# so that what our stream asks for sets it: at the 256 that a 10 ms
# recorder asks for, this PipeWire (0.3.65, in a VM) now and then played 256
# frames of silence in place of a playing stream's data, a plain pacat's too,
# so exact-byte checks of our own layer would fail for the server's sake.
# Both servers run with real-time priority for their audio threads, as a
# desktop's servers get it through RealtimeKit.
set -euo pipefail
kind=${1:?usage: sound-server.sh pulse|pipewire COMMAND [ARGS...]}
shift
case $kind in
pulse | pipewire) ;;
*)
    echo "unknown server: $kind (pulse or pipewire)" >&2
    exit 2
    ;;
esac

runtime=$(mktemp -d /tmp/pellitra-$kind.XXXXXX)
here=$(cd "$(dirname "$0")" && pwd)
cleanup() {
    "$here/sound-server-ctl.sh" stop "$runtime" || true
    [ ! -f "$runtime/bus.pid" ] || kill "$(cat "$runtime/bus.pid")" 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT

mkdir -p "$runtime/pulse" "$runtime/home" "$runtime/config/pipewire/pipewire.conf.d"
export XDG_RUNTIME_DIR=$runtime PULSE_RUNTIME_PATH=$runtime/pulse HOME=$runtime/home
export XDG_CONFIG_HOME=$runtime/config XDG_STATE_HOME=$runtime/state
export PULSE_SERVER=unix:$runtime/pulse/native
export PELLITRA_TEST_SERVER=$kind PELLITRA_TEST_SINK=pellitra_test
export PELLITRA_TEST_SERVER_PIDFILE=$runtime/server.pid
export PELLITRA_TEST_SERVER_RESTART="$here/sound-server-ctl.sh restart $runtime $kind"
unset DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE

if [ "$kind" = pipewire ]; then
    dbus-daemon --session --fork --address="unix:path=$runtime/bus" \
        --print-pid=3 3>"$runtime/bus.pid"
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
    quantum="    default.clock.quantum       = 1024
    default.clock.min-quantum   = 1024
    default.clock.max-quantum   = 1024"
    [ "${PELLITRA_TEST_DEFAULT_QUANTUM:-0}" = 1 ] && quantum=
    cat >"$runtime/config/pipewire/pipewire.conf.d/pellitra-test.conf" <<EOF
context.properties = {
    default.clock.rate          = 44100
    default.clock.allowed-rates = [ 44100 ]
$quantum
}
context.objects = [
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = pellitra_test
            node.description = "Pellitra test sink"
            media.class      = Audio/Sink
            audio.rate       = 44100
            audio.channels   = 2
            audio.position   = [ FL FR ]
            priority.session = 2000
            priority.driver  = 2000
        }
    }
]
EOF
fi

"$here/sound-server-ctl.sh" start "$runtime" "$kind"
"$@"
