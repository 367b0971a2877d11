#!/usr/bin/env bash
# The command line as a Linux user meets it: our options, Qt's own, errors,
# and displays that are missing or cannot be opened.
#   tests/cli_check.sh PELLITRA_BINARY
set -uo pipefail
bin=$1
fails=0
fail() {
    echo "FAIL: $*" >&2
    fails=$((fails + 1))
}

# Each row: what | exit code (124: still running after 3 s, the window up) |
# pattern of the first line printed (empty: no line of ours, though Qt may
# warn) | environment changes for env | arguments.
offscreen="QT_QPA_PLATFORM=offscreen"
nodisplay="-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"
rows=(
    "help|0|^Usage: .*pellitra|$offscreen|--help"
    "help with Qt's options|0|^Usage: .*pellitra|$offscreen|--help-all"
    "version|0|^pellitra [0-9]|$offscreen|--version"
    "unknown long option|2|^pellitra: unknown option '--frobnicate'\$|$offscreen|--frobnicate"
    "unknown single-dash option|2|^pellitra: unknown option '-frobnicate'\$|$offscreen|-frobnicate"
    "stray argument|2|^pellitra: unexpected argument 'stray'\$|$offscreen|stray"
    "Qt option without its value|2|^pellitra: |$offscreen|-style"
    "no display|1|^pellitra: needs a graphical session|$nodisplay|"
    "a display that cannot be opened|1|^pellitra: cannot open display ':99'\$|-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:99|"
    "-display that cannot be opened|1|^pellitra: cannot open display ':98'\$|$nodisplay|-display :98"
    "-platform without a display variable|124||$nodisplay|-platform offscreen"
    "-style|124||$offscreen|-style fusion"
    "-session|124||$offscreen|-session pellitra-test"
    "-qwindowgeometry|124||$offscreen|-qwindowgeometry 792x566+10+10"
    "-reverse|124||$offscreen|-reverse"
    "-stylesheet|124||$offscreen|-stylesheet /dev/null"
    "--fade=0|124||$offscreen|--fade=0"
    "--fade=50|124||$offscreen|--fade=50"
    "--fade with its value apart|124||$offscreen|--fade 25"
    "--fade without its value|2|^pellitra: |$offscreen|--fade"
    "--bits=16|124||$offscreen|--bits=16"
    "--bits=8|124||$offscreen|--bits=8"
    "--bits with its value apart|124||$offscreen|--bits 16"
    "--bits without its value|2|^pellitra: |$offscreen|--bits"
    "a session's tones and locks|124||$offscreen|--left=440,30dB --right 445,30dB,90deg --lock=frequency,volume"
    "a session's steps, not started|124||$offscreen|--steps=audiometric --dwell=2s --capture=press --table=-"
    "a tone refused|2|^pellitra: --left takes a level from 0 to 42 dB, as 30dB, not \"50dB\" in \"440,50dB\"\$|$offscreen|--left=440,50dB"
    "a device error with --quit|1|^pellitra: Can't open device\. (no sound server answered|$offscreen PULSE_SERVER=unix:/nonexistent/pellitra/pulse/native XDG_RUNTIME_DIR=/run/user/4242 PIPEWIRE_REMOTE=pipewire-7|--start --duration=1s --quit"
    "--precise|124||$offscreen|--precise"
    "--precise with a value|2|^pellitra: |$offscreen|--precise=yes"
)
# One row: its failures, if any, on stdout.
check_row() {
    local what want pattern environment args out code first
    IFS='|' read -r what want pattern environment args <<<"$1"
    # shellcheck disable=SC2086 # the fields are word lists
    out=$(timeout 3 env $environment "$bin" $args 2>&1)
    code=$?
    first=$(head -n1 <<<"$out")
    [ "$code" -eq "$want" ] || echo "$what: exit $code (want $want), output: $out"
    if [ -n "$pattern" ]; then
        grep -q -- "$pattern" <<<"$first" || echo "$what: first line: $first"
    elif grep -q '^pellitra:' <<<"$out"; then
        echo "$what: printed: $out"
    fi
    if [ "$want" -eq 1 ] && [ "$(wc -l <<<"$out")" -ne 1 ]; then
        echo "$what: more than one line: $out"
    fi
}
# The rows that keep running wait out their 3 s side by side; the others
# end at once and run one after another.
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
n=0
for row in "${rows[@]}"; do
    n=$((n + 1))
    if [[ $row == *"|124|"* ]]; then
        check_row "$row" >"$results/$n" &
    else
        check_row "$row" >"$results/$n"
    fi
