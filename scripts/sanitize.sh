#!/usr/bin/env bash
# Builds with clang and runs the tests under the sanitizers, each run against
# a private PulseAudio server of its own, and the device tests against a
# private PipeWire, where the other engine plays:
#   asan: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
#         (this build also holds the fuzzers), the server faults last;
#   tsan: the hand-off of the block's copies between two threads, the device
#         and window tests, then the server faults, under ThreadSanitizer.
# Both play the load walks with the fade only (common.sh: bare_load_walk).
# The desktop-file check runs no program code and stays with the plain suite.
# The Xvfb run of the side-door tests (x11) stays there too: the X platform's
# keymap code in libxkbcommon trips ASan's strict string check at start-up,
# before any code of ours runs.
#   scripts/sanitize.sh [asan] [tsan]      (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
runs=("$@")
[ ${#runs[@]} -eq 0 ] && runs=(asan tsan)

supp=$PWD/tests/sanitizer
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export LSAN_OPTIONS=print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0

configure() {
    CC=clang CXX=clang++ cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Debug -DPELLITRA_SANITIZE="$2" "${@:3}"
}

for run in "${runs[@]}"; do
    case $run in
    asan)
        dir=${build_prefix}asan
        phase "build ($dir)"
        configure "$dir" address,undefined -DPELLITRA_FUZZ=ON
        cmake --build "$dir" -j"$build_jobs"
        suite_and_faults pulse "$dir" -j2 -LE "fault|desktop|x11|bare_load_walk"
        phase "device tests on PipeWire: $dir"
        tests_on pipewire "$dir" -L device -LE bare_load_walk
        ;;
    tsan)
        dir=${build_prefix}tsan
        phase "build ($dir)"
        configure "$dir" thread
        cmake --build "$dir" -j"$build_jobs" --target copy_handoff_test device_test bits16_test window_test \
            table_test about_test bus_test pellitra fault_test
        suite_and_faults pulse "$dir" -L "threads|device|window" -LE "x11|bare_load_walk"
        phase "device tests on PipeWire: $dir"
        tests_on pipewire "$dir" -L device -LE bare_load_walk
        ;;
    *)
        echo "unknown run: $run (asan or tsan)" >&2
        exit 2
        ;;
    esac
done
