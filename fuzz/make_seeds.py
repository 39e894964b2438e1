#!/usr/bin/env python3
"""Writes the starting seeds of the fuzz targets from the bundled streams.

usage: fuzz/make_seeds.py   (run from the repository root)

Each seed is a short piece of a real stream wrapped in the target's input
format (see the comment at the top of each *_fuzz.cpp). Entries taken from
a fuzzing campaign's corpus live next to these as cov_*.bin and are left
alone.
"""
import os
import struct

DATA = "tests/data"
SEEDS = "fuzz/seeds"

KBPS = [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640]


def frame_length(b):
    """Length of the A/52 or E-AC-3 frame whose header starts b, 0 if none."""
    if len(b) >= 7 and b[0] == 0x0B and b[1] == 0x77 and 12 <= b[5] >> 3 <= 16:
        return 2 * (((b[2] & 7) << 8 | b[3]) + 1)
    if len(b) < 7 or b[0] != 0x0B or b[1] != 0x77 or b[5] > 0x5F:
        return 0
    code = b[4] & 0x3F
    if code > 37:
        return 0
    kbps = KBPS[code // 2]
    fscod = b[4] >> 6
    if fscod == 0:
        return 4 * kbps
    if fscod == 1:
        return 2 * (kbps * 320 // 147 + (code & 1))
    if fscod == 2:
        return 6 * kbps
    return 0


def frames(stream, count):
    out, pos = [], 0
    while len(out) < count and pos < len(stream):
        n = frame_length(stream[pos:pos + 7])
        if n == 0:
            pos += 1
            continue
        out.append(stream[pos:pos + n])
        pos += n
    return out


def write(target, name, data):
    os.makedirs(os.path.join(SEEDS, target), exist_ok=True)
    with open(os.path.join(SEEDS, target, name + ".bin"), "wb") as f:
        f.write(data)


def main():
    names = sorted(os.listdir(DATA))
    # AC-3 streams first, then E-AC-3, each list counted on its own so that
    # adding streams of one kind leaves the other kind's seeds as they are.
    bare = [n for n in names if n.endswith(".ac3")]
    bare_e = [n for n in names if n.endswith(".eac3")]

    # Requested flags per frame: stereo, 3/2 + LFE with dynamic range off,
    # surround-compatible through a callback, the stream's own 1+1 channels.
    controls = [0x02 | 32, (7 | 16 | 32) | 0x40, 10 | 32 | 0x80, 0x08 | 0xC0]
    for i, name in list(enumerate(bare)) + list(enumerate(bare_e)):
        stream = open(os.path.join(DATA, name), "rb").read()
        seed = b""
        for k, frame in enumerate(frames(stream, 3)):
            seed += bytes([controls[(i + k) % 4], 0x80 + (k & 1)]) + frame
        write("decoder_fuzz", name, seed)

        # Module i of eleven, options varied, three frames in random pieces.
        first = frames(stream, 3)
        write("assembler_fuzz", name,
              bytes([i % 11, (i * 5) & 15, 0x11 + i]) + b"".join(first))

    containers = {
        "c_dvd_2-0.vob": [0x00],
        "c_mpeg1_3-0.mpg": [0x00],
        "c_mpeg1custom_2trk.mpg": [0x00, 0x04],  # tracks 0x80 and 0x81
        "c_pes_2-0_from_2trk.pes": [0x01, 0x02],  # bare PES, and as units
        "c_ts_pid0x45_2-0lfe.ts": [((0x45 - 0x10) << 2) | 3],
    }
    for name, modes in containers.items():
        stream = open(os.path.join(DATA, name), "rb").read()
        for mode in modes:
            write("demux_fuzz", "%s.%02x" % (name, mode), bytes([mode, 0x5B]) + stream[:12288])

    # Output modules: a block of ordinary and special values with the flags
    # that setup stored, a block of raw doubles, a block at another rate and
    # one with a 3/2 + LFE flags word.
    codes = bytes(range(0, 24)) + bytes([140, 160, 120, 200, 80, 240, 40])
    raw = b"".join(struct.pack("<d", v) for v in (384.5, 383.25, float("nan"), 1e308, -0.0))
    for module in range(11):
        seed = bytes([module, 0])
        seed += bytes([0, 2, 0x80, len(codes)]) + codes
        seed += bytes([0x80, 2, 0x80, 5]) + raw
        seed += bytes([1, 2, 0x80, 4]) + bytes([150, 130, 1, 2])
        seed += bytes([0, 7 | 16, 7 | 16, 3]) + bytes([100, 180, 3])
        write("output_fuzz", "module%d" % module, seed)


if __name__ == "__main__":
    main()