done
wait
for f in "$results"/*; do
    while IFS= read -r line; do
        fail "$line"
    done <"$f"
done

# A value that the option does not take: one line on stderr that names it,
# nothing on stdout, exit 2, and no window, though one could open.
#   refused OPTION WHAT-IT-TAKES VALUE...
refused() {
    local option=$1 takes=$2 value err code out want
    shift 2
    for value in "$@"; do
        out=$(timeout 3 env QT_QPA_PLATFORM=offscreen "$bin" "--$option=$value" 2>"$results/err")
        code=$?
        err=$(<"$results/err")
        want="pellitra: --$option takes $takes, not \"$value\""
        [ "$code" -eq 2 ] || fail "--$option=$value: exit $code (want 2), stderr: $err"
        [ "$err" = "$want" ] || fail "--$option=$value: stderr: $err"
        [ -z "$out" ] || fail "--$option=$value: stdout: $out"
    done
}
refused fade "a whole number of milliseconds from 0 to 50" abc 51 -1 "" 1.5 +5 " 5" \
    99999999999999999999
refused bits "8 or 16" abc 0 7 9 15 17 24 32 -16 +16 "" " 16" "16 " 16.0 0x10 \
    99999999999999999999

out=$("$bin" --help 2>&1)
grep -q -- "--fade <MS>" <<<"$out" || fail "--help does not mention --fade"
grep -q -- "--bits <BITS>" <<<"$out" || fail "--help does not mention --bits"
# Each of our options with an example of its use.
for option in fade bits precise left right both lock start duration steps sweep per-octave \
    increment dwell steps-channel repeat capture table quit; do
    entry=$(awk -v o="--$option" '$1 == o || index($1, o " ") == 1 || $1 ~ "^" o "(,|$)" {p = 1; print; next}
        p && /^  -/ {exit} p {print}' <<<"$out")
    [ -n "$entry" ] || fail "--help does not list --$option"
    grep -q -- "Example: .*--$option" <<<"$(tr -s ' \n' ' ' <<<"$entry")" || fail "--help gives no example of --$option: $entry"
done

out=$("$bin" --help-all 2>&1)
grep -q -- "-qwindowgeometry" <<<"$out" || fail "--help-all does not list Qt's options"
grep -q -- "-qwindowgeometry" <<<"$("$bin" --help 2>&1)" && fail "--help lists Qt's options"

# On a real X server: the window appears with Qt's options given. Under
# AddressSanitizer the X platform's keymap code in libxkbcommon trips the
# strict string check at start-up, before any code of ours runs.
# One X server for both runs, kept from resetting: an X server resets when
# its last client leaves, and a window started during the reset cannot
# connect (6 of 60 restarts failed so).
if command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null; then
    # shellcheck disable=SC2016
    out=$(ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0" xvfb-run -a -s "-noreset -screen 0 1280x1024x24" bash -c '
        for args in "-style fusion" "-session pellitra-test"; do
            # shellcheck disable=SC2086
            "$1" $args & pid=$!
            for _ in $(seq 50); do
                xwininfo -root -tree | grep -q "\"Pellitra\"" && { echo "window with $args"; break; }
                sleep 0.1
            done
            kill $pid
            wait $pid
        done' _ "$bin" 2>&1)
    for args in "-style fusion" "-session pellitra-test"; do
        grep -qx -- "window with $args" <<<"$out" || fail "no window with $args on X: $out"
    done
else
    fail "xvfb-run and xwininfo are needed for the X window check"
fi

# No sound server, on a real X server: one line names where we looked before
# the first message box shows, each box is closed with Enter through XTest,
# and the status is 1: a start that failed is no success.
press_enter='
import ctypes
x, t = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XFlush.argtypes = [ctypes.c_void_p]
t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
d = x.XOpenDisplay(None)
key = x.XKeysymToKeycode(d, 0xFF0D)
for down in (1, 0):
    t.XTestFakeKeyEvent(d, key, down, 0)
x.XFlush(d)'
if command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null &&
    python3 -c 'import ctypes; ctypes.CDLL("libXtst.so.6")' 2>/dev/null; then
    # shellcheck disable=SC2016
    out=$(ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0" PULSE_SERVER=unix:/nonexistent/pellitra/pulse/native \
        XDG_RUNTIME_DIR=/run/user/4242 PIPEWIRE_REMOTE=pipewire-7 \
        xvfb-run -a -s "-noreset -screen 0 1280x1024x24" bash -c '
        "$1" 2>"$2" & pid=$!
        for box in 1 2; do
            for _ in $(seq 50); do
                xwininfo -root -tree | grep -q "\"Pellitra\"" && { echo "box $box shown"; break; }
                sleep 0.1
            done
            sleep 0.5
            python3 -c "$3"
        done
        for _ in $(seq 50); do
            kill -0 $pid 2>/dev/null || break
            sleep 0.1
        done
        kill $pid 2>/dev/null && echo "still running after both boxes"
        wait $pid
        echo "exit $?"' _ "$bin" /dev/stderr "$press_enter" 2>&1)
    grep -qx "exit 1" <<<"$out" || fail "no sound server: $out"
    grep -qxF "pellitra: no sound server answered (PulseAudio at unix:/nonexistent/pellitra/pulse/native, PipeWire at /nonexistent/pellitra/pipewire-0)" <<<"$out" ||
        fail "no sound server: no line naming where we looked: $out"
    # Whatever the line says, it is ours and on the terminal before the box.
    first=$(grep -m1 -E '^(pellitra: |box 1 shown$)' <<<"$out")
    [ "$first" != "box 1 shown" ] || fail "no sound server: the first box came before the line: $out"
    grep -qx "box 1 shown" <<<"$out" || fail "no sound server: no box seen: $out"
else
    fail "xvfb-run, xwininfo and libXtst are needed for the no-server check"
fi

[ $fails -eq 0 ] && echo "command line: all checks passed"
exit $fails
