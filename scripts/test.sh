#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite through
# CTest against a private PulseAudio server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j"$(nproc)"
scripts/pulse-server.sh ctest --test-dir build/test --output-on-failure -j2
