#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs through
# CTest the whole suite against a private PulseAudio server, then the
# device, window and server-fault tests against a private PipeWire, the
# device tests again at PipeWire's default quantum (the load walks with the
# fade only), the suite under the sanitizers, and a minute of fuzzing. The
# server faults always run against a server of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
began=$(date +%s)
scripts/deps.sh test
phase "format"
scripts/format-check.sh
build=${build_prefix}test
phase "build ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$build_jobs"
suite_and_faults pulse "$build" -j2 -LE fault
suite_and_faults pipewire "$build" -L "device|window"
phase "device tests on PipeWire at its default quantum: our stream's request sets the graph"
PELLITRA_TEST_DEFAULT_QUANTUM=1 tests_on pipewire "$build" -L device -LE bare_load_walk
phase "sanitizers"
scripts/sanitize.sh
phase "fuzzing"
# The key-path fuzzer drives the real window, which needs a server.
scripts/sound-server.sh pulse scripts/fuzz.sh "${build_prefix}asan" 60
phase "all passed in $(( ($(date +%s) - began) / 60 )) min"
