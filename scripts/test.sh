#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite through
# CTest against a private PulseAudio server; then the server faults against a
# server of their own, the suite under the sanitizers, and a minute of fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
build=${PELLITRA_BUILD_PREFIX:-build/}test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
scripts/pulse-server.sh ctest --test-dir "$build" --output-on-failure -j2 -LE fault
scripts/pulse-server.sh ctest --test-dir "$build" --output-on-failure -L fault
scripts/sanitize.sh
# The key-path fuzzer drives the real window, which needs a server.
scripts/pulse-server.sh scripts/fuzz.sh "${PELLITRA_BUILD_PREFIX:-build/}asan" 60
