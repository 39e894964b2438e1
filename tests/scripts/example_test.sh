#!/bin/sh
# Runs the library example on a bundled 3/2+LFE stream and checks that it
# wrote 6 channels x 1536 samples x 4 bytes for every frame.
set -eu
example=$1
stream=$2
frames=$3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$example" "$stream" > "$out"
size=$(wc -c < "$out")
expected=$((frames * 1536 * 6 * 4))
if [ "$size" -ne "$expected" ]; then
    echo "decode_to_raw wrote $size bytes, expected $expected" >&2
    exit 1
fi
echo "decode_to_raw wrote $size bytes for $frames frames"
