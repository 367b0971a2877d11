#!/usr/bin/env bash
# Runs every libFuzzer target of a clang build (PELLITRA_FUZZ=ON) for an equal
# share of the given time, starting from the checked-in seeds; new inputs go to
# a scratch directory, crashes to BUILD_DIR/fuzz-artifacts/.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
build=${1:-${build_prefix}asan}
total=${2:-60}

shopt -s nullglob
targets=("$build"/tests/fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz targets in $build (configure it with clang and -DPELLITRA_FUZZ=ON)" >&2
    exit 1
fi
per=$((total / ${#targets[@]}))
[ "$per" -lt 1 ] && per=1
mkdir -p "$build/fuzz-artifacts"
scratch=$(mktemp -d /tmp/pellitra-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/lsan-fuzz.supp:print_suppressions=0
status=0
for target in "${targets[@]}"; do
    name=$(basename "$target" _fuzz)
    mkdir -p "$scratch/$name"
    log=$scratch/$name.log
    echo "fuzzing $name for ${per}s"
    if "$target" -max_total_time="$per" -max_len=256 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-artifacts/$name-" \
        "$scratch/$name" "tests/fuzz/corpus/$name" >"$log" 2>&1; then
        grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true
        grep -E 'stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$log"
    else
        echo "fuzz target $name failed:" >&2
        tail -60 "$log" >&2
        status=1
    fi
done
exit $status
