#!/usr/bin/env bash
# Performance figures, against a private PulseAudio server, or a private
# PipeWire with PELLITRA_PERF_SERVER=pipewire:
#   scripts/perf.sh [compare] [cpu] [heard] [bus] [started] [session] [bench] [harmonics] [soak] [busy] [overload] [kernel]
#   (compare, heard and bench when none is named)
# PELLITRA_TEST_DEFAULT_QUANTUM=1 leaves PipeWire's quantum to its defaults.
# PELLITRA_PERF_BITS=16 has compare and cpu play Pellitra at 16 bits.
# compare: Pellitra (offscreen, Start pressed by bench/pellitra_drive) and then
#          SoX's `play -n synth 10 sine 1000`, side by side: the stream's buffer
#          latency, CPU time per 10 s of playing, the process's wake-ups, the
#          server's CPU time and wake-ups meanwhile, resident memory, start to
#          window, and what our stream holds ahead (one quantum on PipeWire).
# cpu:     compare's CPU figure for five pairs in turn (PELLITRA_CPU_PAIRS),
#          and the median of their ratios; PELLITRA_CPU_BESIDE="NAME=BUILD ..."
#          plays other builds' bench/pellitra_drive in each pair too.
# heard:   40 new frequencies typed into a box, each with Return: from the key
#          to the first frame at the sink that follows the new loop, as the
#          sink plays it, found in a recording whose reads are stamped as
#          they arrive; and the sink's latency meanwhile. On PulseAudio the
#          10 ms listener is stopped and the recorder asks a second, so the
#          sink runs at the latency our stream asks.
# bus:     the same 40 new frequencies as SetTone calls on a session bus of
#          its own (dbus-run-session), from the call to the sink, with the
#          call's reply time; and each change heard against the time its
#          Changed signal said it was due.
# started: Return on the focused Start button, 20 times, Stop between: from
#          the key to the first sound at the sink, in the same recording.
# session: a command-line session's 100 steps of 200 ms: each heard against
#          when it fell due; and --duration=2s heard, beside SoX's synth 2.
# bench:   FillChannel on each path the processor runs against a bare loop of
#          its 44100 scalar cosines; MRepaint and one slider event end to end,
#          without and with the frequency lock; an engine's quantum steady
#          and gliding, and what a change costs the engine; each beside its
#          goal. The fills with the 16-bit block beside, against the 8-bit fills.
# harmonics: tones by the design's formula and --precise's, 8-bit and
#          16-bit, and SoX's sine beside them: at 1000 Hz (levels 1, 63 and
#          126) the largest harmonic (2f to 10f) below the tone; at 1, 10 and
#          20 kHz the largest line within 5 Hz of it and the phase between
#          the channels; in the block and in whole seconds recorded at the sink.
# soak:    60 s of playing with 100 setting changes a second (through the
#          sliders; the fill alone when PELLITRA_SOAK_FILL is set).
# busy:    10 minutes of playing (PELLITRA_BUSY_SECONDS) with two busy loops
#          and 10 ms monitor recorders coming and going every 0.35 s; the
#          recording is walked against the block byte by byte for dropouts.
# overload: the same with two compilers in a loop beside, as a build would.
#          With PELLITRA_PERF_PROFILE=1 on PipeWire, busy and overload run
#          pw-profiler beside and list, node by node, the cycles it missed.
# kernel:  the overload with no sound: how late the kernel wakes a real-time
#          thread at the sound threads' priority (cyclictest, 5 minutes).
# This file builds Release with the benchmarks in ${PELLITRA_BUILD_PREFIX:-build/}perf
# and runs the modes inside a private server; scripts/perf/sample.sh reads
# /proc and pactl, scripts/perf/report.sh runs each mode and prints it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
build=${build_prefix}perf
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(compare heard bench)
for mode in "${modes[@]}"; do
    case $mode in
    compare | cpu | heard | bus | started | session | bench | harmonics | soak | busy | overload | kernel) ;;
    *)
        echo "unknown mode: $mode (compare, cpu, heard, bus, started, session, bench, harmonics, soak, busy, overload or kernel)" >&2
        exit 2
        ;;
    esac
done

if [ -z "${PELLITRA_PERF_INSIDE:-}" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLITRA_BENCH=ON -DPELLITRA_TESTS=OFF \
        >/dev/null
    cmake --build "$build" -j"$build_jobs" --target pellitra_drive pellitra_dropouts pellitra_harmonics \
        synth_bench form_bench sound_bench >/dev/null
    PELLITRA_PERF_INSIDE=1 exec scripts/sound-server.sh "${PELLITRA_PERF_SERVER:-pulse}" "$0" "$@"
fi

export QT_QPA_PLATFORM=offscreen LC_ALL=C
. scripts/perf/sample.sh
. scripts/perf/report.sh
echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)"
for mode in "${modes[@]}"; do
    case $mode in
    compare | cpu | heard | bus | started | session) without_listener "$mode" ;;
    *) "$mode" ;;
    esac
done
