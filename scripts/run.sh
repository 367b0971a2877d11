#!/usr/bin/env bash
# Installs what is missing, builds Pellitra in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPELLITRA_TESTS=OFF
cmake --build build/release -j"$(nproc)"
exec build/release/ui/pellitra
