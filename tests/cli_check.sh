#!/usr/bin/env bash
# The command line as a Linux user meets it: --help, --version, an unknown
# option, and a start without a display.
#   tests/cli_check.sh PELLITRA_BINARY
set -uo pipefail
bin=$1
fails=0
check() { # what expected-code actual-code output pattern
    if [ "$3" -ne "$2" ] || ! grep -q -- "$5" <<<"$4"; then
        echo "FAIL: $1: exit $3 (want $2), output: $4" >&2
        fails=$((fails + 1))
    fi
}
out=$("$bin" --help 2>&1); check "--help" 0 $? "$out" "Usage: .*pellitra"
out=$("$bin" --version 2>&1); check "--version" 0 $? "$out" "^pellitra [0-9]"
out=$("$bin" --bogus 2>&1); check "unknown option" 2 $? "$out" "Unknown option 'bogus'"
out=$("$bin" stray 2>&1); check "stray argument" 2 $? "$out" "unexpected argument 'stray'"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin" 2>&1); code=$?
check "no display" 1 $code "$out" "needs a graphical session"
[ "$(wc -l <<<"$out")" -eq 1 ] || { echo "FAIL: no display: more than one line: $out" >&2; fails=$((fails + 1)); }
[ $fails -eq 0 ] && echo "command line: all checks passed"
exit $fails
