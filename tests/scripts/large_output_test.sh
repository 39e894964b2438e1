#!/bin/bash
# Decodes to six-channel WAV just under and just over what 32-bit RIFF sizes
# describe (about 4 GiB each), to a file and to a pipe. The file under the
# limit keeps its plain header; the one over it becomes RF64 and reads back
# whole with ffprobe and soxi; the pipe carries the same samples and says
# once that its readers stop at 4 GiB.
# Arguments: the program, the bundled 3/2+LFE stream (47 frames of 1792
# bytes), and a folder for the temporary files.
set -eu
ombrel=$1
stream=$2
dir=${3:-${TMPDIR:-/tmp}}

for tool in ffprobe soxi sha256sum; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
# One file of 4.3 GB at a time, and room to spare.
free_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((6 * 1024 * 1024)) ]; then
    echo "SKIP: less than 6 GiB free in $dir"
    exit 77
fi

frame_bytes=1792
frames_in_stream=47
samples_per_frame=1536
wav6_frame_bytes=18432  # 6 channels x 1536 samples x 2 bytes
# The extensible header's RIFF size is the data size + 60: at most 2^32 - 1.
under=233016
over=233017

work=$(mktemp -d "$dir/ombrel_large_XXXXXX")
trap 'rm -rf "$work"' EXIT

# The stream repeated to `frames` whole frames.
frames() {
    local i
    for ((i = 0; i < $1 / frames_in_stream; i++)); do cat "$stream"; done
    head -c $(($1 % frames_in_stream * frame_bytes)) "$stream"
}

fail() {
    echo "FAIL: $*"
    exit 1
}

now() { date +%s.%N; }

check_duration() {  # file, expected samples
    local probed sox
    probed=$(ffprobe -v error -show_entries stream=duration_ts -of default=nw=1:nk=1 "$1")
    sox=$(soxi -s "$1")
    [ "$probed" = "$2" ] || fail "ffprobe reads $probed samples of $1, not $2"
    [ "$sox" = "$2" ] || fail "soxi reads $sox samples of $1, not $2"
}

le32() {  # file, offset
    od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '
}

for frames_wanted in $under $over; do
    wav=$work/out.wav
    start=$(now)
    frames $frames_wanted | "$ombrel" -o wav6 - >"$wav" 2>"$work/err" || fail "exit status $?"
    end=$(now)
    data=$((frames_wanted * wav6_frame_bytes))
    size=$(stat -c %s "$wav")
    tag=$(head -c 4 "$wav")
    if [ $frames_wanted = $under ]; then
        [ "$tag" = RIFF ] || fail "$tag header under the limit"
        [ "$size" = $((68 + data)) ] || fail "file of $size bytes"
        [ "$(le32 "$wav" 64)" = $data ] || fail "data size $(le32 "$wav" 64)"
    else
        [ "$tag" = RF64 ] || fail "$tag header over the limit"
        [ "$size" = $((104 + data)) ] || fail "file of $size bytes"
        file_sum=$(tail -c +105 "$wav" | sha256sum)
    fi
    grep -q warning "$work/err" && fail "warning for a file: $(grep warning "$work/err")"
    check_duration "$wav" $((frames_wanted * samples_per_frame))
    echo "$frames_wanted frames: $size bytes of $tag in $(awk "BEGIN { print $end - $start }") s"
    rm -f "$wav"
done

start=$(now)
pipe_sum=$(frames $over | "$ombrel" -o wav6 - 2>"$work/err" | tail -c +69 | sha256sum)
end=$(now)
[ "$pipe_sum" = "$file_sum" ] || fail "the RF64 file's samples differ from the pipe's"
warnings=$(grep -c '^warning: output passes 4 GiB; readers of this WAV stream stop there$' \
    <(tr '\r' '\n' <"$work/err")) || true
[ "$warnings" = 1 ] || fail "$warnings warnings on the pipe"
echo "$over frames to a pipe in $(awk "BEGIN { print $end - $start }") s, one warning"
