#!/bin/sh
# Whole-process comparison of ombrel with FFmpeg's AC-3 and E-AC-3 decoders
# on content that no test here chose.
#
# Makes two 10-minute streams with FFmpeg's own encoder from one synthetic
# 5.1 programme that never repeats a frame: melodies of decaying notes with
# harmonics, exponential chirps, a wandering bass, pink and white noise
# fading in and out at unrelated periods, and short near-silent passages.
# The 3/2+LFE stream is coded at 448 kbit/s, its stereo mix as 2/0 at
# 192 kbit/s, and the 5.1 programme once more as E-AC-3 at 640 kbit/s
# (six channels only). Then, with ombrel and FFmpeg runs alternating, it times the
# like-for-like pairs
#   ombrel -o null6  against  ffmpeg -i X -f null -                   (six channels)
#   ombrel -o null   against  ffmpeg -downmix stereo -i X -f null -   (stereo)
#   ombrel -o wav6   against  ffmpeg -i X -f wav /dev/null            (six-channel WAV)
#   ombrel -o wav    against  ffmpeg -downmix stereo -i X -f wav /dev/null
# and reports the medians of CPU time (user + system, whole process), their
# ratio and the peak resident memory of each, as measured by /usr/bin/time.
# FFmpeg's -f null still converts its output to 16 bits while ombrel's null
# modules convert nothing, so the WAV rows are the fair ones. A last line
# gives the six-channel figure on the bundled 1.5-second demo stream
# repeated to 10 minutes, which flatters any decoder (its branches repeat
# every 47 frames) and is kept only for comparison with older figures.
#
# Usage: bench/compare.sh [runs]        (default 5 runs)
# Environment: OMBREL=<binary> uses that program instead of building one in
# build-compare; WORK=<dir> keeps the long streams there and reuses them
# (default: a temporary directory, removed at the end); SURROUND=<file> and
# STEREO=<file> time those A/52 streams instead of the synthetic ones, and
# EAC3=<file> that E-AC-3 stream.
#
# Installs nothing: it stops with a message when ffmpeg, ffprobe or GNU time
# is missing.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}

for tool in ffmpeg ffprobe; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "compare.sh: $tool is not installed (on Debian: apt-get install ffmpeg); nothing compared" >&2
        exit 1
    fi
done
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

seconds=600

# The synthetic programme as an FFmpeg filter graph with two outputs, [six]
# (5.1) and [two] (its stereo mix). Each tonal part is a short piece looped
# at its own length (17, 13, 19, 7 and 11 seconds) and the noises run the
# whole length, so no two frames of the mix are alike.
signal_graph() {
    mono=aformat=sample_fmts=dblp:sample_rates=48000:channel_layouts=mono
    # melody base_hz notes_per_second step level loop_seconds: notes of a
    # two-octave scale, each decaying, with two harmonics.
    melody() {
        echo "aevalsrc=exprs='st(0,$1*pow(2,mod(floor(t*$2)*$3+floor(t/5)*2,24)/12));$4*exp(-5*mod(t*$2,1))*(sin(2*PI*ld(0)*t)+0.4*sin(4*PI*ld(0)*t)+0.2*sin(6*PI*ld(0)*t))':s=48000:d=$5,aloop=loop=-1:size=$(($5 * 48000)),$mono"
    }
    echo "$(melody 110 4 5 0.3 17)[a];$(melody 220 3 7 0.25 13)[b];$(melody 165 2 3 0.2 19)[m];
aevalsrc=exprs='0.35*sin(2*PI*40*7/log(450)*(pow(450,mod(t,7)/7)-1))':s=48000:d=7,aloop=loop=-1:size=336000,volume='pow(sin(2*PI*t/29),2)':eval=frame,$mono[c];
aevalsrc=exprs='0.5*sin(2*PI*(40+15*sin(2*PI*t/11))*t)':s=48000:d=11,aloop=loop=-1:size=528000,$mono[l];
anoisesrc=c=pink:a=0.5:d=$seconds:seed=1,volume='0.1+0.9*pow(sin(2*PI*t/37),2)':eval=frame,$mono[p];
anoisesrc=c=pink:a=0.4:d=$seconds:seed=3,volume='pow(sin(2*PI*t/43),2)':eval=frame,$mono[q];
anoisesrc=c=white:a=0.3:d=$seconds:seed=2,volume='pow(sin(2*PI*t/53),4)':eval=frame,$mono[w];
[a][b][m][c][l][p][q][w]amerge=inputs=8,pan=5.1|FL=c0+0.4*c5|FR=c1+0.3*c5+0.3*c0|FC=c3+0.5*c2|LFE=c4|BL=0.3*c2+c6|BR=c7+0.2*c1,
atrim=end=$seconds,volume='if(lt(mod(t,97),4),0.02,1)*(0.5+0.5*pow(sin(2*PI*t/71),2))':eval=frame,asplit[s6][s2];
[s6]asetnsamples=1536[six];
[s2]pan=stereo|FL=0.5*FL+0.35*FC+0.35*BL|FR=0.5*FR+0.35*FC+0.35*BR,asetnsamples=1536[two]"
}

