# Sourced by scripts/perf.sh: what a process and the private sound server
# use, read off /proc and pactl while they play. Nothing here prints a
# report; measure() gives one line of figures for the report to place.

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
