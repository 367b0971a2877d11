#!/usr/bin/env bash
# Runs a command against a private sound server with a 44100 Hz stereo test
# sink named pellitra_test, and a 16-bit one, in a temporary runtime
# directory; the server is stopped afterwards whatever the command's result.
#   scripts/sound-server.sh pulse|pipewire COMMAND [ARGS...]
# pulse:    PulseAudio, with a null sink.
# pipewire: PipeWire, WirePlumber and pipewire-pulse on a private session bus,
#           as a Debian 12 desktop runs them, with the graph clock held at
#           44100 Hz so that the sink gives back the bytes played. The sink
#           is a pipe that the daemon writes what it got into, in its own
#           cycle, always running as a device's sink does: a recorder that
#           reads the pipe cannot be late for the graph. A monitor recorder
#           is a client node of the graph and loses every cycle it wakes up
#           late for, which a walk of its recording counts as the sink's.
#           The sink's monitor is there for level meters, as on any sink.
# The command sees PULSE_SERVER, PELLITRA_TEST_SINK, PELLITRA_TEST_SERVER
# (the kind), PELLITRA_TEST_SINK_PIPE (PipeWire: the sink's pipe),
# PELLITRA_TEST_SINK16 and PELLITRA_TEST_SINK16_PIPE (the same for the
# 16-bit sink: on PulseAudio the test sink itself, a null sink in s16le
# whose monitor a recorder reads in s16le; on PipeWire pellitra_test16, a
# pipe that takes S16LE where the first one's takes U8. On PulseAudio the
# default sink stays: a new default moves every recorder, the listener's
# too, to its monitor),
# PELLITRA_TEST_SERVER_PIDFILE (the pid of the process our
# stream plays through: pulseaudio, or the pipewire daemon; rewritten on a
# restart), PELLITRA_TEST_PULSE_PIDFILE (the pid of the process that speaks
# the PulseAudio protocol: pulseaudio, or pipewire-pulse) and
# PELLITRA_TEST_SERVER_RESTART (a command that kills the whole server and
# starts it again, as a user restarting the sound server would).
# PipeWire's graph keeps one quantum, 1024 frames, unless
# PELLITRA_TEST_DEFAULT_QUANTUM=1 leaves the quantum to the graph's defaults,
# so that what our stream and the recorders ask for sets it.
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
export PELLITRA_TEST_SINK16=pellitra_test
export PELLITRA_TEST_SERVER_PIDFILE=$runtime/server.pid
export PELLITRA_TEST_PULSE_PIDFILE=$runtime/pulse.pid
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
    export PELLITRA_TEST_SINK_PIPE=$runtime/sink.fifo
    export PELLITRA_TEST_SINK16=pellitra_test16 PELLITRA_TEST_SINK16_PIPE=$runtime/sink16.fifo
    # pipe_sink NAME DESCRIPTION FORMAT PIPE PRIORITY
    pipe_sink() {
        cat <<EOF
    { name = libpipewire-module-pipe-tunnel
        args = {
            tunnel.mode    = sink
            pipe.filename  = "$4"
            audio.format   = $3
            audio.rate     = 44100
            audio.channels = 2
            audio.position = [ FL FR ]
            stream.props = {
                node.name        = $1
                node.description = "$2"
                priority.session = $5
                node.always-process = true
            }
        }
    }
EOF
    }
    cat >"$runtime/config/pipewire/pipewire.conf.d/pellitra-test.conf" <<EOF
context.properties = {
    default.clock.rate          = 44100
    default.clock.allowed-rates = [ 44100 ]
$quantum
}
context.modules = [
$(pipe_sink pellitra_test "Pellitra test sink" U8 "$PELLITRA_TEST_SINK_PIPE" 2000)
$(pipe_sink pellitra_test16 "Pellitra 16-bit test sink" S16LE "$PELLITRA_TEST_SINK16_PIPE" 1000)
]
EOF
fi

"$here/sound-server-ctl.sh" start "$runtime" "$kind"
"$@"
