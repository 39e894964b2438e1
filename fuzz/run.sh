#!/bin/sh
# Runs every fuzz target for a number of seconds each, starting from the
# committed seeds, and prints the executions and coverage each one reached.
# usage: fuzz/run.sh BUILD_DIR SECONDS
set -eu
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
status=0
for target in decoder_fuzz output_fuzz demux_fuzz assembler_fuzz; do
    [ -x "$build/fuzz/$target" ] || continue
    corpus="$build/corpus/$target"
    mkdir -p "$corpus" "$build/artifacts"
    dict=""
    [ -f "$here/$target.dict" ] && dict="-dict=$here/$target.dict"
    seeds=""
    [ -d "$here/seeds/$target" ] && seeds="$here/seeds/$target"
    log="$build/$target.log"
    echo "== $target: $seconds s"
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" $dict \
        "$corpus" $seeds > "$log" 2>&1; then
        status=1
        echo "   FAILED, see $log"
        grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true
    grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
done
exit $status
