#!/bin/sh
# The AVX2 member of the decoder library defines only its own entry points:
# a weak (shared inline) definition there could be the copy the linker keeps
# for the whole program, and run AVX2 instructions on a processor without
# them. Arguments: the decoder library.
set -eu
library=$1
if ! command -v nm >/dev/null 2>&1; then
    echo "nm not installed (Debian: binutils): skipping the AVX2 object check"
    exit 77
fi
symbols=$(nm -A --defined-only "$library" | grep 'transform_avx2' || true)
if [ -z "$symbols" ]; then
    echo "no AVX2 member in $library (a build without AVX2): nothing to check"
    exit 77
fi
shared=$(echo "$symbols" | awk '$(NF - 1) ~ /^[WVu]$/ && $NF !~ /fft_input_order/' || true)
if [ -n "$shared" ]; then
    echo "the AVX2 member defines shared symbols:" >&2
    echo "$shared" >&2
    exit 1
fi
echo "the AVX2 member defines only its own symbols"
