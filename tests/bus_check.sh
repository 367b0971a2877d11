#!/usr/bin/env bash
# The program on the session bus as a shell script meets it, with gdbus:
# the first instance owns the application id and the media player name, a
# second one its own instance names beside them, both answer and Quit ends
# them; with no session bus a run is as it always was, and says nothing.
# Needs the private sound server; runs its own bus with dbus-run-session.
#   tests/bus_check.sh PELLITRA_BINARY APP_ID
set -uo pipefail
bin=$1
id=$2
path=/${id//./\/}
fails=0
fail() {
    echo "FAIL: $*" >&2
    fails=$((fails + 1))
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ -z "${IN_BUS:-}" ]; then
    # With no session bus, and with one named that is not there: a tone
    # for a second, its exit status and not a word.
    for address in unset "unix:path=$tmp/no-bus"; do
        if [ "$address" = unset ]; then
            env -u DBUS_SESSION_BUS_ADDRESS "$bin" -platform offscreen --start --duration=1s \
                --quit 2>"$tmp/err"
        else
            DBUS_SESSION_BUS_ADDRESS=$address "$bin" -platform offscreen --start \
                --duration=1s --quit 2>"$tmp/err"
        fi
        rc=$?
        [ "$rc" = 0 ] || fail "no bus ($address): exit status $rc"
        [ -s "$tmp/err" ] && fail "no bus ($address) said: $(cat "$tmp/err")"
    done
    IN_BUS=1 dbus-run-session -- bash "$0" "$@" || fails=$((fails + 1))
    [ "$fails" = 0 ] && echo "bus_check: all passed"
    exit $((fails > 0))
fi

names() { gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.ListNames; }
# Waits up to 5 s for a name on the bus.
await() {
    for _ in $(seq 50); do
        names | grep -q "'$1'" && return 0
        sleep 0.1
    done
    return 1
}

"$bin" -platform offscreen 2>"$tmp/first.err" &
first=$!
await "$id" || fail "the first instance does not own $id"
await org.mpris.MediaPlayer2.pellitra || fail "the first instance does not own the MPRIS name"
"$bin" -platform offscreen 2>"$tmp/second.err" &
second=$!
await "$id.Instance$second" || fail "the second instance does not own $id.Instance$second"
await "org.mpris.MediaPlayer2.pellitra.instance$second" ||
    fail "the second instance does not own its MPRIS instance name"

# Both are there to drive, each by its own name.
for name in "$id" "$id.Instance$second"; do
    gdbus call --session -d "$name" -o "$path" -m "${id}1.SetTone" both 500,20dB >/dev/null ||
        fail "$name: SetTone"
    got=$(gdbus call --session -d "$name" -o "$path" -m org.freedesktop.DBus.Properties.Get \
        "${id}1" LeftFrequency)
    [ "$got" = "(<500.0>,)" ] || fail "$name: LeftFrequency is $got"
done
got=$(gdbus call --session -d "org.mpris.MediaPlayer2.pellitra.instance$second" \
    -o /org/mpris/MediaPlayer2 -m org.freedesktop.DBus.Properties.Get \
    org.mpris.MediaPlayer2 DesktopEntry)
[ "$got" = "(<'$id'>,)" ] || fail "DesktopEntry is $got"
gdbus introspect --session -d "$id" -o "$path" | grep -q "interface ${id}1 " ||
    fail "introspection does not show ${id}1"

# A refusal as a script sees it: the error's name and what was wrong.
gdbus call --session -d "$id" -o "$path" -m "${id}1.SetTone" left 440,99dB 2>"$tmp/refused"
grep -q "org.freedesktop.DBus.Error.InvalidArgs: tone takes a level from 0 to 42 dB" \
    "$tmp/refused" || fail "refusal: $(cat "$tmp/refused")"

for name in "$id" "$id.Instance$second"; do
    gdbus call --session -d "$name" -o "$path" -m "${id}1.Quit" >/dev/null || fail "$name: Quit"
done
for pid in $first $second; do
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        fail "Quit did not end $pid"
        kill "$pid"
    fi
    wait "$pid" || fail "$pid ended with status $?"
done
for f in first second; do
    [ -s "$tmp/$f.err" ] && fail "the $f instance said: $(cat "$tmp/$f.err")"
done
exit $((fails > 0))
