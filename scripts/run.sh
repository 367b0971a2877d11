#!/usr/bin/env bash
# Installs what is missing, builds Pellitra in Release and starts it with
# the arguments given.
set -euo pipefail
# Pellitra is a window: say there is nowhere to show it before a minute's
# build, unless a platform that needs no display is asked for.
asked_platform=no
for a in "$@"; do
    case $a in -platform | --platform | -platform=* | --platform=*) asked_platform=yes ;; esac
done
if [ $asked_platform = no ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run.sh: no display to open Pellitra on: set DISPLAY or WAYLAND_DISPLAY (a graphical session does), or QT_QPA_PLATFORM" >&2
    exit 1
fi
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/deps.sh run
build=${build_prefix}release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLITRA_TESTS=OFF
cmake --build "$build" -j"$build_jobs"
exec "$build/ui/pellitra" "$@"
