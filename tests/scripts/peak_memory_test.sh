#!/bin/sh
# The program stays under 4 MiB of resident memory, shared libraries
# included. Its buffers are fixed, so a short decode peaks where a long one
# does. GNU time measures it: a child forked from a small process, unlike one
# spawned from the test runner, does not inherit a larger peak.
# Arguments: the program, the test data folder.
set -eu
program=$1 data=$2
if [ ! -x /usr/bin/time ]; then
    echo "GNU time not installed (Debian: time): skipping the peak memory check"
    exit 77
fi
limit=4096
failed=0
run() {
    /usr/bin/time -f %M -o "$tmp" "$program" "$@" >/dev/null 2>&1 || {
        echo "failed: ombrel $*" >&2
        failed=1
        return
    }
    kib=$(tail -n 1 "$tmp")
    echo "$kib KiB: ombrel $*"
    [ "$kib" -lt "$limit" ] || { echo "over $limit KiB" >&2; failed=1; }
}
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
run -o wav6 "$data/demo_3-2lfe.ac3"
run -o wav "$data/l_3-2lfe_32k_640k.ac3"
run -o float "$data/g4_1002.eac3"
run -o peak -t 0x45 "$data/c_ts_pid0x45_2-0lfe.ts"
run -c -o aif -s "$data/c_dvd_2-0.vob"
exit "$failed"