if [ -z "${SURROUND:-}" ] || [ -z "${STEREO:-}" ]; then
    made_surround=$work/synthetic_3-2lfe_448k.ac3
    made_stereo=$work/synthetic_2-0_192k.ac3
    if [ ! -s "$made_surround" ] || [ ! -s "$made_stereo" ]; then
        echo "making the synthetic streams (about half a minute)" >&2
        ffmpeg -nostdin -v error -y -filter_complex "$(signal_graph)" \
            -map '[six]' -c:a ac3 -b:a 448k "$made_surround" \
            -map '[two]' -c:a ac3 -b:a 192k "$made_stereo"
    fi
fi
surround=${SURROUND:-$made_surround}
stereo=${STEREO:-$made_stereo}

# The same 5.1 programme as E-AC-3 at 640 kbit/s (FFmpeg's encoder: six
# blocks per frame, coupling and dither as it chooses).
if [ -z "${EAC3:-}" ]; then
    made_eac3=$work/synthetic_3-2lfe_640k.eac3
    if [ ! -s "$made_eac3" ]; then
        echo "making the synthetic E-AC-3 stream (about half a minute)" >&2
        ffmpeg -nostdin -v error -y -filter_complex "$(signal_graph)" \
            -map '[six]' -c:a eac3 -b:a 640k "$made_eac3" -map '[two]' -f null -
    fi
fi
eac3=${EAC3:-$made_eac3}

# 399 repetitions of 47 frames of 1536 samples at 48 kHz: 600.1 seconds.
demo=$work/repeated_demo_3-2lfe_448k.ac3
if [ ! -s "$demo" ]; then
    i=0
    while [ $i -lt 399 ]; do cat "$root/tests/data/demo_3-2lfe.ac3"; i=$((i + 1)); done > "$demo"
fi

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

frame_count() {  # stream
    ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}

# compare label stream ombrel-module "ffmpeg options before -i" "ffmpeg output"
# The two option strings are split at spaces.
compare() {
    label=$1 stream=$2 module=$3 ff_in=$4 ff_out=$5
    frames=$(frame_count "$stream")
    : > "$work/ombrel.txt"
    : > "$work/ffmpeg.txt"
    n=0
    while [ $n -lt "$runs" ]; do
        measure "$OMBREL" -o "$module" "$stream" >> "$work/ombrel.txt"
        grep -q "^$frames frames decoded" "$work/err.txt" || {
            echo "compare.sh: ombrel did not decode all $frames frames of $stream" >&2
            exit 1
        }
        # shellcheck disable=SC2086
        measure ffmpeg -nostdin -v error -y $ff_in -i "$stream" $ff_out >> "$work/ffmpeg.txt"
        n=$((n + 1))
    done
    o_cpu=$(cut -d' ' -f1 "$work/ombrel.txt" | median)
    f_cpu=$(cut -d' ' -f1 "$work/ffmpeg.txt" | median)
    o_rss=$(cut -d' ' -f2 "$work/ombrel.txt" | median)
    f_rss=$(cut -d' ' -f2 "$work/ffmpeg.txt" | median)
    awk -v l="$label" -v oc="$o_cpu" -v fc="$f_cpu" -v orss="$o_rss" -v frss="$f_rss" 'BEGIN {
        printf "%-44s %6.3f s %5.2f MiB   %6.3f s %5.2f MiB   %5.2f\n",
               l, oc, orss / 1024, fc, frss / 1024, fc / oc }'
}

echo "ombrel: $OMBREL"
echo "ffmpeg: $(ffmpeg -version | head -n 1)"
echo "streams: $surround, $stereo, $eac3; medians of $runs alternating runs; CPU = user + system"
printf "%-44s %-20s   %-20s   %s\n" "stream: ombrel against FFmpeg" "ombrel CPU, RSS" "FFmpeg CPU, RSS" "FFmpeg/ombrel"
compare "3/2+LFE 448k: null6 / -f null" "$surround" null6 "" "-f null -"
compare "3/2+LFE 448k: null / -downmix stereo -f null" "$surround" null "-downmix stereo" "-f null -"
compare "3/2+LFE 448k: wav6 / -f wav" "$surround" wav6 "" "-f wav /dev/null"
compare "3/2+LFE 448k: wav / -downmix stereo -f wav" "$surround" wav "-downmix stereo" "-f wav /dev/null"
compare "2/0 192k: null / -f null" "$stereo" null "" "-f null -"
compare "2/0 192k: wav / -f wav" "$stereo" wav "" "-f wav /dev/null"
compare "E-AC-3 3/2+LFE 640k: null6 / -f null" "$eac3" null6 "" "-f null -"
compare "E-AC-3 3/2+LFE 640k: wav6 / -f wav" "$eac3" wav6 "" "-f wav /dev/null"
echo "for comparison only, the demo stream repeated (47 distinct frames):"
compare "demo 3/2+LFE 448k x399: null6 / -f null" "$demo" null6 "" "-f null -"
