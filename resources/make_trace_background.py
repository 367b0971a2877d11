#!/usr/bin/env python3
"""Writes trace-background.xbm: the trace's dotted axes, black on white.

Run from anywhere; the picture is written beside this script. XBM bits set
to 1 are black, 0 white, as Qt reads them.
"""
from pathlib import Path

WIDTH, HEIGHT = 402, 128
AXIS_ROW, AXIS_COLUMN = 63, 201
TIME_TICKS = range(25, 378, 44)  # every 44 frames, about 1 ms
LEVEL_TICKS = (2, 17, 32, 47, 79, 94, 109, 124)  # every 30 sample steps


def dots():
    # Horizontal axis: every third pixel, restarting one pixel right of each
    # tick column, which itself stays white on the axis row.
    starts = [0] + [t + 1 for t in TIME_TICKS]
    ends = [t - 1 for t in TIME_TICKS] + [399]
    for start, end in zip(starts, ends):
        for x in range(start, end + 1, 3):
            yield x, AXIS_ROW
    # Vertical axis: every third pixel above and below the white centre.
    for y in list(range(2, 63, 3)) + list(range(64, 128, 3)):
        yield AXIS_COLUMN, y
    for x in TIME_TICKS:
        for y in (59, 62, 64, 67):
            yield x, y
    for y in LEVEL_TICKS:
        for x in (198, 201, 204):
            yield x, y


def main():
    stride = (WIDTH + 7) // 8
    bits = bytearray(stride * HEIGHT)
    for x, y in dots():
        bits[y * stride + x // 8] |= 1 << (x % 8)
    lines = [f"#define trace_background_width {WIDTH}",
             f"#define trace_background_height {HEIGHT}",
             "static unsigned char trace_background_bits[] = {"]
    for row in range(0, len(bits), 12):
        lines.append("  " + ", ".join(f"0x{b:02x}" for b in bits[row:row + 12]) + ",")
    lines[-1] = lines[-1].rstrip(",")
    lines.append("};")
    out = Path(__file__).with_name("trace-background.xbm")
    out.write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
