# Sourced by scripts/perf.sh: one function a mode, each running what it
# measures in the private server and printing its figures beside their
# goals. $build holds the benchmarks; the sampling is scripts/perf/sample.sh.

# The private PulseAudio's 10 ms listener on the sink's monitor
# (scripts/sound-server-ctl.sh) keeps the server rendering in 10 ms blocks,
# which costs it more than either player does, and pulls the sink's latency
# down to its own; no desktop has it. The CPU and latency figures are taken
# with it stopped, and it is started again afterwards for the other modes.
without_listener() { # command...
    local pid listeners=() rc=0
    while read -r pid; do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = parec ] && listeners+=("$pid")
    done <"$XDG_RUNTIME_DIR/pids"
    if [ ${#listeners[@]} -eq 0 ]; then
        "$@"
        return
    fi
    kill "${listeners[@]}"
    sleep 0.5
    "$@" || rc=$?
    scripts/sound-server-ctl.sh listen "$XDG_RUNTIME_DIR"
    return $rc
}

# pellitra_drive playing for 11 s, sampled; what it prints stays in the log.
sample_ours() { # log [build] -> measure's line
    local pid
    "${2:-$build}/bench/pellitra_drive" play 11 >"$1" &
    pid=$!
    wait_for_line "$1" '^playing' 20 || { cat "$1" >&2; return 1; }
    measure "$pid"
    wait "$pid"
}
sample_sox() { # -> measure's line
    local pid
    play -q -n synth 10 sine 1000 2>/dev/null &
    pid=$!
    sleep 0.3
    measure "$pid"
    wait "$pid"
}

compare() {
    local log t0 shown ours theirs startup
    log=$(mktemp)
    t0=$(date +%s%N)
    ours=$(sample_ours "$log") || return 1
    shown=$(awk '/^shown/ {print $2}' "$log")
    startup=$(((shown - t0) / 1000000))
    local underflows held
    underflows=$(awk '/^underflows/ {print $2}' "$log")
    held=$(awk '/^tlength_bytes/ {printf "%.1f", $2 / 88.2}' "$log")
    rm -f "$log"
    theirs=$(sample_sox)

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

# compare's CPU figure, ours and then SoX's, PELLITRA_CPU_PAIRS times (5):
# each pair's ratio, and their median, which this VM's noise moves far less
# than a single pair. PELLITRA_CPU_BESIDE="NAME=BUILD_DIR ..." plays other
# builds' pellitra_drive in every pair too, the players taking turns to go
# first, so that two heads meet the same noise. The goal is half of SoX's
# side, with the sink at the 20 ms that keeps a change heard within 25 ms.
cpu() {
    local log players=("ours=$build") more=() n pair k player name dir line c s ratio theirs
    local -A ratios=()
    read -r -a more <<<"${PELLITRA_CPU_BESIDE:-}"
    players+=("${more[@]}")
    n=${#players[@]}
    log=$(mktemp)
    printf '\n%-34s %12s %12s %10s\n' "CPU per 10 s, with the server's (ms)" Pellitra "SoX play" ratio
    for pair in $(seq "${PELLITRA_CPU_PAIRS:-5}"); do
        local sums=()
        for k in $(seq 0 $((n - 1))); do
            player=${players[$(((k + pair - 1) % n))]}
            name=${player%%=*} dir=${player#*=}
            line=$(sample_ours "$log" "$dir") || return 1
            read -r _ c _ _ s _ <<<"$line"
            sums+=("$name $((c + s))")
        done
        read -r _ c _ _ s _ <<<"$(sample_sox)"
        theirs=$((c + s))
        for line in "${sums[@]}"; do
            read -r name c <<<"$line"
            ratio=$(awk -v a="$c" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
            ratios[$name]+="$ratio "
            printf '%-34s %12s %12s %10s\n' "pair $pair${PELLITRA_CPU_BESIDE:+, $name}" "$c" "$theirs" "$ratio"
        done
    done
    rm -f "$log"
    for player in "${players[@]}"; do
        name=${player%%=*}
        printf '%-34s %12s %12s %10s   goal <= 0.50\n' "median${PELLITRA_CPU_BESIDE:+, $name}" "" "" \
            "$(printf '%s\n' ${ratios[$name]} | sort -g | awk '{ r[NR] = $1 } END { print r[int((NR + 1) / 2)] }')"
    done
}

# Medians of three repetitions of at least 1 s, as CSV: name,iterations,real,cpu,unit,...
# The repetitions of all the benchmarks in a random order, so that the load
# of a busy machine falls on each alike and their ratios stay fair.
bench_csv() {
    "$@" --benchmark_min_time=1 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_enable_random_interleaving=true --benchmark_format=csv 2>/dev/null |
        grep '_median"'
}

bench() {
    local synth form sound
    synth=$(bench_csv "$build/bench/synth_bench")
    form=$(bench_csv "$build/bench/form_bench")
    sound=$(bench_csv "$build/bench/sound_bench")
    printf '\n%-40s %10s %10s %10s\n' "CPU time, median of 3" "us" "of floor" goal
    # BM_CosFloor/F, BM_FillChannel/PATH/F and BM_FillChannel16/PATH/F, in
    # whatever order the interleaving gave; printed path by path.
    awk -F, '{ gsub(/"/, "", $1); sub(/_median$/, "", $1); n = split($1, p, "/")
               if (p[1] == "BM_CosFloor") floor[p[2]] = $4
               else if (p[1] == "BM_FillChannel") fill[p[2] "/" p[3]] = $4
               else if (p[1] == "BM_FillChannel16") fill16[p[2] "/" p[3]] = $4 }
         END { split("scalar avx2 avx512", paths, " ")
               for (a = 1; a <= 3; a++) for (f = 1000; f <= 20000; f += 19000)
                   if ((paths[a] "/" f) in fill) order[++k] = paths[a] "/" f
               for (f = 1000; f <= 20000; f += 19000)
                   printf "%-40s %10.1f %10s %10s\n", "cos floor, " f " Hz", floor[f], "1", ""
               for (i = 1; i <= k; i++) { split(order[i], q, "/")
                   printf "%-40s %10.1f %10.2f %10s\n", "FillChannel " q[1] ", " q[2] " Hz", fill[order[i]],
                          fill[order[i]] / floor[q[2]], q[1] == "scalar" ? "" : "<= 0.40" }
               printf "\n%-40s %10s %10s %10s\n", "with the 16-bit block, median of 3", "us", "of 8-bit", "goal"
               for (i = 1; i <= k; i++) { split(order[i], q, "/")
                   printf "%-40s %10.1f %10.2f %10s\n", "FillChannel " q[1] ", " q[2] " Hz", fill16[order[i]],
                          fill16[order[i]] / fill[order[i]], "<= 2.00" } }' <<<"$synth"
    printf '\n%-40s %10s %10s %10s\n' "one slider event, median of 3" "wall us" "CPU us" goal
    awk -F, '{ gsub(/"/, "", $1); sub(/_median$/, "", $1); t[$1] = $3; c[$1] = $4 }
         END { printf "%-40s %10.0f %10.0f %10s\n", "MRepaint", t["BM_MRepaint"], c["BM_MRepaint"], ""
               printf "%-40s %10.0f %10.0f %10s\n", "event end to end", t["BM_SliderEvent"], c["BM_SliderEvent"], "<= 1000"
               printf "%-40s %10.0f %10.0f %10s\n", "with the frequency lock on", t["BM_SliderEventLocked"],
                      c["BM_SliderEventLocked"], "<= 2000" }' <<<"$form"
    printf '\n%-40s %10s %10s\n' "the engines' share, median of 3" "CPU us" goal
    awk -F, '{ gsub(/"/, "", $1); sub(/_median$/, "", $1); c[$1] = $4 }
         END { printf "%-40s %10.2f %10s\n", "a quantum of 1024 frames, steady", c["BM_RenderQuantum/0"], ""
               printf "%-40s %10.2f %10s\n", "the same, gliding into a change", c["BM_RenderQuantum/1"], "<= 50"
               printf "%-40s %10.2f %10s\n", "a change: the copy and the sound held", c["BM_Change"], "<= 50" }' <<<"$sound"
}

# The sink's own latency while heard or started measured, from the
# server's timing of our stream.
sink_latency() { # log
    awk '/^sink_latency_median_ms/ { m = $2 } /^sink_latency_max_ms/ { x = $2 }
         END { printf "%-34s %12s %10s\n", "sink latency meanwhile (ms)", sprintf("%.1f, %.1f", m, x), "" }' "$1"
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
    sink_latency "$log"
    rm -f "$log"
}

# The same changes as SetTone calls on a session bus of the run's own: from
# the call to the sink, and the sink against the Changed signal's due time.
bus() {
    local log
    log=$(mktemp)
    dbus-run-session -- "$build/bench/pellitra_drive" bus 40 >"$log" 2>/dev/null || true
    printf '\n%-34s %12s %10s\n' "SetTone heard, call to sink" "ms" "goal"
    awk '
        /^bus_heard_median_ms/ { printf "%-34s %12.1f %10s\n", "median of " n, $2, "" }
        /^bus_heard_min_ms/ { printf "%-34s %12.1f %10s\n", "least", $2, "" }
        /^bus_heard_max_ms/ { printf "%-34s %12.1f %10s\n", "most", $2, "" }
        /^bus_reply_median_ms/ { m = $2 }
        /^bus_reply_max_ms/ { printf "%-34s %12s %10s\n", "reply (median, most)", sprintf("%.1f, %.1f", m, $2), "" }
        /^heard_after_due_min_ms/ { l = $2 }
        /^heard_after_due_median_ms/ { d = $2 }
        /^heard_after_due_max_ms/ { printf "%-34s %12s %10s\n", "after when_ns, least/median/most", sprintf("%.1f, %.1f, %.1f", l, d, $2), "" }
        /^changes/ { n = $2 }
        /^changed_signals/ { printf "%-34s %12d %10s\n", "Changed signals", $2, n }
        /^not_found / { printf "%-34s %12d %10s\n", "changes not found", $2, "0" }' "$log"
    sink_latency "$log"
    rm -f "$log"
}

# Return on the focused Start button, 20 times: from the key to the first
# sound at the sink.
started() {
    local log
    log=$(mktemp)
    "$build/bench/pellitra_drive" started 20 >"$log" || true
    printf '\n%-34s %12s %10s\n' "start heard, key to sink" "ms" "goal"
    awk '
        /^started_median_ms/ { printf "%-34s %12.1f %10s\n", "median of " n, $2, "<= 25" }
        /^started_min_ms/ { printf "%-34s %12.1f %10s\n", "least", $2, "" }
        /^started_max_ms/ { printf "%-34s %12.1f %10s\n", "most", $2, "<= 25" }
        /^starts/ { n = $2 }
        /^not_found / { printf "%-34s %12d %10s\n", "starts not found", $2, "0" }' "$log"
    sink_latency "$log"
    rm -f "$log"
}

# A command-line session: 100 steps of 200 ms, each heard at the sink
# against when it fell due (Start plus the dwells before it) and against
# when it was entered; then --duration=2s, three times, beside SoX's
# `synth 2`, as the sound heard at the sink.
session() {
    local log
    log=$(mktemp)
    "$build/bench/pellitra_drive" steps 100 >"$log" 2>/dev/null || true
    printf '\n%-34s %12s %10s\n' "step heard, due to sink" "ms" "goal"
    awk '
        /^step_late_min_ms/ { printf "%-34s %12.1f %10s\n", "least", $2, "" }
        /^step_late_median_ms/ { printf "%-34s %12.1f %10s\n", "median", $2, "" }
        /^step_late_max_ms/ { printf "%-34s %12.1f %10s\n", "most", $2, "<= 25" }
        /^first10_mean_ms/ { f = $2 }
        /^last10_mean_ms/ { printf "%-34s %12s %10s\n", "steps 1-10, 90-99 (mean)", sprintf("%.1f, %.1f", f, $2), "no drift" }
        /^step_entered_median_ms/ { m = $2 }
        /^step_entered_max_ms/ { printf "%-34s %12s %10s\n", "entered after due (median, most)", sprintf("%.1f, %.1f", m, $2), "" }
        /^step_entered_to_sink_median_ms/ { printf "%-34s %12.1f %10s\n", "entered to sink, median", $2, "" }
        /^not_found / { printf "%-34s %12d %10s\n", "steps not found", $2, "0" }' "$log"
    printf '\n%-34s %12s %10s\n' "--duration=2s heard at the sink" "ms" "goal"
    for run in 1 2 3; do
        "$build/bench/pellitra_drive" duration 2000 >"$log" 2>/dev/null || true
        awk -v run="$run" '
            /^until_fade_out_ms/ { printf "%-34s %12.1f %10s\n", "run " run ": sound to fade-out", $2, "2000 +- 10" }
            /^sound_ms/ { s = $2 } END { printf "%-34s %12.1f %10s\n", "run " run ": all its sound", s, "" }' "$log"
    done
    for run in 1 2 3; do
        "$build/bench/pellitra_drive" sox-duration 2000 >"$log" 2>/dev/null || true
        awk -v run="$run" '/^sound_ms/ { printf "%-34s %12.1f %10s\n", "SoX synth 2, run " run, $2, "" }' "$log"
    done
    rm -f "$log"
}

# Tones by the design's formula and the precise one, and SoX's sine beside
# them, recorded the same way: at 1000 Hz the largest harmonic (2f to 10f)
# below the tone, at 1, 10 and 20 kHz the largest line within 5 Hz of it
# (the seam's sidebands), both channels at phase 0, and the phase from the
# left channel to the right one, 90 degrees typed for it. Each in the block
# the device plays and at the sink, from whole seconds recorded there.
# Nothing on the way may add to them.
harmonics() {
    local -A fig
    local bits level formula hz out key
    run_tone() { # bits level formula hz [right channel's degrees]
        out=$("$build/bench/pellitra_harmonics" "$1" "$2" 4 "$3" "$4" "${5:-0}") || {
            echo "$out" >&2
            return 1
        }
        while read -r key value; do
            fig["$1/$2/$3/$4${5:+/$5}/$key"]=$value
        done <<<"$out"
    }
    for formula in design precise; do
        for bits in 8 16; do
            for level in 1 63; do
                run_tone "$bits" "$level" "$formula" 1000 || return 1
            done
            for hz in 10000 20000; do
                run_tone "$bits" 63 "$formula" "$hz" || return 1
            done
        done
        run_tone 16 126 "$formula" 1000 || return 1
        for hz in 1000 10000 20000; do
            run_tone 16 63 "$formula" "$hz" 90 || return 1
        done
    done
    for hz in 1000 10000 20000; do
        run_tone 16 - sox "$hz" || return 1
    done
    row() { # what key-prefix figure goal
        printf '%-40s %10s %10s %16s
' "$1" "${fig[$2/formula_$3]:--}" "${fig[$2/sink_$3]:--}" "$4"
    }
    printf '\n%-40s %10s %10s %16s\n' "largest harmonic, 1000 Hz" "block dBc" "sink dBc" goal
    for formula in design precise; do
        for bits in 8 16; do
            for level in 1 63 126; do
                [ -n "${fig[$bits/$level/$formula/1000/bits]:-}" ] || continue
                local goal="= block"
                [ "$formula/$bits/$level" = precise/16/63 ] && goal="< -110, < SoX"
                row "level $level, $bits bits, $formula" "$bits/$level/$formula/1000" dbc "$goal"
            done
        done
    done
    row "SoX play, -6 dBFS, 16 bits" "16/-/sox/1000" dbc ""
    printf '\n%-40s %10s %10s %16s\n' "largest line within 5 Hz, level 63" "block dBc" "sink dBc" goal
    for hz in 1000 10000 20000; do
        for formula in design precise; do
            for bits in 8 16; do
                local goal="= block"
                [ "$formula/$bits" = precise/16 ] && goal="< -105"
                row "$hz Hz, $bits bits, $formula" "$bits/63/$formula/$hz" near_dbc "$goal"
            done
        done
        row "$hz Hz, SoX play, -6 dBFS, 16 bits" "16/-/sox/$hz" near_dbc ""
    done
    printf '\n%-40s %10s %10s %16s\n' "left to right, 90 typed, level 63" "block deg" "sink deg" goal
    for hz in 1000 10000 20000; do
        for formula in design precise; do
            local goal="= block"
            [ "$formula" = precise ] && goal="90.0 +- 0.1"
            row "$hz Hz, 16 bits, $formula" "16/63/$formula/$hz/90" degrees "$goal"
        done
    done
}

# Two busy loops, and two compilers in a loop when asked, as a build beside
# us would be; load_pids holds them for stop_load.
start_load() { # compilers
    load_pids=()
    load_src=
    for _ in 1 2; do
        (while :; do :; done) &
        load_pids+=($!)
    done
    if [ "$1" = yes ]; then
        load_src=$(mktemp --suffix=.cpp)
        printf '#include <map>\n#include <regex>\n#include <string>\nint f(const std::string& s) { std::map<std::string, std::regex> m{{s, std::regex(s)}}; return std::regex_match(s, m.at(s)); }\n' >"$load_src"
        for _ in 1 2; do
            (while :; do g++ -O2 -c "$load_src" -o /dev/null; done) &
            load_pids+=($!)
        done
    fi
}
stop_load() {
    kill "${load_pids[@]}" 2>/dev/null || true
    wait "${load_pids[@]}" 2>/dev/null || true
    [ -z "$load_src" ] || rm -f "$load_src"
}

# Which node of the graph was late, from pw-profiler's log: a node that was
# signalled but never woke within the cycle, or woke and did not finish, is
# one the sink waited for in vain. The names come from the plot scripts
# that pw-profiler writes beside its log ("name/id" titles).
late_nodes() { # dir
    printf '\n%-34s %8s %12s %12s %10s\n' "pw-profiler: node" cycles "not woken" "not done" "woke >5ms"
    cat "$1"/Timing*.plot | grep -o 'title "[^"]*/[0-9]*"' | sed 's/title "//; s/"$//' | sort -u |
        awk -v file="$1/profile.log" '
            { n = split($0, p, "/"); name[p[n]] = substr($0, 1, length($0) - length(p[n]) - 1) }
            END {
                while ((getline line < file) > 0) {
                    c = split(line, f, "\t")
                    for (k = 5; k + 6 <= c; k += 8) {
                        if (f[k] !~ /[0-9]/) continue
                        id = f[k] + 0; seen[id]++
                        if (f[k + 6] + 0 == 1) notwoken[id]++
                        else if (f[k + 6] + 0 == 2) notdone[id]++
                        else if (f[k + 4] + 0 > 5000) slow[id]++
                    }
                }
                for (id in seen)
                    if (seen[id] > 100)
                        printf "%-34s %8d %12d %12d %10d\n", name[id] "/" id, seen[id], notwoken[id],
                               notdone[id], slow[id]
            }'
}

# Dropouts while the machine is loaded; with compilers too when asked. With
# PELLITRA_PERF_PROFILE=1 on PipeWire, pw-profiler runs beside and names
# the late nodes.
loaded() { # compilers
    local profiler='' profile_dir=''
    start_load "$1"
    if [ "${PELLITRA_PERF_PROFILE:-0}" = 1 ] && pactl info | grep -q 'Server Name:.*PipeWire'; then
        # It writes its plot scripts into the current folder.
        profile_dir=$(mktemp -d)
        (cd "$profile_dir" && exec pw-profiler -o "$profile_dir/profile.log" >/dev/null 2>&1) &
        profiler=$!
    fi
    echo "server: $(pactl info | awk -F': ' '/^Server Name/ {print $2}'), compilers: $1"
    "$build/bench/pellitra_dropouts" "${PELLITRA_BUSY_SECONDS:-600}" 350 150 || true
    stop_load
    if [ -n "$profiler" ]; then
        kill -INT "$profiler" 2>/dev/null || true
        wait "$profiler" 2>/dev/null || true
        late_nodes "$profile_dir"
        rm -rf "$profile_dir"
    fi
}
busy() { loaded no; }
overload() { loaded yes; }

# How late the kernel wakes a real-time thread under the overload, with no
# sound at all: cyclictest at the priority of the sound threads, on the
# graph's cycle (23.2 ms at 1024 frames), for PELLITRA_KERNEL_SECONDS.
kernel() {
    local log
    log=$(mktemp)
    start_load yes
    cyclictest -m -p 88 -t 2 -i 23220 -D "${PELLITRA_KERNEL_SECONDS:-300}" -h 40000 -q >"$log" 2>&1 || true
    stop_load
    printf '\n%-34s %12s %12s\n' "real-time wake-ups, overloaded" "thread 1" "thread 2"
    awk '/^[0-9]/ { for (t = 1; t <= 2; t++) { all[t] += $(t + 1); if ($1 > 1000) ms1[t] += $(t + 1)
                                              if ($1 > 5000) ms5[t] += $(t + 1) } }
         /^# Histogram Overflows/ { for (t = 1; t <= 2; t++) { over[t] = $(t + 3) + 0; ms1[t] += over[t]; ms5[t] += over[t] } }
         /^# Max Latencies/ { for (t = 1; t <= 2; t++) max[t] = $(t + 3) / 1000 }
         END { printf "%-34s %12d %12d\n", "wake-ups", all[1] + over[1], all[2] + over[2]
               printf "%-34s %12d %12d\n", "over 1 ms late", ms1[1], ms1[2]
               printf "%-34s %12d %12d\n", "over 5 ms late", ms5[1], ms5[2]
               printf "%-34s %12d %12d\n", "over 40 ms late", over[1], over[2]
               printf "%-34s %12.1f %12.1f\n", "latest (ms)", max[1], max[2] }' "$log"
    rm -f "$log"
}

soak() {
    "$build/bench/pellitra_drive" soak 60 ${PELLITRA_SOAK_FILL:+--fill}
}
