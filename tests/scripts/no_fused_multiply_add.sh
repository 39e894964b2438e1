#!/bin/sh
# No object may hold a fused multiply-add: it rounds once where the decoder's
# arithmetic rounds twice, so its output would differ in the last bits.
# Arguments: the libraries and programs to look through.
set -eu
if ! command -v objdump >/dev/null 2>&1; then
    echo "objdump not installed (Debian: binutils): skipping the fused multiply-add check"
    exit 77
fi
found=0
for file in "$@"; do
    hits=$(objdump -d --no-show-raw-insn "$file" |
        awk '/^[0-9a-f]+ <.*>:$/ { name = $2 } /\tv(fmadd|fmsub|fnm)/ { print name ": " $0 }')
    if [ -n "$hits" ]; then
        echo "$file holds fused multiply-adds:" >&2
        echo "$hits" | head -n 20 >&2
        found=1
    fi
done
[ "$found" = 0 ] && echo "no fused multiply-add in $#" files
exit "$found"
