#!/usr/bin/env bash
# Installs what is missing, builds Pellitra in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/deps.sh run
build=${build_prefix}release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLITRA_TESTS=OFF
cmake --build "$build" -j"$(nproc)"
exec "$build/ui/pellitra"
