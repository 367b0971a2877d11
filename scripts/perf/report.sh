# Sourced by scripts/perf.sh: one function a mode, each running what it
# measures in the private server and printing its figures beside their
# goals. $build holds the benchmarks; the sampling is scripts/perf/sample.sh.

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
