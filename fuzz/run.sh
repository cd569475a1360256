#!/bin/sh
# Runs every fuzz target side by side for a bounded time each, starting from
# the committed seeds; any crash, sanitizer report or oracle mismatch fails.
# New inputs go to a scratch corpus, so the committed one stays as it is.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -eu
build="$1"
seconds="${2:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$build/fuzz-corpus"
targets="boot_check load_address elf_program"
status=0
pids=""
for target in $targets; do
    mkdir -p "$scratch/$target" "$build/fuzz-artifacts/$target"
    "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-artifacts/$target/" \
        "$scratch/$target" "$here/corpus/$target" >"$build/fuzz-$target.log" 2>&1 &
    pids="$pids $!"
done
for pid in $pids; do
    wait "$pid" || status=1
done
for target in $targets; do
    # A target that never ran (a missing corpus folder ends libFuzzer with
    # status 0) prints no stats: that is a failure too.
    if ! units="$(grep -E '^stat::number_of_executed_units' "$build/fuzz-$target.log")"; then
        units="no stats"
        status=1
    fi
    echo "== $target: $units"
done
if [ "$status" -ne 0 ]; then
    for target in $targets; do
        tail -n 40 "$build/fuzz-$target.log"
    done
    exit 1
fi
