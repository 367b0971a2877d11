#!/usr/bin/env bash
# Performance figures, against a private PulseAudio server, or a private
# PipeWire with PELLITRA_PERF_SERVER=pipewire:
#   scripts/perf.sh [compare] [heard] [bench] [soak] [busy] [overload]
#   (compare, heard and bench when none is named)
# PELLITRA_TEST_DEFAULT_QUANTUM=1 leaves PipeWire's quantum to its defaults.
# compare: Pellitra (offscreen, Start pressed by bench/pellitra_drive) and then
#          SoX's `play -n synth 10 sine 1000`, side by side: the stream's buffer
#          latency, CPU time per 10 s of playing, the process's wake-ups, the
#          server's CPU time and wake-ups meanwhile, resident memory, start to
#          window, and what our stream holds ahead (one quantum on PipeWire).
# heard:   40 new frequencies typed into a box, each with Return: from the key
#          to the first frame at the sink that follows the new loop, found in a
#          recording whose chunks are stamped as they arrive.
# bench:   FillChannel on each path the processor runs against a bare loop of
#          its 44100 scalar cosines; MRepaint and one slider event end to end,
#          without and with the frequency lock; each beside its goal.
# soak:    60 s of playing with 100 setting changes a second (through the
#          sliders; the fill alone when PELLITRA_SOAK_FILL is set).
# busy:    10 minutes of playing (PELLITRA_BUSY_SECONDS) with two busy loops
#          and 10 ms monitor recorders coming and going every 0.35 s; the
#          recording is walked against the block byte by byte for dropouts.
# overload: the same with two compilers in a loop beside, as a build would.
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
[ ${#modes[@]} -eq 0 ] && modes=(compare heard bench)
export QT_QPA_PLATFORM=offscreen LC_ALL=C

# Time on the processor in nanoseconds, summed over the threads: finer than
# utime + stime, whose clock ticks move a 10 s figure by 11 ms at a time.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{n += $1} END {printf "%.0f\n", n}'; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# Wake-ups (voluntary context switches) of every thread of a process.
wakeups() {
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches:/ {n += $2} END {print n + 0}'
}
# CPU time of the whole sound server: every server process the private one runs.
server_sum() { # _ cpu_ns|wakeups
    local pid n=0 comm
    while read -r pid; do
        comm=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
        case $comm in
        pulseaudio | pipewire | pipewire-pulse | wireplumber) n=$((n + $($2 "$pid"))) ;;
        esac
    done <"$XDG_RUNTIME_DIR/pids"
    echo "$n"
}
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
# playing, and scales the CPU time to 10 s; the process's wake-ups a second
# and the whole server's CPU time per 10 s and wake-ups over the same window.
measure() { # pid -> "latency_ms cpu_ms_per_10s rss_mb wakeups_per_s server_cpu_ms_per_10s server_wakeups_per_s"
    local pid=$1 c0 c1 w0 w1 s0 s1 v0 v1 lat rss
    sleep 0.5
    c0=$(cpu_ns "$pid")
    w0=$(wakeups "$pid")
    s0=$(server_sum _ cpu_ns)
    v0=$(server_sum _ wakeups)
    sleep 4
    lat=$(buffer_latency_us "$pid")
    sleep 5
    c1=$(cpu_ns "$pid")
    rss=$(rss_kb "$pid")
    w1=$(wakeups "$pid")
    s1=$(server_sum _ cpu_ns)
    v1=$(server_sum _ wakeups)
    awk -v lat="${lat:-nan}" -v c="$((c1 - c0))" -v rss="$rss" -v w="$((w1 - w0))" \
        -v s="$((s1 - s0))" -v v="$((v1 - v0))" \
        'BEGIN { printf "%.1f %.0f %.1f %.0f %.0f %.0f\n", lat / 1000, c / 1e6 * 10 / 9, rss / 1024, w / 9,
                 s / 1e6 * 10 / 9, v / 9 }'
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
    local underflows held
    underflows=$(awk '/^underflows/ {print $2}' "$log")
    held=$(awk '/^tlength_bytes/ {printf "%.1f", $2 / 88.2}' "$log")
    rm -f "$log"

    play -q -n synth 10 sine 1000 &
    pid=$!
    sleep 0.3
    theirs=$(measure "$pid")
    wait "$pid"

    read -r l1 c1 r1 w1 s1 v1 <<<"$ours"
    read -r l2 c2 r2 w2 s2 v2 <<<"$theirs"
    printf '\n%-34s %12s %12s %10s\n' "server: $(pactl info | awk -F': ' '/^Server Name/ {print $2}')" Pellitra "SoX play" goal
    printf '%-34s %12s %12s %10s\n' "buffer latency, pactl (ms)" "$l1" "$l2" ""
    printf '%-34s %12s %12s %10s\n' "held ahead by our stream (ms)" "$held" "-" ""
    printf '%-34s %12s %12s %10s\n' "CPU time per 10 s playing (ms)" "$c1" "$c2" ""
    printf '%-34s %12s %12s %10s\n' "server CPU per 10 s beside (ms)" "$s1" "$s2" ""
    printf '%-34s %12s %12s %10s\n' "both together (ms)" "$((c1 + s1))" "$((c2 + s2))" ""
    printf '%-34s %12s %12s %10s\n' "  that is, of SoX's" "$(awk -v a="$((c1 + s1))" -v b="$((c2 + s2))" 'BEGIN { printf "%.2f", a / b }')" "" "<= 0.50"
    printf '%-34s %12s %12s %10s\n' "process wake-ups a second" "$w1" "$w2" ""
    printf '%-34s %12s %12s %10s\n' "server wake-ups a second" "$v1" "$v2" ""
    printf '%-34s %12s %12s %10s\n' "resident memory (MB)" "$r1" "$r2" "<= 40"
    printf '%-34s %12s %12s %10s\n' "start to window shown (ms)" "$startup" "-" ""
    printf '%-34s %12s %12s %10s\n' "underruns" "$underflows" "-" "0"
}

