#!/usr/bin/env bash
# Performance figures, against a private PulseAudio server, or a private
# PipeWire with PELLITRA_PERF_SERVER=pipewire:
#   scripts/perf.sh [compare] [bench] [soak] [busy]   (compare and bench when none is named)
# compare: Pellitra (offscreen, Start pressed by bench/pellitra_drive) and then
#          SoX's `play -n synth 10 sine 1000`, side by side: the stream's buffer
#          latency, CPU time per 10 s of playing, resident memory, start to window.
# bench:   FillChannel against a bare loop of its 44100 cosines; MRepaint and
#          one slider event end to end.
# soak:    60 s of playing with 100 setting changes a second (through the
#          sliders; the fill alone when PELLITRA_SOAK_FILL is set).
# busy:    10 minutes of playing (PELLITRA_BUSY_SECONDS) with two busy loops
#          and 10 ms monitor recorders coming and going every 0.35 s; the
#          recording is walked against the block byte by byte for dropouts.
# Builds Release with the benchmarks in ${PELLITRA_BUILD_PREFIX:-build/}perf.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${PELLITRA_BUILD_PREFIX:-build/}
build=${prefix}perf

if [ "${1:-}" != --inside ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLITRA_BENCH=ON -DPELLITRA_TESTS=OFF \
        >/dev/null
    cmake --build "$build" -j"$(nproc)" --target pellitra_drive pellitra_dropouts synth_bench form_bench \
        >/dev/null
    exec scripts/sound-server.sh "${PELLITRA_PERF_SERVER:-pulse}" "$0" --inside "$@"
fi
shift
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(compare bench)
export QT_QPA_PLATFORM=offscreen LC_ALL=C
ticks_per_s=$(getconf CLK_TCK)

# utime + stime in clock ticks; the fields after the command name.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# "Buffer Latency" of the sink input that the process owns, in microseconds.
buffer_latency_us() {
    pactl list sink-inputs | awk -v pid="$1" '
        /^Sink Input #/ { lat = "" }
        /Buffer Latency:/ { lat = $3 }
        /application.process.id = / { v = $3; gsub(/"/, "", v); if (v == pid && lat != "") { print lat; exit } }'
}
wait_for_line() { # file pattern seconds
    for _ in $(seq $(($3 * 10))); do
        grep -q "$2" "$1" && return 0
        sleep 0.1
    done
    return 1
}

# Samples a playing process over the same 9 s window, 0.5 s after it started
# playing, and scales the CPU time to 10 s.
measure() { # pid -> "latency_ms cpu_ms_per_10s rss_mb"
    local pid=$1 c0 c1 lat rss
    sleep 0.5
    c0=$(cpu_ticks "$pid")
    sleep 4
    lat=$(buffer_latency_us "$pid")
    sleep 5
    c1=$(cpu_ticks "$pid")
    rss=$(rss_kb "$pid")
    awk -v lat="${lat:-nan}" -v c="$((c1 - c0))" -v hz="$ticks_per_s" -v rss="$rss" \
        'BEGIN { printf "%.1f %.0f %.1f\n", lat / 1000, c * 1000 / hz * 10 / 9, rss / 1024 }'
}

compare() {
    local log pid t0 shown ours theirs startup
    log=$(mktemp)
    t0=$(date +%s%N)
    "$build/bench/pellitra_drive" play 11 >"$log" &
    pid=$!
    wait_for_line "$log" '^playing' 20 || { cat "$log" >&2; return 1; }
    shown=$(awk '/^shown/ {print $2}' "$log")
    startup=$(((shown - t0) / 1000000))
    ours=$(measure "$pid")
    wait "$pid"
    local underflows
    underflows=$(awk '/^underflows/ {print $2}' "$log")
    rm -f "$log"

    play -q -n synth 10 sine 1000 &
    pid=$!
    sleep 0.3
    theirs=$(measure "$pid")
    wait "$pid"

    read -r l1 c1 r1 <<<"$ours"
    read -r l2 c2 r2 <<<"$theirs"
    printf '\n%-34s %12s %12s %10s\n' "" Pellitra "SoX play" goal
    printf '%-34s %12s %12s %10s\n' "buffer latency while playing (ms)" "$l1" "$l2" "<= 50"
    printf '%-34s %12s %12s %10s\n' "CPU time per 10 s playing (ms)" "$c1" "$c2" "<= SoX/2"
    printf '%-34s %12s %12s %10s\n' "resident memory (MB)" "$r1" "$r2" "<= 40"
    printf '%-34s %12s %12s %10s\n' "start to window shown (ms)" "$startup" "-" ""
    printf '%-34s %12s %12s %10s\n' "underruns" "$underflows" "-" "0"
}

bench() {
    "$build/bench/synth_bench" --benchmark_min_time=1
    "$build/bench/form_bench" --benchmark_min_time=1
}

busy() {
    local loops=()
    for _ in 1 2; do
        (while :; do :; done) &
        loops+=($!)
    done
    echo "server: $(pactl info | awk -F': ' '/^Server Name/ {print $2}')"
    "$build/bench/pellitra_dropouts" "${PELLITRA_BUSY_SECONDS:-600}" 350 150 || true
    kill "${loops[@]}"
}

soak() {
    "$build/bench/pellitra_drive" soak 60 ${PELLITRA_SOAK_FILL:+--fill}
}

echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)"
for mode in "${modes[@]}"; do
    case $mode in
    compare | bench | soak | busy) "$mode" ;;
    *)
        echo "unknown mode: $mode (compare, bench, soak or busy)" >&2
        exit 2
        ;;
    esac
done
