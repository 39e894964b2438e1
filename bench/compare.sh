#!/bin/sh
# Whole-process comparison of ombrel with FFmpeg's AC-3 decoder.
#
# Builds two 10-minute streams by repeating bundled 1.5-second fixtures (A/52
# frames are independent, so a repeated stream is a valid stream): 3/2+LFE at
# 448 kbit/s and 2/0 at 192 kbit/s. Then, over several runs taken side by
# side, it times
#   ombrel -o null6 X    against  ffmpeg -v error -i X -f null -                   (six channels)
#   ombrel -o null X     against  ffmpeg -v error -downmix stereo -i X -f null -   (stereo)
# and reports the medians of CPU time (user + system, whole process), their
# ratio, and the peak resident memory of each, as measured by /usr/bin/time.
#
# Usage: bench/compare.sh [runs]        (default 5 runs)
# Environment: OMBREL=<binary> uses that program instead of building one in
# build-compare; WORK=<dir> keeps the long streams there (default: a
# temporary directory, removed at the end).
#
# Installs nothing: it stops with a message when ffmpeg or GNU time is missing.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}

if ! command -v ffmpeg >/dev/null 2>&1; then
    echo "compare.sh: ffmpeg is not installed (on Debian: apt-get install ffmpeg); nothing compared" >&2
    exit 1
fi
if [ ! -x /usr/bin/time ]; then
    echo "compare.sh: /usr/bin/time (GNU time) is not installed (on Debian: apt-get install time); nothing compared" >&2
    exit 1
fi

if [ -z "${OMBREL:-}" ]; then
    cmake -S "$root" -B "$root/build-compare" -DCMAKE_BUILD_TYPE=Release -DOMBREL_TESTS=OFF >/dev/null
    cmake --build "$root/build-compare" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
    OMBREL=$root/build-compare/ombrel
fi

if [ -n "${WORK:-}" ]; then
    mkdir -p "$WORK"
    work=$WORK
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

# 399 repetitions of 47 frames of 1536 samples at 48 kHz: 600.1 seconds.
repeat=399
make_long() {  # fixture output
    if [ ! -s "$2" ]; then
        i=0
        while [ $i -lt $repeat ]; do cat "$1"; i=$((i + 1)); done > "$2"
    fi
}
surround=$work/long_3-2lfe_448k.ac3
stereo=$work/long_2-0_192k.ac3
make_long "$root/tests/data/demo_3-2lfe.ac3" "$surround"
make_long "$root/tests/data/l_2-0_48k_192k.ac3" "$stereo"
frames=$((repeat * 47))

# Prints "cpu_seconds max_rss_kib" for one run of the command.
measure() {
    /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
        echo "compare.sh: failed: $*" >&2
        cat "$work/err.txt" >&2
        exit 1
    }
    awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/time.txt"
}

median() {  # numbers on standard input
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# compare label stream ombrel-module [ffmpeg options before -i]
compare() {
    label=$1 stream=$2 module=$3
    shift 3
    : > "$work/ombrel.txt"
    : > "$work/ffmpeg.txt"
    n=0
    while [ $n -lt "$runs" ]; do
        measure "$OMBREL" -o "$module" "$stream" >> "$work/ombrel.txt"
        grep -q "^$frames frames decoded" "$work/err.txt" || {
            echo "compare.sh: ombrel did not decode all $frames frames of $stream" >&2
            exit 1
        }
        measure ffmpeg -nostdin -v error "$@" -i "$stream" -f null - >> "$work/ffmpeg.txt"
        n=$((n + 1))
    done
    o_cpu=$(cut -d' ' -f1 "$work/ombrel.txt" | median)
    f_cpu=$(cut -d' ' -f1 "$work/ffmpeg.txt" | median)
    o_rss=$(cut -d' ' -f2 "$work/ombrel.txt" | median)
    f_rss=$(cut -d' ' -f2 "$work/ffmpeg.txt" | median)
    awk -v l="$label" -v oc="$o_cpu" -v fc="$f_cpu" -v orss="$o_rss" -v frss="$f_rss" 'BEGIN {
        printf "%-30s ombrel %6.3f s %6.2f MiB   ffmpeg %6.3f s %6.2f MiB   ffmpeg/ombrel CPU %5.2fx\n",
               l, oc, orss / 1024, fc, frss / 1024, fc / oc }'
}

echo "ombrel: $OMBREL"
echo "ffmpeg: $(ffmpeg -version | head -n 1)"
echo "streams: $frames frames (600 s) each; medians of $runs runs; CPU = user + system"
compare "3/2+LFE 448k, six channels" "$surround" null6
compare "3/2+LFE 448k, stereo" "$surround" null -downmix stereo
compare "2/0 192k, six channels" "$stereo" null6
compare "2/0 192k, stereo" "$stereo" null -downmix stereo