# Medians of three repetitions of at least 1 s, as CSV: name,iterations,real,cpu,unit,...
bench_csv() {
    "$@" --benchmark_min_time=1 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_format=csv 2>/dev/null | grep '_median"'
}

bench() {
    local synth form
    synth=$(bench_csv "$build/bench/synth_bench")
    form=$(bench_csv "$build/bench/form_bench")
    printf '\n%-40s %10s %10s %10s\n' "CPU time, median of 3" "us" "of floor" goal
    # BM_CosFloor/F and BM_FillChannel/PATH/F.
    awk -F, '{ gsub(/"/, "", $1); sub(/_median$/, "", $1); n = split($1, p, "/")
               if (p[1] == "BM_CosFloor") floor[p[2]] = $4
               else if (p[1] == "BM_FillChannel") { fill[p[2] "/" p[3]] = $4; order[++k] = p[2] "/" p[3] } }
         END { for (f in floor) printf "%-40s %10.1f %10s %10s\n", "cos floor, " f " Hz", floor[f], "1", ""
               for (i = 1; i <= k; i++) { split(order[i], q, "/")
                   printf "%-40s %10.1f %10.2f %10s\n", "FillChannel " q[1] ", " q[2] " Hz", fill[order[i]],
                          fill[order[i]] / floor[q[2]], q[1] == "scalar" ? "" : "<= 0.40" } }' <<<"$synth"
    printf '\n%-40s %10s %10s %10s\n' "one slider event, median of 3" "wall us" "CPU us" goal
    awk -F, '{ gsub(/"/, "", $1); sub(/_median$/, "", $1); t[$1] = $3; c[$1] = $4 }
         END { printf "%-40s %10.0f %10.0f %10s\n", "MRepaint", t["BM_MRepaint"], c["BM_MRepaint"], ""
               printf "%-40s %10.0f %10.0f %10s\n", "event end to end", t["BM_SliderEvent"], c["BM_SliderEvent"], "<= 1000"
               printf "%-40s %10.0f %10.0f %10s\n", "with the frequency lock on", t["BM_SliderEventLocked"],
                      c["BM_SliderEventLocked"], "<= 2000" }' <<<"$form"
}

heard() {
    local log
    log=$(mktemp)
    "$build/bench/pellitra_drive" heard 40 >"$log" || true
    printf '\n%-34s %12s %10s\n' "change heard, key to sink" "ms" "goal"
    awk -v pw="$(pactl info | grep -c 'Server Name:.*PipeWire')" '
        /^heard_median_ms/ { printf "%-34s %12.1f %10s\n", "median of " n, $2, pw ? "<= 50" : "<= 25" }
        /^heard_min_ms/ { printf "%-34s %12.1f %10s\n", "least", $2, "" }
        /^heard_max_ms/ { printf "%-34s %12.1f %10s\n", "most", $2, "<= 50" }
        /^changes/ { n = $2 }
        /^not_found / { printf "%-34s %12d %10s\n", "changes not found", $2, "0" }' "$log"
    rm -f "$log"
}

# Dropouts while the machine is loaded; with compilers too when asked.
loaded() { # compilers
    local pids=() src
    for _ in 1 2; do
        (while :; do :; done) &
        pids+=($!)
    done
    if [ "$1" = yes ]; then
        src=$(mktemp --suffix=.cpp)
        printf '#include <map>\n#include <regex>\n#include <string>\nint f(const std::string& s) { std::map<std::string, std::regex> m{{s, std::regex(s)}}; return std::regex_match(s, m.at(s)); }\n' >"$src"
        for _ in 1 2; do
            (while :; do g++ -O2 -c "$src" -o /dev/null; done) &
            pids+=($!)
        done
    fi
    echo "server: $(pactl info | awk -F': ' '/^Server Name/ {print $2}'), compilers: $1"
    "$build/bench/pellitra_dropouts" "${PELLITRA_BUSY_SECONDS:-600}" 350 150 || true
    kill "${pids[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -z "${src:-}" ] || rm -f "$src"
}
busy() { loaded no; }
overload() { loaded yes; }

soak() {
    "$build/bench/pellitra_drive" soak 60 ${PELLITRA_SOAK_FILL:+--fill}
}

echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)"
for mode in "${modes[@]}"; do
    case $mode in
    compare | heard | bench | soak | busy | overload) "$mode" ;;
    *)
        echo "unknown mode: $mode (compare, heard, bench, soak, busy or overload)" >&2
        exit 2
        ;;
    esac
done
