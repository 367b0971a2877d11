#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs the whole
# test suite through CTest against a private PulseAudio server; then the
# device, window and server-fault tests against a private PipeWire (and the
# device tests again at its default quantum), the server
# faults against a server of their own, the suite under the sanitizers, and a
# minute of fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
began=$(date +%s)
phase() { printf '\n==== %s\n' "$*"; }
scripts/deps.sh test
phase "format"
scripts/format-check.sh
build=${PELLITRA_BUILD_PREFIX:-build/}test
phase "build ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
phase "suite on PulseAudio"
scripts/sound-server.sh pulse ctest --test-dir "$build" --output-on-failure -j2 -LE fault
phase "server faults on PulseAudio (the server is killed on purpose)"
scripts/sound-server.sh pulse ctest --test-dir "$build" --output-on-failure -L fault
phase "device and window tests on PipeWire"
scripts/sound-server.sh pipewire ctest --test-dir "$build" --output-on-failure -L "device|window"
phase "device tests on PipeWire at its default quantum: our stream's request sets the graph"
PELLITRA_TEST_DEFAULT_QUANTUM=1 scripts/sound-server.sh pipewire ctest --test-dir "$build" \
    --output-on-failure -L device
phase "server faults on PipeWire (the server is killed on purpose)"
scripts/sound-server.sh pipewire ctest --test-dir "$build" --output-on-failure -L fault
phase "sanitizers"
scripts/sanitize.sh
phase "fuzzing"
# The key-path fuzzer drives the real window, which needs a server.
scripts/sound-server.sh pulse scripts/fuzz.sh "${PELLITRA_BUILD_PREFIX:-build/}asan" 60
phase "all passed in $(( ($(date +%s) - began) / 60 )) min"
