#!/bin/sh
# The manual page must render without a single warning.
set -eu
page=$1
if ! command -v groff >/dev/null 2>&1; then
    echo "groff not installed: skipping the manual page check"
    exit 0
fi
warnings=$(groff -ww -man -z "$page" 2>&1)
if [ -n "$warnings" ]; then
    echo "$warnings" >&2
    exit 1
fi
echo "manual page renders cleanly"
