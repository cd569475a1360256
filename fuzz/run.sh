#!/bin/sh
# Runs both fuzz targets side by side for a bounded time each, starting from
# the committed seeds; any crash, sanitizer report or oracle mismatch fails.
# New inputs go to a scratch corpus, so the committed one stays as it is.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -eu
build="$1"
seconds="${2:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$build/fuzz-corpus"
status=0
pids=""
for target in boot_check load_address; do
    mkdir -p "$scratch/$target" "$build/fuzz-artifacts/$target"
    "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-artifacts/$target/" \
        "$scratch/$target" "$here/corpus/$target" >"$build/fuzz-$target.log" 2>&1 &
    pids="$pids $!"
done
for pid in $pids; do
    wait "$pid" || status=1
done
for target in boot_check load_address; do
    echo "== $target: $(grep -E '^stat::number_of_executed_units' "$build/fuzz-$target.log" || echo 'no stats')"
done
if [ "$status" -ne 0 ]; then
    for target in boot_check load_address; do
        tail -n 40 "$build/fuzz-$target.log"
    done
    exit 1
fi
